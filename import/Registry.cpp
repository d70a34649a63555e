// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "imaging/DrawContext.h"
#include "imaging/FormatStr.h"
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {

const TGraphicClass TGraphic::Class{"TGraphic", nullptr, nullptr};
const TGraphicClass TDibGraphic::Class{"TDibGraphic", &TGraphic::Class, nullptr};

// Draws the pixel source at the origin only when there is both a source and a device context on
// the target; otherwise the target keeps whatever it held, which TakeTrueColor has cleared to
// black beforehand.
void TGraphic::DrawInto(TFastDIB& target) const {
    const TFastDIB* source = PixelSource();
    if (source && target.DeviceContext)
        target.DeviceContext->BitBlt(0, 0, target.Width(), target.RowCount, *source, 0, 0);
}

namespace {

// A buffer that already had this size keeps its memory; a picture that draws
// only part of itself must not show the previous picture through.
void SizeCleared(TFastDIB& buffer, int32_t width, int32_t height) {
    // The test runs before SetSize, since afterwards the buffer always matches; only a reused
    // buffer is zeroed, over its biSizeImage bytes.
    const bool same =
        buffer.PixelData && buffer.Width() == width && buffer.Height() == height && buffer.BitCount() == 24;
    buffer.SetSize(width, height, 24);
    if (same) std::memset(buffer.PixelData, 0, buffer.Info.bmiHeader.biSizeImage);
}

}  // namespace

bool TGraphic::TakeTrueColor(TFastDIB& target) {
    // A picture with no pixels reports false and leaves the target as it was.
    if (Width() < 1 || Height() < 1) return false;
    SizeCleared(target, Width(), Height());
    DrawInto(target);
    return true;
}

bool TDibGraphic::TakeTrueColor(TFastDIB& target) {
    const TBitmapInfoHeader& h = Dib.Info.bmiHeader;
    // The memory can be handed over only when it is uncompressed and bottom-up (positive
    // biHeight), its height is the picture's, and every row is in the row table; anything else is
    // drawn into a fresh copy instead.
    if (Width() >= 1 && Dib.PixelData && h.biCompression == BI_RGB && h.biHeight > 0 && h.biHeight == Height() &&
        static_cast<size_t>(h.biHeight) == Dib.RowTable.size()) {
        // A full-size photo is tens of megabytes: hand the memory over
        // (widened in place first) instead of copying.
        Dib.WidenTo24();
        // If widening could not reach 24 bits, Dib is kept and the picture is drawn instead.
        if (Dib.BitCount() == 24) {
            target.TakeOver(Dib);
            return true;
        }
    }
    return TGraphic::TakeTrueColor(target);
}

void TDibGraphic::SizeDib(int32_t width, int32_t height, uint8_t bits) {
    // Only the palette depths take the RoomForTrueColor path; every other bit count is sized
    // exactly.
    if (Options.RoomForTrueColor && (bits == 1 || bits == 4 || bits == 8))
        Dib.SetSizeWithRoom(width, height, bits);
    else
        Dib.SetSize(width, height, bits);
}

void TDibGraphic::NewDib(int32_t width, int32_t height, uint8_t bits, std::string_view kind) {
    // The colour table is zeroed before sizing, so entries a decoder never sets stay black.
    std::memset(Dib.Info.bmiColors, 0, sizeof(Dib.Info.bmiColors));
    SizeDib(width, height, bits);
    Dib.UpdateColorTable();
    Kind = kind;
}

void TDibGraphic::SetPaletteEntry(int index, uint8_t r, uint8_t g, uint8_t b) {
    // Arguments come red first but TRGBQuad stores blue first, so they are swapped here; index is
    // not range-checked.
    Dib.Palette[index] = TRGBQuad{b, g, r, 0};
}

void TDibGraphic::SetGreyPalette() {
    // Depths of 0 or above 8 bits have no palette and are left alone.
    if (Dib.BitCount() == 0 || Dib.BitCount() > 8) return;
    const int n = 1 << Dib.BitCount();
    for (int i = 0; i < n; ++i) {
        // Spreads n entries evenly over 0..255: at 4 bits n is 16 and i*255/15 gives 0, 17, 34 ...
        // 255; at 1 bit it gives 0 and 255.
        const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
        SetPaletteEntry(i, v, v, v);
    }
}

std::string PictureSizeRefusal(std::string_view format, uint64_t width, uint64_t height, unsigned bitCount) {
    // Checks run in order (no pixels, too many pixels on a side or in all, too many decoded bytes)
    // and the first failure is the message; an empty string means the size is accepted.
    if (width == 0 || height == 0) return Format("%s picture has no pixels (%u x %u)", {format, width, height});
    if (width > MaxPicturePixels || height > MaxPicturePixels || width * height > MaxPicturePixels)
        return Format("%s picture too large: %u x %u pixels is over the limit of %u pixels",
                      {format, width, height, MaxPicturePixels});
    const uint64_t bytes = DecodedPictureBytes(width, height, bitCount);
    if (bytes > MaxPictureBytes)
        return Format("%s picture too large: %u x %u pixels of %d bits need %u bytes, over the limit of %u bytes",
                      {format, width, height, static_cast<int>(bitCount), bytes, MaxPictureBytes});
    return {};
}

// Only builds the message; the caller decides when the data is too short.
std::string PictureDataRefusal(std::string_view format, uint64_t width, uint64_t height, uint64_t fileBytes) {
    return Format("%s picture of %u x %u pixels needs more data than the %u bytes of the file could encode",
                  {format, width, height, fileBytes});
}

// The decode options and format list take their declared defaults.
void TPicture::LoadFromFile(const std::string& path, const TImportHooks& hooks) { LoadPictureFile(*this, path, hooks); }

namespace {

// The system's ANSI lower-casing: only A..Z change.
std::string LowerAnsi(std::string_view s) {
    // Only ASCII letters change, so "JPG" matches "jpg", but bytes above 127 match only as
    // written.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// String resource 65353.
constexpr const char* kAllResource = "All";

TFileFormatsList MakeRegistry() {
    // The four framework formats come first; then the decoders in the order
    // they started up, which decides the dialog filter.
    TFileFormatsList list;
    list.push_back({&MetafileClass(), "wmf", "Metafiles", 0});
    list.push_back({&MetafileClass(), "emf", "Enhanced Metafiles", 0});
    list.push_back({&IconClass(), "ico", "Icons", 0});
    list.push_back({&BitmapClass(), "bmp", "Bitmaps", 0});
    // Each extension is its own entry even when two share a class, so both appear in the dialog
    // filter.
    AddPictureFormat(list, "TIF", "TIFF file", TiffGraphicClass());
    AddPictureFormat(list, "TIFF", "TIFF file", TiffGraphicClass());
    AddPictureFormat(list, "PCX", "ZSoft PC Paintbrush", PcxGraphicClass());
    AddPictureFormat(list, "PCC", "ZSoft PC Paintbrush", PcxGraphicClass());
    AddPictureFormat(list, "TGA", "Truevision Targa", TgaGraphicClass());
    AddPictureFormat(list, "VST", "Truevision Vista", TgaGraphicClass());
    AddPictureFormat(list, "AFI", "Truevision Targa", TgaGraphicClass());
    AddPictureFormat(list, "JPG", "JPEG", JpegGraphicClass());
    AddPictureFormat(list, "JPEG", "JPEG", JpegGraphicClass());
    AddPictureFormat(list, "PNG", "Portable Network Graphic", PngGraphicClass());
    AddPictureFormat(list, "GIF", "Graphics Interchange Format", GIFImageClass());
    // The formats pictures come in today, listed after the others.
    AddPictureFormatListedLast(list, "webp", "WebP", WebpGraphicClass());
    AddPictureFormatListedLast(list, "avif", "AVIF", AvifGraphicClass());
    AddPictureFormatListedLast(list, "heic", "HEIC", HeifGraphicClass());
    AddPictureFormatListedLast(list, "heif", "HEIF", HeifGraphicClass());
    return list;
}

}  // namespace

const TFileFormatsList& FileFormats() {
    // Built once, by whichever thread comes first; read-only afterwards.
    static const TFileFormatsList list = MakeRegistry();
    return list;
}

void AddPictureFormat(TFileFormatsList& list, std::string_view extension, std::string_view description,
                      const TGraphicClass& cls) {
    // Stored lower-cased, so the lower-cased lookup in FindPictureDecoder finds it whatever case
    // the caller used.
    list.push_back({&cls, LowerAnsi(extension), std::string(description), 0});
}

void AddPictureFormatListedLast(TFileFormatsList& list, std::string_view extension, std::string_view description,
                                const TGraphicClass& cls) {
    list.push_back({&cls, LowerAnsi(extension), std::string(description), 0, true});
}

const TGraphicClass* FindPictureDecoder(std::string_view extension, const TFileFormatsList& list) {
    const std::string ext = LowerAnsi(extension);
    // Searching from the end makes the latest registration of an extension win over earlier ones.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->Extension == ext) return it->GraphicClass;
    return nullptr;
}

std::string BuildPictureFilter(const TGraphicClass& base, const TFileFormatsList& list) {
    std::string descriptions, patterns;
    int count = 0;
    const auto add = [&](const TFileFormat& f) {
        // Formats outside the requested class family, and entries without an extension, are left
        // out.
        if (!f.GraphicClass->InheritsFrom(base) || f.Extension.empty()) return;
        if (!descriptions.empty()) descriptions += '|';
        // Appends one description and pattern pair, for example "JPEG (*.jpg)|*.jpg", separated by
        // '|' from the pairs before it.
        descriptions = Format("%s%s (*.%s)|*.%2:s", {descriptions, f.Description, f.Extension});
        if (!patterns.empty()) patterns += ';';
        patterns = Format("%s*.%s", {patterns, f.Extension});
        ++count;
    };
    // Ordinary formats go in reverse registration order, so GIF comes before PNG and JPEG; the
    // listed-last ones follow in registration order.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (!it->ListedLast) add(*it);
    for (const TFileFormat& f : list)
        if (f.ListedLast) add(f);
    // With more than one match an "All" entry covering every pattern is put first; with one match
    // only its own pair is returned, and with none an empty string.
    if (count > 1) return Format("%s (%s)|%1:s|%s", {kAllResource, patterns, descriptions});
    return descriptions;
}

std::string PictureFileExtension(std::string_view path) {
    // The extension is what follows the last dot, as long as no separator or drive colon comes
    // after it: "a.b.JPG" gives "JPG", "dir.x/file" and "file" give "", and "file." gives "".
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    if (path.find_first_of("/\\:", dot + 1) != std::string_view::npos) return {};
    return std::string(path.substr(dot + 1));
}

namespace {

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& path, const TImportHooks& hooks, TDecodeOptions options,
                                          const TFileFormatsList& formats) {
    const std::string ext = PictureFileExtension(path);
    const TGraphicClass* cls = FindPictureDecoder(ext, formats);
    // An unknown extension, or a class with no factory, fails before the file is touched.
    if (!cls || !cls->Create) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", {ext}));
    std::unique_ptr<TGraphic> graphic = cls->Create();

    // Only a regular file opens: a folder named like a picture does not.
    std::error_code ec;
    // With the error_code overload a missing path or failed status gives false instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, ec)) throw EFOpenError(Format("Cannot open file %s", {path}));
    std::ifstream file(path, std::ios::binary);
    if (!file) throw EFOpenError(Format("Cannot open file %s", {path}));
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg returns -1 when the size cannot be found.
    if (size < 0) throw EFOpenError(Format("Cannot open file %s", {path}));
    // Checked before allocating, as the whole file is read into memory; the limit is shown in
    // whole MB, rounded down.
    if (static_cast<uint64_t>(size) > MaxPictureFileBytes)
        throw EInvalidGraphic(Format("Picture file too large: %s is over the limit of %u MB",
                                     {path, static_cast<unsigned>(MaxPictureFileBytes >> 20)}));
    file.seekg(0, std::ios::beg);
    // The stream refers to these bytes without copying, so they must outlive the decode, which
    // they do as both are local here.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty file skips the read and reaches the decoder as an empty stream.
    if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) throw EReadError("Stream read error");
    TStream stream(bytes);
    graphic->LoadFromStream(stream, hooks, options);
    return graphic;
}

}  // namespace

void LoadPictureFile(TPicture& holder, const std::string& path, const TImportHooks& hooks, TDecodeOptions options,
                     const TFileFormatsList& formats) {
    // The one place where running out of memory, in the loader or in any
    // decoder, becomes the loader's message.
    std::unique_ptr<TGraphic> graphic;
    // Only bad_alloc is translated; every other exception passes through unchanged, and on any
    // failure the holder keeps its previous picture, since Assign runs only after success.
    try {
        graphic = ReadPictureFile(path, hooks, options, formats);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
    holder.Assign(std::move(graphic));
}

}  // namespace velorin
