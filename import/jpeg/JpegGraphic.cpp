// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/jpeg/JpegGraphic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include <jpeglib.h>

// After jpeglib.h: the library's version decides which messages it has.
#include <jerror.h>

#include "imaging/FormatStr.h"
#include "imaging/LibraryGuard.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/Orientation.h"

namespace velorin {

const TGraphicClass TJpegGraphic::Class{"TJpegGraphic", &TDibGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TJpegGraphic); }};
const TGraphicClass& JpegGraphicClass() { return TJpegGraphic::Class; }

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    TLibraryGuard* guard;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    static_assert(JMSG_LENGTH_MAX <= TLibraryGuard::TextSize);
    cinfo->err->format_message(cinfo, err->guard->Text());
    err->guard->Jump();
}

// Every progressive scan passes over the whole picture: a file with
// thousands of tiny scans would keep the decoder busy for minutes. Real
// files have a dozen or so.
constexpr int kMaxScans = 1000;

void CountScans(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMaxScans) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->guard->Text(), TLibraryGuard::TextSize, "JPEG file has more than %d scans", kMaxScans);
    err->guard->Jump();
}

// Warnings that part of the picture is missing or damaged refuse the file, as
// a PNG cut short is refused: libjpeg would fill the rest with grey or with
// garbage and call it a picture. The others only say that something beside
// the picture is odd, and the picture still decodes whole: bytes before a
// marker (padding some writers put before the end marker), an unknown JFIF
// version or Adobe transform, a damaged ICC marker, an unusual scan script.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:        // "Premature end of JPEG file"
    case JWRN_HIT_MARKER:      // "Corrupt JPEG data: premature end of data segment"
    case JWRN_HUFF_BAD_CODE:   // "Corrupt JPEG data: bad Huffman code"
    case JWRN_ARITH_BAD_CODE:  // "Corrupt JPEG data: bad arithmetic code"
    case JWRN_MUST_RESYNC:     // "Corrupt JPEG data: found marker 0x%02x instead of RST%d"
        ErrorExit(cinfo);
    default: break;
    }
}
void OutputMessage(j_common_ptr) {}

// Owns the libjpeg objects and every buffer the decode needs, so that the
// guarded code has nothing to clean up after a jump.
struct Session {
    TLibraryGuard guard;
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    bool created = false;
    std::vector<JSAMPROW> rows;
    std::vector<uint8_t> cmyk;
    int32_t uprightWidth = 0, uprightHeight = 0;  // of the whole picture, after a preview's decode
    ~Session() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Adobe writers store CMYK inverted (0 = full ink); others store it plain.
inline uint8_t InkToLight(uint8_t ink, uint8_t black, bool inverted) {
    if (inverted) return static_cast<uint8_t>((ink * black + 127) / 255);
    return static_cast<uint8_t>(((255 - ink) * (255 - black) + 127) / 255);
}

// The orientation from the first EXIF block among the saved markers.
int OrientationOf(const jpeg_decompress_struct& cinfo) {
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > sizeof kExif &&
            std::memcmp(m->data, kExif, sizeof kExif) == 0)
            return ExifOrientation({m->data + sizeof kExif, m->data_length - sizeof kExif});
    return 1;
}

// The scale of a decode made for a preview of at least `longest` pixels:
// the smallest of 1/8, 1/4 and 1/2 that still gives that many (0 for none,
// when only the whole size does).
unsigned PreviewScaleDenominator(uint64_t width, uint64_t height, int longest) {
    const uint64_t side = std::max(width, height);
    for (unsigned denominator : {8u, 4u, 2u})
        if ((side + denominator - 1) / denominator >= static_cast<uint64_t>(longest)) return denominator;
    return 0;
}

// Runs under the guard: no object with a destructor may live here while
// libjpeg runs. With previewLongest, decodes a reduced copy for a preview
// instead (nothing when none would be smaller than the whole picture).
void Decode(Session& s, std::span<const uint8_t> data, TJpegGraphic& g, int previewLongest = 0) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    s.created = true;  // the object is zeroed, so destroying a half-made one is safe
    jpeg_create_decompress(&cinfo);
    s.progress.progress_monitor = CountScans;
    cinfo.progress = &s.progress;

    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    const uint64_t width = cinfo.image_width, height = cinfo.image_height;
    const int orientation = OrientationOf(cinfo);
    const unsigned bits = cinfo.jpeg_color_space == JCS_GRAYSCALE ? 8 : 24;
    GateOrientedSize<EJPEGError>("JPEG", width, height, bits, orientation);
    // Every 8 x 8 block of the first component costs at least one bit of
    // Huffman-coded data; arithmetic coding has no such floor.
    if (!cinfo.arith_code && (width * height + 511) / 512 > data.size())
        throw EJPEGError(PictureDataRefusal("JPEG", width, height, data.size()));

    if (previewLongest > 0) {
        const unsigned denominator = PreviewScaleDenominator(width, height, previewLongest);
        if (!denominator) return;
        cinfo.scale_num = 1;
        cinfo.scale_denom = denominator;
        s.uprightWidth = static_cast<int32_t>(SwapsSides(orientation) ? height : width);
        s.uprightHeight = static_cast<int32_t>(SwapsSides(orientation) ? width : height);
    }

    bool cmyk = false;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg has no CMYK to RGB conversion; it hands us CMYK and we convert.
        cinfo.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
#ifdef JCS_EXTENSIONS
        cinfo.out_color_space = JCS_EXT_BGR;
#else
        cinfo.out_color_space = JCS_RGB;
#endif
        break;
    default: break;
    }
    jpeg_calc_output_dimensions(&cinfo);
#ifdef JCS_EXTENSIONS
    const bool bgr = cinfo.out_color_space == JCS_EXT_BGR;
#else
    const bool bgr = false;
#endif
    const int components = cinfo.output_components;
    if (components != 1 && components != 3 && !(cmyk && components == 4))
        throw EJPEGError(Format("Invalid number of samples !, %d", {components}));

    jpeg_start_decompress(&cinfo);
    const auto w = static_cast<int32_t>(cinfo.output_width), h = static_cast<int32_t>(cinfo.output_height);
    if (components == 1) {
        g.NewDib(w, h, 8, "256 shades of gray");
        g.SetGreyPalette();
        g.Dib.UpdateColorTable();
    } else {
        g.NewDib(w, h, 24, "True color");
    }

    s.rows.resize(static_cast<size_t>(h));
    if (cmyk) {
        s.cmyk.resize(static_cast<size_t>(w) * 4);
        s.rows.assign(1, s.cmyk.data());
        const bool inverted = cinfo.saw_Adobe_marker;
        while (cinfo.output_scanline < cinfo.output_height) {
            const auto y = static_cast<int32_t>(cinfo.output_scanline);
            if (jpeg_read_scanlines(&cinfo, s.rows.data(), 1) != 1) break;
            uint8_t* out = g.TopRow(y);
            const uint8_t* in = s.cmyk.data();
            for (int32_t x = 0; x < w; ++x, in += 4, out += 3) {
                out[0] = InkToLight(in[2], in[3], inverted);
                out[1] = InkToLight(in[1], in[3], inverted);
                out[2] = InkToLight(in[0], in[3], inverted);
            }
        }
    } else {
        for (int32_t y = 0; y < h; ++y) s.rows[static_cast<size_t>(y)] = g.TopRow(y);
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION done = cinfo.output_scanline;
            if (jpeg_read_scanlines(&cinfo, s.rows.data() + done, cinfo.output_height - done) == 0) break;
        }
        // Three components the library did not turn into BGR are taken as RGB.
        if (components == 3 && !bgr)
            for (int32_t y = 0; y < h; ++y) {
                uint8_t* p = g.TopRow(y);
                for (int32_t x = 0; x < w; ++x, p += 3) std::swap(p[0], p[2]);
            }
    }
    jpeg_finish_decompress(&cinfo);
    ApplyOrientation(g, orientation);
}

}  // namespace

namespace {

void PrepareSession(Session& s) {
    s.err.guard = &s.guard;
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = ErrorExit;
    s.err.pub.emit_message = EmitMessage;
    s.err.pub.output_message = OutputMessage;
}

// The reduced copy for a preview, when one is smaller than the whole. A file
// this decode refuses is left to the whole decode, which reports it as it
// always does.
void ReadPreview(std::span<const uint8_t> data, const TPreviewRequest& request) {
    TJpegGraphic copy;
    TFastDIB pixels;
    int32_t width = 0, height = 0;
    try {
        Session s;
        PrepareSession(s);
        s.guard.Run<EJPEGError>([&] { Decode(s, data, copy, request.Longest); });
        if (!copy.Dib.PixelData || !copy.TakeTrueColor(pixels)) return;
        width = s.uprightWidth;
        height = s.uprightHeight;
    } catch (const std::exception&) {
        return;
    }
    request.Ready(pixels, width, height);
}

}  // namespace

void TJpegGraphic::Read(TStream& stream, const TImportHooks& hooks) {
    const std::span<const uint8_t> data = stream.Rest();
    if (hooks.Preview.Longest > 0 && hooks.Preview.Ready) ReadPreview(data, hooks.Preview);
    Session s;
    PrepareSession(s);
    s.guard.Run<EJPEGError>([&] { Decode(s, data, *this); });
    stream.Seek(stream.Size());
}

}  // namespace velorin
