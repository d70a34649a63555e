#include <fstream>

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

bool registered = false;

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
    if (!registered) {
        registered = true;
        RegisterDecoders();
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

void LoadPictureFile(TPicture& holder, const std::string& path) {
    const std::string ext = PictureFileExtension(path);
    const TGraphicClass* cls = FindPictureDecoder(ext);
    if (!cls || !cls->Create) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", {ext}));
    std::unique_ptr<TGraphic> graphic = cls->Create();

    std::vector<uint8_t> bytes;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw EFOpenError(Format("Cannot open file %s", {path}));
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        if (size < 0) throw EFOpenError(Format("Cannot open file %s", {path}));
        if (static_cast<uint64_t>(size) > MaxPictureFileBytes)
            throw EInvalidGraphic(Format("Picture file too large: %s is over the limit of %u MB",
                                         {path, static_cast<unsigned>(MaxPictureFileBytes >> 20)}));
        file.seekg(0, std::ios::beg);
        bytes.resize(static_cast<size_t>(size));
        if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) throw EReadError("Stream read error");
    }
    TStream stream(bytes);
    graphic->LoadFromStream(stream);
    holder.Assign(std::move(graphic));
}

TImportHooks& ImportHooks() {
    static TImportHooks hooks;
    return hooks;
}

}  // namespace velorin
