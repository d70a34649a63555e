// SPDX-License-Identifier: GPL-2.0-or-later
// Windows metafiles (wmf: placeable only; emf). The header gives the picture
// its size at 96 pixels per inch and says where the drawing goes in it. When
// the picture is drawn into a buffer it comes out on white paper, as every
// viewer shows a metafile: libwmf's raster device draws WMF, emf2svg turns EMF
// into SVG and librsvg draws that.
#include "import/metafile/MetafileGraphic.h"

#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/ColorMath.h"
#include "imaging/FormatStr.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/Bytes.h"

namespace velorin {
namespace {

constexpr const char* kInvalid = "Metafile is not valid";
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfHeaderSize = 88;
// The header grows by the pixel format fields (to 100 bytes) and then by the
// size in micrometres (to 108); a description string may start where they would.
constexpr size_t kEmfHeaderWithPixelFormat = 100;
constexpr int kScreenDpi = 96;
constexpr int kHundredthMmPerInch = 2540;
// Renderers draw the whole picture at once; no side of a sane metafile at
// screen resolution comes near this.
constexpr int64_t kMaxSide = 8192;

uint16_t Word(const uint8_t* p) { return LoadLE16(p); }
uint32_t DWord(const uint8_t* p) { return LoadLE32(p); }
void PutDWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// a * b / c rounded to the nearest integer, halves away from zero.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
    const int64_t n = a * b;
    return (n >= 0 ? n + c / 2 : n - c / 2) / c;
}

// A drawing on opaque white paper: top-down rows of blue, green, red.
struct TRender {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Bgr;
};

// A renderer that fails says so and names itself; a blank picture is never
// passed off as the drawing.
[[noreturn]] void DrawFailed(const std::string& cause) {
    throw EInvalidGraphic("Metafile could not be drawn: " + cause);
}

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
struct TGError {
    GError* Error = nullptr;
    ~TGError() {
        if (Error) g_error_free(Error);
    }
    std::string Text(const std::string& what) const {
        return Error && Error->message ? what + ": " + Error->message : what;
    }
};

// Draws an SVG document, scaled by the given factors, onto white paper of
// the render's size; the document's origin is the picture's top-left corner.
void RenderSvg(const char* svg, size_t length, double scaleX, double scaleY, TRender& out) {
    TGError error;
    TGObject handle{rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), length, &error.Error)};
    if (!handle.Handle) DrawFailed(error.Text("librsvg cannot read emf2svg's drawing"));

    TCairoSurface surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, out.Width, out.Height)};
    if (cairo_surface_status(surface.Surface) != CAIRO_STATUS_SUCCESS)
        DrawFailed(cairo_status_to_string(cairo_surface_status(surface.Surface)));
    TCairo cr{cairo_create(surface.Surface)};
    cairo_set_source_rgb(cr.Context, 1, 1, 1);
    cairo_paint(cr.Context);
    // A document without a usable size of its own is laid on the picture.
    double svgWidth = 0, svgHeight = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.Handle, &svgWidth, &svgHeight) || !(svgWidth > 0) ||
        !(svgHeight > 0)) {
        svgWidth = out.Width;
        svgHeight = out.Height;
    }
    cairo_scale(cr.Context, scaleX, scaleY);
    const RsvgRectangle page{0, 0, svgWidth, svgHeight};
    if (!rsvg_handle_render_document(handle.Handle, cr.Context, &page, &error.Error))
        DrawFailed(error.Text("librsvg cannot draw emf2svg's drawing"));
    if (cairo_status(cr.Context) != CAIRO_STATUS_SUCCESS) DrawFailed(cairo_status_to_string(cairo_status(cr.Context)));

    cairo_surface_flush(surface.Surface);
    const uint8_t* data = cairo_image_surface_get_data(surface.Surface);
    const int stride = cairo_image_surface_get_stride(surface.Surface);
    out.Bgr.resize(static_cast<size_t>(out.Width) * out.Height * 3);
    for (int y = 0; y < out.Height; ++y) {
        const uint8_t* src = data + static_cast<size_t>(y) * stride;  // native-endian xRGB: B, G, R, x
        uint8_t* dst = &out.Bgr[static_cast<size_t>(y) * out.Width * 3];
        for (int x = 0; x < out.Width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
    }
}

// WMF through libwmf's own raster device: it paints white paper first and
// then the records with GDI's pens, brushes and patterns.
struct TWmfApi {
    wmfAPI* Api = nullptr;
    bool Open = false;
    ~TWmfApi() {
        if (Open) wmf_mem_close(Api);
        if (Api) wmf_api_destroy(Api);
    }
};

// The raster device hands its picture over as PNG bytes through this sink.
int CollectPng(void* context, char* buffer, int length) {
    try {
        if (length > 0)
            static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(),
                                                                buffer, buffer + length);
        return length;
    } catch (...) {
        return 0;  // a short write, which libwmf reports as an error
    }
}

// libwmf's picture, read by the PNG decoder and laid on the paper.
void DecodeWmfPicture(const std::vector<uint8_t>& png, TRender& out) {
    const std::unique_ptr<TGraphic> picture = PngGraphicClass().Create();
    TStream stream(png);
    try {
        picture->LoadFromStream(stream, {}, TDecodeOptions{false, true});
    } catch (const Exception& e) {
        DrawFailed("libwmf's picture is unreadable: " + e.Message());
    }
    if (picture->Width() != out.Width || picture->Height() != out.Height)
        DrawFailed("libwmf drew a picture of another size");
    TFastDIB pixels;
    const bool alpha = picture->TakeTransparency(pixels);
    if (!alpha && !picture->TakeTrueColor(pixels)) DrawFailed("libwmf's picture is empty");
    const int bytes = alpha ? 4 : 3;
    out.Bgr.resize(static_cast<size_t>(out.Width) * out.Height * 3);
    for (int32_t y = 0; y < out.Height; ++y) {
        const uint8_t* in = pixels.RowTable[static_cast<size_t>(out.Height - 1 - y)];
        uint8_t* to = &out.Bgr[static_cast<size_t>(y) * out.Width * 3];
        for (int32_t x = 0; x < out.Width; ++x, in += bytes, to += 3)
            for (int c = 0; c < 3; ++c)  // over the paper, should a pixel be left translucent
                to[c] = alpha ? BlendOver(in[c], in[3], 255) : in[c];
    }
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
        if (DWord(record + at + 16) != 0)
            return width > 0 && width <= kMaxSide && height != 0 &&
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
    // The pixel format fields exist only where no description string begins.
    const bool pixelFormat = headerSize >= kEmfHeaderWithPixelFormat &&
                             (descriptionChars == 0 || descriptionAt >= kEmfHeaderWithPixelFormat);
    if (pixelFormat) {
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

// Whether the drawing is all EMF+ (records inside comments that only an EMF+
// renderer draws): besides them the file holds nothing that paints, only
// records that set up state. Called on records already found sound.
bool DrawsOnlyEmfPlus(const std::vector<uint8_t>& bytes) {
    constexpr uint32_t kComment = 70, kEmfPlusSignature = 0x2B464D45;  // "EMF+"
    // Header, end, and records that change state without painting: extents
    // and origins, modes, colours, clipping, transforms, objects, paths begun
    // and ended, palettes, colour spaces, layout.
    static constexpr uint32_t kNoPaint[] = {1,  9,  10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24,  25,  26,
                                            27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 48, 49,  50,  51,
                                            52, 58, 59, 60, 61, 65, 66, 67, 75, 82, 93, 94, 95, 98, 99, 100, 101, 115};
    bool plus = false;
    for (size_t at = 0; bytes.size() - at >= 8;) {
        const uint32_t type = DWord(bytes.data() + at), size = DWord(bytes.data() + at + 4);
        if (type == kComment) {
            if (size >= 16 && DWord(bytes.data() + at + 12) == kEmfPlusSignature) plus = true;
        } else if (std::find(std::begin(kNoPaint), std::end(kNoPaint), type) == std::end(kNoPaint)) {
            return false;
        }
        if (type == 14) break;  // EMR_EOF
        at += size;
    }
    return plus;
}

// A renderer that reads a few bytes past a record it misjudges reads zeros,
// not whatever follows the file in memory.
std::vector<uint8_t> PaddedCopy(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy(bytes.size() + 65536, 0);
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return copy;
}

void RenderWmf(const std::vector<uint8_t>& file, TRender& out) {
    std::vector<uint8_t> bytes = PaddedCopy(file);
    TWmfApi wmf;
    wmfAPI_Options options{};
    options.function = wmf_gd_function;
    // The library reports to stderr unless told not to.
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&wmf.Api, flags, &options) != wmf_E_None) DrawFailed("libwmf does not start");
    if (wmf_mem_open(wmf.Api, bytes.data(), static_cast<long>(file.size())) != wmf_E_None)
        DrawFailed("libwmf cannot open the records");
    wmf.Open = true;
    wmfD_Rect bbox{};
    if (wmf_scan(wmf.Api, 0, &bbox) != wmf_E_None) DrawFailed("libwmf cannot read the records");
    wmf_gd_t* device = WMF_GD_GetData(wmf.Api);
    if (!(device->flags & WMF_GD_SUPPORTS_PNG)) DrawFailed("libwmf was built without PNG output");
    std::vector<uint8_t> png;
    device->type = wmf_gd_png;
    device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    device->sink.context = &png;
    device->sink.function = CollectPng;
    device->width = static_cast<unsigned>(out.Width);
    device->height = static_cast<unsigned>(out.Height);
    // libwmf measures the drawing's extent in its own device space and lays
    // it over the picture, as its own converters do (it keeps its window and
    // viewport state to itself); a file that draws nothing is plain paper.
    if (!(bbox.BR.x > bbox.TL.x) || !(bbox.BR.y > bbox.TL.y)) {
        out.Bgr.assign(static_cast<size_t>(out.Width) * out.Height * 3, 0xFF);
        return;
    }
    device->bbox = bbox;
    if (wmf_play(wmf.Api, 0, &bbox) != wmf_E_None) DrawFailed("libwmf cannot draw the records");
    DecodeWmfPicture(png, out);
}

// The frame (0.01 mm) in the reference device's pixels, the unit the records
// are drawn in; at 96 pixels per inch when the header's device size is unusable.
bool FrameInDeviceUnits(const std::vector<uint8_t>& bytes, int32_t rect[4]) {
    const auto at = [&bytes](size_t offset) { return static_cast<int32_t>(DWord(bytes.data() + offset)); };
    double perX = static_cast<double>(kScreenDpi) / kHundredthMmPerInch, perY = perX;
    if (at(72) > 0 && at(76) > 0 && at(80) > 0 && at(84) > 0) {
        perX = at(72) / (at(80) * 100.0);
        perY = at(76) / (at(84) * 100.0);
    }
    const double limit = 1 << 30;
    const double left = std::floor(at(24) * perX), top = std::floor(at(28) * perY);
    const double right = std::ceil(at(32) * perX), bottom = std::ceil(at(36) * perY);
    for (double v : {left, top, right, bottom})
        if (!(std::abs(v) < limit)) return false;
    rect[0] = static_cast<int32_t>(left);
    rect[1] = static_cast<int32_t>(top);
    rect[2] = std::max(static_cast<int32_t>(right), rect[0] + 1);
    rect[3] = std::max(static_cast<int32_t>(bottom), rect[1] + 1);
    return true;
}

// EMF through emf2svg, then librsvg.
void RenderEmf(const std::vector<uint8_t>& file, TRender& out) {
    std::vector<uint8_t> bytes = PaddedCopy(file);
    // emf2svg lays the header's device bounds over the picture, but those only
    // measure the ink (and are often wrong); the frame says what the picture
    // shows, so the converter is handed the frame as its bounds.
    int32_t frame[4];
    if (!FrameInDeviceUnits(bytes, frame)) DrawFailed("the frame does not fit the reference device");
    for (size_t i = 0; i < 4; ++i) PutDWord(bytes.data() + 8 + 4 * i, static_cast<uint32_t>(frame[i]));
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
    const int converted = emf2svg(reinterpret_cast<char*>(bytes.data()), file.size(), &svg.Data, &svgLength, &options);
    if (!converted || !svg.Data || svgLength == 0) DrawFailed("emf2svg cannot convert the records");
    // emf2svg keeps the device's pixels square, at the largest scale that fits
    // the picture; the frame fills the picture even where the reference
    // device's pixels per millimetre differ across and down.
    const double frameWidth = static_cast<double>(frame[2]) - frame[0];
    const double frameHeight = static_cast<double>(frame[3]) - frame[1];
    const double scale = std::min(out.Width / frameWidth, out.Height / frameHeight);
    RenderSvg(svg.Data, svgLength, out.Width / (scale * frameWidth), out.Height / (scale * frameHeight), out);
}

}  // namespace

void TMetafile::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> file = stream.Rest();
    int64_t width = 0, height = 0;
    bool enhanced = false;
    if (file.size() >= kPlaceableSize && DWord(file.data()) == kPlaceableKey) {
        uint16_t sum = 0;
        for (size_t i = 0; i < 10; ++i) sum ^= Word(file.data() + 2 * i);
        if (sum != Word(file.data() + 20)) throw EInvalidGraphic(kInvalid);
        const int16_t left = static_cast<int16_t>(Word(file.data() + 6)),
                      top = static_cast<int16_t>(Word(file.data() + 8));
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
        const int32_t left = static_cast<int32_t>(DWord(file.data() + 24)),
                      top = static_cast<int32_t>(DWord(file.data() + 28));
        const int32_t right = static_cast<int32_t>(DWord(file.data() + 32)),
                      bottom = static_cast<int32_t>(DWord(file.data() + 36));
        width = MulDiv(int64_t{right} - left, kScreenDpi, kHundredthMmPerInch);
        height = MulDiv(int64_t{bottom} - top, kScreenDpi, kHundredthMmPerInch);
        enhanced = true;
    } else {
        throw EInvalidGraphic(kInvalid);
    }
    // An empty or inverted frame is no picture; a huge one is one we will not
    // draw, and the user is told so rather than that the file is broken.
    if (width <= 0 || height <= 0) throw EInvalidGraphic(kInvalid);
    if (width > kMaxSide || height > kMaxSide)
        throw EInvalidGraphic(Format("Metafile is too large to draw: %d x %d pixels at 96 dpi, at most %d x %d",
                                     {static_cast<int>(std::min<int64_t>(width, INT32_MAX)),
                                      static_cast<int>(std::min<int64_t>(height, INT32_MAX)),
                                      static_cast<int>(kMaxSide), static_cast<int>(kMaxSide)}));
    GatePictureSize<EInvalidGraphic>("Metafile", static_cast<uint64_t>(width), static_cast<uint64_t>(height), 32);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    if (!(enhanced ? EmfRecordsSound(bytes) : WmfRecordsSound(bytes))) throw EInvalidGraphic(kInvalid);
    // No renderer we have draws EMF+: such a file would come out as a blank page.
    if (enhanced && DrawsOnlyEmfPlus(bytes))
        throw EInvalidGraphic("EMF+ drawings are not supported: the file has no EMF records to draw");
    bytes_ = std::move(bytes);
    enhanced_ = enhanced;
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
}

// Paints the picture's paper and drawing over the whole picture area; a
// drawing the renderers cannot make is an error, never a blank picture.
void TMetafile::DrawInto(TFastDIB& target) const {
    if (target.BitCount() != 24 || !target.PixelData || width_ <= 0 || height_ <= 0) return;
    TRender render;
    render.Width = width_;
    render.Height = height_;
    if (enhanced_)
        RenderEmf(bytes_, render);
    else
        RenderWmf(bytes_, render);
    const int32_t w = std::min(width_, target.Width()), h = std::min(height_, target.Height());
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(target.RowTable[static_cast<size_t>(target.Height() - 1 - y)],
                    &render.Bgr[static_cast<size_t>(y) * width_ * 3], static_cast<size_t>(w) * 3);
}

const TGraphicClass TMetafile::Class{"TMetafile", &TGraphic::Class,
                                     [] { return std::unique_ptr<TGraphic>(new TMetafile); }};
const TGraphicClass& MetafileClass() { return TMetafile::Class; }

}  // namespace velorin
