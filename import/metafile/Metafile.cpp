// Windows metafiles (wmf: placeable only; emf). The header gives the picture
// its size at 96 pixels per inch; when the picture is drawn into a buffer,
// libwmf (wmf) or emf2svg (emf) turn it into SVG and librsvg draws that.
#include <cairo.h>
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {

constexpr const char* kInvalid = "Metafile is not valid";
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfHeaderSize = 88;
constexpr int kScreenDpi = 96;
constexpr int kHundredthMmPerInch = 2540;
// Renderers draw the whole picture at once; no side of a sane metafile at
// screen resolution comes near this.
constexpr int64_t kMaxSide = 8192;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t DWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// a * b / c rounded to the nearest integer, halves away from zero.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
    const int64_t n = a * b;
    return (n >= 0 ? n + c / 2 : n - c / 2) / c;
}

// Renders premultiplied ARGB pixels; the caller composites them.
struct TRender {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Argb;  // top-down, cairo's premultiplied layout
};

struct TCairoSurface {
    cairo_surface_t* Surface;
    ~TCairoSurface() { cairo_surface_destroy(Surface); }
};
struct TCairo {
    cairo_t* Context;
    ~TCairo() { cairo_destroy(Context); }
};

struct TMalloced {
    char* Data = nullptr;
    ~TMalloced() { std::free(Data); }
};
struct TGObject {
    RsvgHandle* Handle;
    ~TGObject() {
        if (Handle) g_object_unref(Handle);
    }
};

// Draws an SVG document onto a transparent surface of the render's size.
// With fitInk the drawing's own extent is stretched over the surface.
bool RenderSvg(const char* svg, size_t length, bool fitInk, TRender& out) {
    GError* error = nullptr;
    TGObject handle{rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), length, &error)};
    if (error) g_error_free(error);
    if (!handle.Handle) return false;

    const RsvgRectangle page{0, 0, static_cast<double>(out.Width), static_cast<double>(out.Height)};
    TCairoSurface surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, out.Width, out.Height)};
    if (cairo_surface_status(surface.Surface) != CAIRO_STATUS_SUCCESS) return false;
    TCairo cr{cairo_create(surface.Surface)};
    if (fitInk) {
        RsvgRectangle ink{}, logical{};
        error = nullptr;
        const bool measured = rsvg_handle_get_geometry_for_layer(handle.Handle, nullptr, &page, &ink, &logical, &error);
        if (error) g_error_free(error);
        if (!measured || !(ink.width > 0) || !(ink.height > 0)) return false;
        cairo_scale(cr.Context, out.Width / ink.width, out.Height / ink.height);
        cairo_translate(cr.Context, -ink.x, -ink.y);
    }
    error = nullptr;
    const bool drawn = rsvg_handle_render_document(handle.Handle, cr.Context, &page, &error);
    if (error) g_error_free(error);
    if (!drawn) return false;

    cairo_surface_flush(surface.Surface);
    const uint8_t* data = cairo_image_surface_get_data(surface.Surface);
    const int stride = cairo_image_surface_get_stride(surface.Surface);
    out.Argb.resize(static_cast<size_t>(out.Width) * out.Height);
    for (int y = 0; y < out.Height; ++y)
        std::memcpy(&out.Argb[static_cast<size_t>(y) * out.Width], data + static_cast<size_t>(y) * stride,
                    4u * static_cast<size_t>(out.Width));
    return true;
}

// WMF through libwmf's SVG device (its raster device paints an opaque white
// background, which would hide the buffer underneath).
struct TWmfApi {
    wmfAPI* Api = nullptr;
    bool Open = false;
    wmfStream* Stream = nullptr;
    ~TWmfApi() {
        if (Stream) {
            char* text = nullptr;
            unsigned long length = 0;
            wmf_stream_destroy(Api, Stream, &text, &length);
            if (text) wmf_free(Api, text);
        }
        if (Open) wmf_mem_close(Api);
        if (Api) wmf_api_destroy(Api);
    }
};

// libwmf's SVG device makes fills half transparent when the background mode
// is transparent, and scales thin pens below a pixel. A WMF has no
// translucency, and GDI draws no pen thinner than one pixel; put both right.
std::string GdiStyle(std::string svg) {
    auto fixNumbers = [&svg](std::string_view key, auto fix) {
        for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
            const size_t begin = at + key.size();
            size_t end = begin;
            while (end < svg.size() && (std::isdigit(static_cast<unsigned char>(svg[end])) || svg[end] == '.')) ++end;
            if (end == begin) continue;
            const std::string replacement = fix(std::strtod(svg.substr(begin, end - begin).c_str(), nullptr));
            if (!replacement.empty()) svg.replace(begin, end - begin, replacement);
        }
    };
    fixNumbers("fill-opacity:", [](double) { return std::string("1"); });
    fixNumbers("stroke-width:", [](double w) { return w < 1 ? std::string("1") : std::string(); });
    return svg;
}

// The renderers trust the record structure: they size buffers from header
// claims and read records as their type says. Only a file whose records all
// lie inside it, up to the end record, is handed over.
// A bitmap inside a record must hold the pixels its header claims: libwmf
// reads the claimed size whatever the record holds, which takes seconds for a
// picture that declares a huge bitmap in a few hundred bytes.
bool WmfBitmapFits(const uint8_t* record, size_t size, uint16_t function) {
    size_t at = 0;  // where the bitmap header starts in records that carry one
    switch (function) {
    case 0x0940: at = 22; break;  // DIBBITBLT
    case 0x0B41: at = 26; break;  // DIBSTRETCHBLT
    case 0x0F43: at = 28; break;  // STRETCHDIB
    case 0x0142: at = 10; break;  // DIBCREATEPATTERNBRUSH
    case 0x0D33: at = 24; break;  // SETDIBTODEV
    default: return true;
    }
    // Only the two blits have variants without a bitmap; the others must carry one.
    if (size < at + 4) return function == 0x0940 || function == 0x0B41;
    const uint32_t headerSize = DWord(record + at);
    int64_t width = 0, height = 0;
    unsigned bits = 0;
    if (headerSize == 12 && size >= at + 12) {
        width = Word(record + at + 4);
        height = Word(record + at + 6);
        bits = Word(record + at + 10);
    } else if (headerSize >= 40 && size >= at + 40) {
        width = static_cast<int32_t>(DWord(record + at + 4));
        height = static_cast<int32_t>(DWord(record + at + 8));
        bits = Word(record + at + 14);
        if (DWord(record + at + 16) != 0) return width > 0 && width <= kMaxSide && height != 0 &&
                                                 std::abs(height) <= kMaxSide;  // compressed: bounded size
    } else {
        return false;
    }
    if (width <= 0 || height == 0 || bits == 0 || bits > 32) return false;
    const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    return rowBytes * static_cast<uint64_t>(std::abs(height)) <= size - at;
}

bool WmfRecordsSound(const std::vector<uint8_t>& bytes) {
    constexpr size_t kHeader = 18;  // META_HEADER after the placeable header
    if (bytes.size() < kPlaceableSize + kHeader) return false;
    const uint8_t* h = bytes.data() + kPlaceableSize;
    const uint64_t maxRecordBytes = uint64_t{DWord(h + 12)} * 2;
    if (Word(h + 2) != 9 || maxRecordBytes < 6 || maxRecordBytes > bytes.size() - kPlaceableSize) return false;
    for (size_t at = kPlaceableSize + kHeader; bytes.size() - at >= 6;) {
        const uint64_t size = uint64_t{DWord(bytes.data() + at)} * 2;
        if (size < 6 || size > bytes.size() - at || size > maxRecordBytes) return false;
        const uint16_t function = Word(bytes.data() + at + 4);
        if (function == 0) return true;  // META_EOF
        if (!WmfBitmapFits(bytes.data() + at, static_cast<size_t>(size), function)) return false;
        at += static_cast<size_t>(size);
    }
    return false;
}

bool EmfRecordsSound(const std::vector<uint8_t>& bytes) {
    const uint32_t headerSize = DWord(bytes.data() + 4);
    const uint32_t descriptionChars = DWord(bytes.data() + 60), descriptionAt = DWord(bytes.data() + 64);
    if (descriptionChars != 0 && uint64_t{descriptionAt} + uint64_t{descriptionChars} * 2 > headerSize) return false;
    if (headerSize >= 100) {
        const uint32_t formatBytes = DWord(bytes.data() + 88), formatAt = DWord(bytes.data() + 92);
        if (formatBytes != 0 && uint64_t{formatAt} + formatBytes > headerSize) return false;
    }
    for (size_t at = 0; bytes.size() - at >= 8;) {
        const uint32_t type = DWord(bytes.data() + at), size = DWord(bytes.data() + at + 4);
        if (size < 8 || size % 4 != 0 || size > bytes.size() - at) return false;
        if (type == 14) return true;  // EMR_EOF
        at += size;
    }
    return false;
}

// A renderer that reads a few bytes past a record it misjudges reads zeros,
// not whatever follows the file in memory.
std::vector<uint8_t> PaddedCopy(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy(bytes.size() + 65536, 0);
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return copy;
}

bool RenderWmf(const std::vector<uint8_t>& file, TRender& out) {
    if (!WmfRecordsSound(file)) return false;
    std::vector<uint8_t> bytes = PaddedCopy(file);
    TWmfApi wmf;
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    // The library reports to stderr unless told not to.
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&wmf.Api, flags, &options) != wmf_E_None) return false;
    if (wmf_mem_open(wmf.Api, bytes.data(), static_cast<long>(file.size())) != wmf_E_None) return false;
    wmf.Open = true;
    wmfD_Rect bbox{};
    if (wmf_scan(wmf.Api, 0, &bbox) != wmf_E_None) return false;
    if (!(bbox.BR.x > bbox.TL.x) || !(bbox.BR.y > bbox.TL.y)) return false;
    wmf_svg_t* device = WMF_SVG_GetData(wmf.Api);
    wmf.Stream = wmf_stream_create(wmf.Api, nullptr);
    if (!wmf.Stream) return false;
    device->out = wmf.Stream;
    // The drawing's extent fills the picture, as libwmf's own converters place it.
    device->bbox = bbox;
    device->width = static_cast<unsigned>(out.Width);
    device->height = static_cast<unsigned>(out.Height);
    device->flags |= WMF_SVG_INLINE_IMAGES;  // never write image files
    if (wmf_play(wmf.Api, 0, &bbox) != wmf_E_None) return false;
    char* svg = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(wmf.Api, wmf.Stream, &svg, &length);
    wmf.Stream = nullptr;
    if (!svg) return false;
    std::string text;
    try {
        text = GdiStyle(std::string(svg, length));
    } catch (...) {
        wmf_free(wmf.Api, svg);
        throw;
    }
    wmf_free(wmf.Api, svg);
    return !text.empty() && RenderSvg(text.data(), text.size(), false, out);
}

// EMF through emf2svg, then librsvg.
bool RenderEmf(const std::vector<uint8_t>& file, TRender& out) {
    if (!EmfRecordsSound(file)) return false;
    std::vector<uint8_t> bytes = PaddedCopy(file);
    generatorOptions options{};
    char noNamespace[] = "";
    options.nameSpace = noNamespace;
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = out.Width;
    options.imgHeight = out.Height;
    TMalloced svg;
    size_t svgLength = 0;
    if (!emf2svg(reinterpret_cast<char*>(bytes.data()), file.size(), &svg.Data, &svgLength, &options) || !svg.Data ||
        svgLength == 0)
        return false;
    // emf2svg places the drawing by the metafile's device bounds, which can
    // push it partly out of the picture; fit the drawing's extent instead.
    return RenderSvg(svg.Data, svgLength, true, out);
}

class TMetafile final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    void LoadFromStream(TStream& stream) override;
    void DrawInto(TFastDIB& target) const override;

private:
    std::vector<uint8_t> bytes_;
    bool enhanced_ = false;
    int32_t width_ = 0, height_ = 0;
};

void TMetafile::LoadFromStream(TStream& stream) {
    const std::span<const uint8_t> file = stream.Rest();
    int64_t width = 0, height = 0;
    bool enhanced = false;
    if (file.size() >= kPlaceableSize && DWord(file.data()) == kPlaceableKey) {
        uint16_t sum = 0;
        for (size_t i = 0; i < 10; ++i) sum ^= Word(file.data() + 2 * i);
        if (sum != Word(file.data() + 20)) throw EInvalidGraphic(kInvalid);
        const int16_t left = static_cast<int16_t>(Word(file.data() + 6)), top = static_cast<int16_t>(Word(file.data() + 8));
        const int16_t right = static_cast<int16_t>(Word(file.data() + 10)),
                      bottom = static_cast<int16_t>(Word(file.data() + 12));
        const uint16_t inch = Word(file.data() + 14);
        if (inch == 0) throw EInvalidGraphic(kInvalid);
        width = MulDiv(int64_t{right} - left, kScreenDpi, inch);
        height = MulDiv(int64_t{bottom} - top, kScreenDpi, inch);
    } else if (file.size() >= kEmfHeaderSize && DWord(file.data()) == kEmrHeader &&
               DWord(file.data() + 40) == kEmfSignature) {
        const uint32_t headerSize = DWord(file.data() + 4);
        if (headerSize < kEmfHeaderSize || headerSize > file.size()) throw EInvalidGraphic(kInvalid);
        // rclFrame, in 0.01 mm.
        const int32_t left = static_cast<int32_t>(DWord(file.data() + 24)), top = static_cast<int32_t>(DWord(file.data() + 28));
        const int32_t right = static_cast<int32_t>(DWord(file.data() + 32)),
                      bottom = static_cast<int32_t>(DWord(file.data() + 36));
        width = MulDiv(int64_t{right} - left, kScreenDpi, kHundredthMmPerInch);
        height = MulDiv(int64_t{bottom} - top, kScreenDpi, kHundredthMmPerInch);
        enhanced = true;
    } else {
        throw EInvalidGraphic(kInvalid);
    }
    // An empty, inverted or absurdly large frame is not a picture we can show.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        !PictureSizeRefusal("Metafile", static_cast<uint64_t>(width), static_cast<uint64_t>(height), 32).empty())
        throw EInvalidGraphic(kInvalid);
    bytes_.assign(file.begin(), file.end());
    enhanced_ = enhanced;
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
}

// Draws the rendered picture over what the buffer holds; a picture the
// renderer cannot draw leaves the buffer untouched.
void TMetafile::DrawInto(TFastDIB& target) const {
    if (target.BitCount() != 24 || !target.PixelData || width_ <= 0 || height_ <= 0) return;
    TRender render;
    render.Width = width_;
    render.Height = height_;
    const bool drawn = enhanced_ ? RenderEmf(bytes_, render) : RenderWmf(bytes_, render);
    if (!drawn) return;
    const int32_t w = std::min(width_, target.Width()), h = std::min(height_, target.Height());
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = target.RowTable[static_cast<size_t>(target.Height() - 1 - y)];
        const uint32_t* src = render.Argb.data() + static_cast<size_t>(y) * width_;
        for (int32_t x = 0; x < w; ++x, dst += 3) {
            const uint32_t p = src[x];
            const unsigned a = p >> 24;
            // Premultiplied source over the buffer.
            dst[0] = static_cast<uint8_t>((p & 0xFF) + (dst[0] * (255 - a) + 127) / 255);
            dst[1] = static_cast<uint8_t>(((p >> 8) & 0xFF) + (dst[1] * (255 - a) + 127) / 255);
            dst[2] = static_cast<uint8_t>(((p >> 16) & 0xFF) + (dst[2] * (255 - a) + 127) / 255);
        }
    }
}

}  // namespace

const TGraphicClass TMetafile::Class{"TMetafile", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TMetafile); }};
const TGraphicClass& MetafileClass() { return TMetafile::Class; }

}  // namespace velorin
