// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/tiff/TiffGraphic.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <tiffio.h>
#include <tiffvers.h>

// Per-file error handlers and allocation limits arrived with libtiff 4.5.
#if TIFFLIB_VERSION < 20221213
#error "libtiff 4.5.0 or later is needed"
#endif

#include "imaging/ColorMath.h"
#include "imaging/FormatStr.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/Bytes.h"
#include "import/common/Orientation.h"

namespace velorin {

const TGraphicClass TTiffGraphic::Class{"TTiffGraphic", &TDibGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TTiffGraphic); }};
const TGraphicClass& TiffGraphicClass() { return TTiffGraphic::Class; }

namespace {

// No single buffer libtiff allocates for us (strips, tiles, tables) may pass this.
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t{256} << 20;

struct Source {
    std::span<const uint8_t> data;
    uint64_t pos = 0;
    std::string error;  // the first error libtiff reported
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<Source*>(h);
    if (size <= 0 || s->pos >= s->data.size()) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->data.size() - s->pos);
    std::memcpy(buf, s->data.data() + s->pos, static_cast<size_t>(n));
    s->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    if (whence == SEEK_END) base = s->data.size();
    // toff_t is unsigned; a negative relative offset arrives wrapped around.
    const uint64_t target = base + off;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return static_cast<toff_t>(-1);
    s->pos = target;
    return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Source*>(h)->data.size(); }
// The file is already in memory: handing it out as a mapping spares libtiff
// its buffered reads, whose uncompressed tiles under 1024 bytes it refuses.
int MapProc(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<Source*>(h);
    *base = const_cast<uint8_t*>(s->data.data());
    *size = s->data.size();
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Source*>(user);
    if (s->error.empty()) {
        char text[1024];
        std::vsnprintf(text, sizeof(text), fmt, ap);
        s->error = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

bool AcceptedCompression(uint16_t c) {
    switch (c) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JPEG:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return true;
    default: return false;
    }
}

// Whether the strips (or tiles) inside the file can hold the picture: each
// inflates to at most a fixed multiple of its bytes (deflate 1032, PackBits
// 128, none 1), and a fax row takes at least one bit. Without such a bound
// (JPEG, subsampled YCbCr) only the pixel limit applies.
bool EncodableIn(TIFF* t, uint64_t fileBytes, uint16_t compression, uint16_t photometric, uint64_t width,
                 uint64_t height, uint16_t bps, uint16_t spp) {
    uint64_t ratio = 0;
    bool fax = false;
    switch (compression) {
    case COMPRESSION_NONE: ratio = 1; break;
    case COMPRESSION_PACKBITS: ratio = 128; break;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: ratio = kMaxDeflateRatio; break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: fax = true; break;
    default: return true;
    }
    if (photometric == PHOTOMETRIC_YCBCR) return true;
    const uint32_t count = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    uint64_t inside = 0;
    for (uint32_t i = 0; i < count && inside < fileBytes; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(t, i), bytes = TIFFGetStrileByteCount(t, i);
        if (offset < fileBytes) inside += std::min(bytes, fileBytes - offset);
    }
    if (fax) return height <= 8 * inside;
    const uint64_t rowBytes = (width * bps * spp + 7) / 8;
    return rowBytes * height <= ratio * inside;
}

// libtiff's own colour conversions that we replace: its CIELab reader
// leaves the D50 white of Lab unadapted (white comes out yellow), and its
// 16-bit reader rounds where every other 16-bit path keeps the high byte.
inline uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16) | 0xFF000000u; }

uint8_t Companded(double linear) {
    return static_cast<uint8_t>(std::lround(std::clamp(SrgbEncoded(linear), 0.0, 1.0) * 255));
}

// CIE L*a*b* (D50, as TIFF stores it) to sRGB, through XYZ and the
// Bradford-adapted D50 to sRGB matrix.
uint32_t LabToRgb(double l, double a, double b) {
    const auto inverse = [](double t) {
        return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
    };
    const double fy = (l + 16) / 116;
    const double x = 0.96422 * inverse(fy + a / 500), y = inverse(fy), z = 0.82521 * inverse(fy - b / 200);
    const double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    const double g = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
    const double bl = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    return Pack(Companded(r), Companded(g), Companded(bl));
}

// Put routines in libtiff's shape: w x h pixels from pp into the raster at
// cp; the skews step over what lies outside the block.
void PutLab8(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
             int32_t toskew, unsigned char* pp) {
    const int spp = img->samplesperpixel;
    for (; h > 0; --h, cp += toskew, pp += fromskew * spp)
        for (uint32_t x = w; x > 0; --x, pp += spp)
            *cp++ = LabToRgb(pp[0] * 100.0 / 255, static_cast<int8_t>(pp[1]), static_cast<int8_t>(pp[2]));
}

void PutLab16(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
              int32_t toskew, unsigned char* pp) {
    const int spp = img->samplesperpixel;
    auto* wp = reinterpret_cast<uint16_t*>(pp);
    for (; h > 0; --h, cp += toskew, wp += fromskew * spp)
        for (uint32_t x = w; x > 0; --x, wp += spp)
            *cp++ = LabToRgb(wp[0] * 100.0 / 65535, static_cast<int16_t>(wp[1]) / 256.0,
                             static_cast<int16_t>(wp[2]) / 256.0);
}

void PutRgb16(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
              int32_t toskew, unsigned char* pp) {
    const int spp = img->samplesperpixel;
    auto* wp = reinterpret_cast<uint16_t*>(pp);
    for (; h > 0; --h, cp += toskew, wp += fromskew * spp)
        for (uint32_t x = w; x > 0; --x, wp += spp) *cp++ = Pack(wp[0] >> 8, wp[1] >> 8, wp[2] >> 8);
}

[[noreturn]] void Fail(const Source& src, const char* function) {
    throw ETiffError(Format("%s %s", {"ETiffError", src.error.empty() ? std::string(function) : src.error}));
}

// Opens the file held in src; libtiff's messages go into src.
TiffPtr OpenTiff(Source& src) {
    TiffPtr tif;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!opts) throw EOutOfMemory("Out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxLibraryAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &src);
    tif.reset(TIFFClientOpenExt("picture", "r", &src, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, opts.get()));
    if (!tif) throw ETiffError("ETiffError TIFFOpen");
    return tif;
}

// What the first image's tags say, checked as far as this decoder reads it.
struct TTiffLayout {
    uint16_t Compression = COMPRESSION_NONE;
    uint32_t Width = 0, Height = 0;
    uint16_t Bps = 1, Spp = 1, Planar = PLANARCONFIG_CONTIG, Photometric = 0;
    uint16_t Orientation = ORIENTATION_TOPLEFT;
    int Depth = 0;
    bool Rgb = false;
    // Rows read as stored, one scanline at a time; otherwise through the
    // library's full-colour reader.
    bool ByScanline = false;
};

TTiffLayout ReadLayout(TIFF* t) {
    TTiffLayout l;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l.Compression);
    if (l.Compression == COMPRESSION_LZW) throw ETiffError("LZW compression not supported, sorry");
    if (!AcceptedCompression(l.Compression))
        throw ETiffError(Format("Unsupported compression tag, %d", {l.Compression}));

    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.Width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.Height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.Bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.Spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.Planar);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.Photometric)) {
        const bool fax = l.Compression == COMPRESSION_CCITTRLE || l.Compression == COMPRESSION_CCITTRLEW ||
                         l.Compression == COMPRESSION_CCITTFAX3 || l.Compression == COMPRESSION_CCITTFAX4;
        l.Photometric = l.Spp >= 3 ? PHOTOMETRIC_RGB : fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    }

    // Bits per sample times the whole bytes of a pixel, at least one, at most 24.
    // (64 bits: two 16-bit fields multiplied overflow an int.)
    const int64_t pixelBytes = std::max<int64_t>(1, int64_t{l.Spp} * l.Bps / 8);
    l.Depth = static_cast<int>(std::min<int64_t>(24, l.Bps * pixelBytes));
    if (l.Depth != 1 && l.Depth != 4 && l.Depth != 8 && l.Depth != 24)
        throw ETiffError(Format("ETiffError Unsupported bit count: %d", {l.Depth}));

    const bool oneSample =
        l.Spp == 1 && (l.Photometric == PHOTOMETRIC_MINISBLACK || l.Photometric == PHOTOMETRIC_MINISWHITE ||
                       l.Photometric == PHOTOMETRIC_PALETTE);
    l.Rgb = l.Photometric == PHOTOMETRIC_RGB && l.Bps == 8 && l.Spp >= 3;
    l.ByScanline = !TIFFIsTiled(t) && l.Compression != COMPRESSION_JPEG && l.Planar == PLANARCONFIG_CONTIG &&
                   l.Bps <= 8 && (oneSample || l.Rgb);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &l.Orientation);
    return l;
}

// The library's full-colour reader: JPEG, CMYK, YCbCr, wide samples,
// separate planes, tiles.
void ReadFullColour(TIFF* t, const Source& src, const TTiffLayout& l, TTiffGraphic& g) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(t, message)) throw ETiffError(Format("ETiffError %s", {message}));
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, t, 1, message)) throw ETiffError(Format("ETiffError %s", {message}));
    std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&img, TIFFRGBAImageEnd);
    // The rows as stored; the orientation is applied to the whole picture.
    img.req_orientation = img.orientation;
    if (l.Planar == PLANARCONFIG_CONTIG && img.samplesperpixel == 3) {
        if (l.Photometric == PHOTOMETRIC_CIELAB && l.Bps == 8) img.put.contig = PutLab8;
        if (l.Photometric == PHOTOMETRIC_CIELAB && l.Bps == 16) img.put.contig = PutLab16;
        if (l.Photometric == PHOTOMETRIC_RGB && l.Bps == 16) img.put.contig = PutRgb16;
    }
    const uint32_t width = l.Width, height = l.Height;
    const auto w = static_cast<int32_t>(width);
    g.NewDib(w, static_cast<int32_t>(height), 24, "True color");
    // A band of rows at a time keeps the library's raster small.
    const uint32_t band = std::clamp<uint32_t>((16u << 20) / (width * 4u + 1), 1, height);
    std::vector<uint32_t> raster(size_t{width} * band);
    for (uint32_t top = 0; top < height; top += band) {
        const uint32_t rows = std::min(band, height - top);
        img.row_offset = static_cast<int>(top);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), width, rows)) Fail(src, "TIFFRGBAImageGet");
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t* in = raster.data() + size_t{r} * width;
            uint8_t* out = g.TopRow(static_cast<int32_t>(top + r));
            for (int32_t x = 0; x < w; ++x, out += 3) {
                out[0] = static_cast<uint8_t>(TIFFGetB(in[x]));
                out[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
                out[2] = static_cast<uint8_t>(TIFFGetR(in[x]));
            }
        }
    }
}

// The picture the scanlines go into: true colour, the file's colour map, or
// grey levels (white first for min-is-white).
void MakeScanlinePicture(TIFF* t, const Source& src, const TTiffLayout& l, TTiffGraphic& g) {
    const auto w = static_cast<int32_t>(l.Width), h = static_cast<int32_t>(l.Height);
    const uint16_t bps = l.Bps;
    if (l.Rgb) {
        g.NewDib(w, h, 24, "True color");
    } else if (l.Photometric == PHOTOMETRIC_PALETTE) {
        g.NewDib(w, h, static_cast<uint8_t>(bps), bps == 1 ? "Black and white" : bps == 4 ? "16 color" : "256 color");
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) Fail(src, "TIFFGetField");
        const int n = 1 << bps;
        // Old writers stored 8-bit colour maps; the rest are 16-bit.
        bool eightBit = true;
        for (int i = 0; i < n; ++i)
            if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
        const int shift = eightBit ? 0 : 8;
        for (int i = 0; i < n; ++i)
            g.SetPaletteEntry(i, static_cast<uint8_t>(red[i] >> shift), static_cast<uint8_t>(green[i] >> shift),
                              static_cast<uint8_t>(blue[i] >> shift));
    } else {
        g.NewDib(w, h, static_cast<uint8_t>(bps),
                 bps == 1   ? "Black and white"
                 : bps == 4 ? "16 shades of gray"
                            : "256 shades of gray");
        g.SetGreyPalette();
        if (l.Photometric == PHOTOMETRIC_MINISWHITE) {
            const int n = 1 << bps;
            for (int i = 0; i < n; ++i) {
                const auto v = static_cast<uint8_t>(255 - i * 255 / (n - 1));
                g.SetPaletteEntry(i, v, v, v);
            }
        }
    }
    g.Dib.UpdateColorTable();
}

// Scanlines straight into the picture's rows; RGB samples reordered to BGR.
void ReadScanlines(TIFF* t, const Source& src, const TTiffLayout& l, TTiffGraphic& g) {
    const tmsize_t lineSize = TIFFScanlineSize(t);
    if (lineSize <= 0) Fail(src, "TIFFScanlineSize");
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    const size_t copyBytes = std::min<size_t>(line.size(), static_cast<size_t>(g.Dib.RowSize));
    const auto w = static_cast<int32_t>(l.Width), h = static_cast<int32_t>(l.Height);
    for (int32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, line.data(), static_cast<uint32_t>(y), 0) < 0) Fail(src, "TIFFReadScanline");
        uint8_t* out = g.TopRow(y);
        if (!l.Rgb) {
            std::memcpy(out, line.data(), copyBytes);
            continue;
        }
        const uint8_t* in = line.data();
        for (int32_t x = 0; x < w; ++x, in += l.Spp, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
}

}  // namespace

void TTiffGraphic::Read(TStream& stream, const TImportHooks&) {
    Source src;
    src.data = stream.Rest();
    const TiffPtr tif = OpenTiff(src);
    TIFF* t = tif.get();
    const TTiffLayout l = ReadLayout(t);
    GateOrientedSize<ETiffError>("TIFF", l.Width, l.Height, l.ByScanline ? static_cast<unsigned>(l.Depth) : 24u,
                                 l.Orientation);
    if (!EncodableIn(t, src.data.size(), l.Compression, l.Photometric, l.Width, l.Height, l.Bps, l.Spp))
        throw ETiffError(PictureDataRefusal("TIFF", l.Width, l.Height, src.data.size()));
    if (l.ByScanline) {
        MakeScanlinePicture(t, src, l, *this);
        ReadScanlines(t, src, l, *this);
    } else {
        ReadFullColour(t, src, l, *this);
    }
    ApplyOrientation(*this, l.Orientation);
    stream.Seek(stream.Size());
}

}  // namespace velorin
