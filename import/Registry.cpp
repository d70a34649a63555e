#include <atomic>
#include <cstring>
#include <mutex>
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

void TGraphic::DrawInto(TFastDIB& target) const {
    const TFastDIB* source = PixelSource();
    if (source && target.DeviceContext)
        target.DeviceContext->BitBlt(0, 0, target.Width(), target.RowCount, *source, 0, 0);
}

void TDibGraphic::NewDib(int32_t width, int32_t height, uint8_t bits, std::string_view kind) {
    std::memset(Dib.Info.bmiColors, 0, sizeof(Dib.Info.bmiColors));
    Dib.SetSize(width, height, bits);
    Dib.UpdateColorTable();
    Kind = kind;
}

void TDibGraphic::SetPaletteEntry(int index, uint8_t r, uint8_t g, uint8_t b) {
    Dib.Palette[index] = TRGBQuad{b, g, r, 0};
}

void TDibGraphic::SetGreyPalette() {
    if (Dib.BitCount() == 0 || Dib.BitCount() > 8) return;
    const int n = 1 << Dib.BitCount();
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
        SetPaletteEntry(i, v, v, v);
    }
}

std::string PictureSizeRefusal(std::string_view format, uint64_t width, uint64_t height, unsigned bitCount) {
    if (width == 0 || height == 0)
        return Format("%s picture has no pixels (%u x %u)", {format, width, height});
    if (width > MaxPicturePixels || height > MaxPicturePixels || width * height > MaxPicturePixels)
        return Format("%s picture too large: %u x %u pixels is over the limit of %u pixels",
                      {format, width, height, MaxPicturePixels});
    const uint64_t bytes = DecodedPictureBytes(width, height, bitCount);
    if (bytes > MaxPictureBytes)
        return Format("%s picture too large: %u x %u pixels of %d bits need %u bytes, over the limit of %u bytes",
                      {format, width, height, static_cast<int>(bitCount), bytes, MaxPictureBytes});
    return {};
}

std::string PictureDataRefusal(std::string_view format, uint64_t width, uint64_t height, uint64_t fileBytes) {
    return Format("%s picture of %u x %u pixels needs more data than the %u bytes of the file could encode",
                  {format, width, height, fileBytes});
}

void TPicture::LoadFromFile(const std::string& path) { LoadPictureFile(*this, path); }

namespace {

// The system's ANSI lower-casing: only A..Z change.
std::string LowerAnsi(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// String resource 65353.
constexpr const char* kAllResource = "All";

TFileFormatsList MakeRegistry() {
    // The four framework formats are present from the registry's creation.
    TFileFormatsList list;
    list.push_back({&MetafileClass(), "wmf", "Metafiles", 0});
    list.push_back({&MetafileClass(), "emf", "Enhanced Metafiles", 0});
    list.push_back({&IconClass(), "ico", "Icons", 0});
    list.push_back({&BitmapClass(), "bmp", "Bitmaps", 0});
    return list;
}

// Decoding may start on several threads at once; the first use fills the
// list, the others wait for it.
std::mutex registering;
std::atomic<bool> registered{false};

void RegisterDecoders() {
    // The order in which the decoders start up decides the dialog filter.
    RegisterPictureFormat("TIF", "TIFF file", TiffGraphicClass());
    RegisterPictureFormat("TIFF", "TIFF file", TiffGraphicClass());
    RegisterPictureFormat("PCX", "ZSoft PC Paintbrush", PcxGraphicClass());
    RegisterPictureFormat("PCC", "ZSoft PC Paintbrush", PcxGraphicClass());
    RegisterPictureFormat("TGA", "Truevision Targa", TgaGraphicClass());
    RegisterPictureFormat("VST", "Truevision Vista", TgaGraphicClass());
    RegisterPictureFormat("AFI", "Truevision Targa", TgaGraphicClass());
    RegisterPictureFormat("JPG", "JPEG", JpegGraphicClass());
    RegisterPictureFormat("JPEG", "JPEG", JpegGraphicClass());
    RegisterPictureFormat("PNG", "Portable Network Graphic", PngGraphicClass());
    RegisterPictureFormat("GIF", "Graphics Interchange Format", GIFImageClass());
}

TFileFormatsList& RawList() {
    static TFileFormatsList list = MakeRegistry();
    return list;
}

}  // namespace

TFileFormatsList& FileFormats() {
    if (registered.load(std::memory_order_acquire)) return RawList();
    const std::lock_guard<std::mutex> lock(registering);
    if (!registered.load(std::memory_order_relaxed)) {
        // Registered only once every decoder is in; a failure leaves the
        // list as created, for the next call to try again.
        TFileFormatsList& list = RawList();
        const size_t created = list.size();
        try {
            RegisterDecoders();
        } catch (...) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(created), list.end());
            throw;
        }
        registered.store(true, std::memory_order_release);
    }
    return RawList();
}

void RegisterPictureFormat(std::string_view extension, std::string_view description, const TGraphicClass& cls) {
    RawList().push_back({&cls, LowerAnsi(extension), std::string(description), 0});
}

const TGraphicClass* FindPictureDecoder(std::string_view extension) {
    const std::string ext = LowerAnsi(extension);
    const TFileFormatsList& list = FileFormats();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->Extension == ext) return it->GraphicClass;
    return nullptr;
}

std::string BuildPictureFilter(const TGraphicClass& base) {
    std::string descriptions, patterns;
    int count = 0;
    const TFileFormatsList& list = FileFormats();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!it->GraphicClass->InheritsFrom(base) || it->Extension.empty()) continue;
        if (!descriptions.empty()) descriptions += '|';
        descriptions = Format("%s%s (*.%s)|*.%2:s", {descriptions, it->Description, it->Extension});
        if (!patterns.empty()) patterns += ';';
        patterns = Format("%s*.%s", {patterns, it->Extension});
        ++count;
    }
    if (count > 1) return Format("%s (%s)|%1:s|%s", {kAllResource, patterns, descriptions});
    return descriptions;
}

std::string PictureFileExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    if (path.find_first_of("/\\:", dot + 1) != std::string_view::npos) return {};
    return std::string(path.substr(dot + 1));
}

namespace {

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& path) {
    const std::string ext = PictureFileExtension(path);
    const TGraphicClass* cls = FindPictureDecoder(ext);
    if (!cls || !cls->Create) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", {ext}));
    std::unique_ptr<TGraphic> graphic = cls->Create();

    // Only a regular file opens: a folder named like a picture does not.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw EFOpenError(Format("Cannot open file %s", {path}));
    std::ifstream file(path, std::ios::binary);
    if (!file) throw EFOpenError(Format("Cannot open file %s", {path}));
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) throw EFOpenError(Format("Cannot open file %s", {path}));
    if (static_cast<uint64_t>(size) > MaxPictureFileBytes)
        throw EInvalidGraphic(Format("Picture file too large: %s is over the limit of %u MB",
                                     {path, static_cast<unsigned>(MaxPictureFileBytes >> 20)}));
    file.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) throw EReadError("Stream read error");
    TStream stream(bytes);
    graphic->LoadFromStream(stream);
    return graphic;
}

}  // namespace

void LoadPictureFile(TPicture& holder, const std::string& path) {
    // The one place where running out of memory, in the loader or in any
    // decoder, becomes the loader's message.
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = ReadPictureFile(path);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
    holder.Assign(std::move(graphic));
}

TImportHooks& ImportHooks() {
    static TImportHooks hooks;
    return hooks;
}

}  // namespace velorin
