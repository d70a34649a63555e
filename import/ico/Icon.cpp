// Windows icon reader (ico): the directory, bitmap entries (colour image plus
// AND mask, 1 to 32 bits) and PNG-compressed entries. The largest, deepest
// entry becomes the picture; it draws itself with its mask or alpha over
// whatever the target holds.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/png/PngChunks.h"

namespace velorin {
namespace {

constexpr const char* kInvalid = "Icon image is not valid";
// Deflate cannot shrink data by more than about 1:1032.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kPngChunkLimit = 8u << 20;

[[noreturn]] void Invalid() { throw EInvalidGraphic(kInvalid); }

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t DWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t BigDWord(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// What an entry's own header says, before anything is decoded.
struct TEntryInfo {
    std::span<const uint8_t> Data;
    bool Png = false;
    uint32_t Width = 0, Height = 0, Bits = 0;
};

// One decoded entry: top-down BGRA pixels and, for bitmap entries without
// alpha, the AND mask (1 = the target shows through). Colours under a set
// mask bit are not drawn: a picture has no screen to invert.
struct TIconImage {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Bgra;
    std::vector<uint8_t> Mask;  // one byte per pixel; empty when Alpha
    bool Alpha = false;
};

// Rows are padded to whole 32-bit words: width 5 at 1 bit takes 4 bytes, width 10 at 24 bits takes
// 32.
size_t BmpStride(uint64_t width, uint32_t bits) { return static_cast<size_t>((width * bits + 31) / 32 * 4); }

std::optional<TEntryInfo> Probe(std::span<const uint8_t> data) {
    TEntryInfo e{data};
    // 33 bytes reach the end of IHDR (8 of signature, 8 of length and type, 13 of data, 4 of CRC),
    // where width, height, depth and colour type are read.
    if (data.size() >= 33 && std::memcmp(data.data(), kPngSignature, 8) == 0) {
        if (std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::nullopt;
        e.Png = true;
        e.Width = BigDWord(data.data() + 16);
        e.Height = BigDWord(data.data() + 20);
        const uint8_t depth = data[24], colourType = data[25];
        // Colour types 2, 4 and 6 carry 3, 2 and 4 samples, grey and palette one, so an 8-bit RGBA
        // entry ranks as 32 bits.
        const uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
        e.Bits = depth * channels;
    } else {
        if (data.size() < 40) return std::nullopt;
        const uint32_t headerSize = DWord(data.data());
        const int32_t width = static_cast<int32_t>(DWord(data.data() + 4));
        const int32_t height = static_cast<int32_t>(DWord(data.data() + 8));
        // The stated height covers colour image and AND mask stacked, so it is halved: 64 by 128
        // in the header is a 64 by 64 entry; negative sizes are refused.
        if (headerSize < 40 || headerSize > data.size() || width <= 0 || height < 2) return std::nullopt;
        e.Width = static_cast<uint32_t>(width);
        e.Height = static_cast<uint32_t>(height / 2);
        e.Bits = Word(data.data() + 14);
    }
    if (e.Width == 0 || e.Height == 0 || static_cast<uint64_t>(e.Width) * e.Height > MaxPicturePixels)
        return std::nullopt;
    return e;
}

// Bitmap entry ----------------------------------------------------------------

struct TField {
    uint32_t Mask = 0;
    int Shift = 0, Bits = 0;
    // Splits a mask into its lowest set bit and the run of set bits above it: 0x03E0 gives Shift
    // 5, Bits 5; a zero mask leaves Bits 0, so Get returns 0.
    explicit TField(uint32_t mask = 0) : Mask(mask) {
        if (!mask) return;
        while (!((mask >> Shift) & 1)) ++Shift;
        while (Shift + Bits < 32 && ((mask >> (Shift + Bits)) & 1)) ++Bits;
    }
    uint8_t Get(uint32_t v) const {
        if (!Bits) return 0;
        const uint32_t c = (v & Mask) >> Shift;
        // Fields of 8 bits or more keep their top 8 bits; narrower ones are scaled to 0..255, so a
        // 5-bit 31 gives 255 and 16 gives 16 * 255 / 31 = 131.
        return Bits >= 8 ? static_cast<uint8_t>(c >> (Bits - 8)) : static_cast<uint8_t>(c * 255 / ((1u << Bits) - 1));
    }
};

// Accepts one plane, depths 1 to 32, uncompressed or with bit fields at 16 and 32 bits; anything
// else is refused before any pixel is read.
void DecodeBmp(const TEntryInfo& e, TIconImage& out) {
    const uint8_t* d = e.Data.data();
    const uint32_t headerSize = DWord(d);
    const uint16_t planes = Word(d + 12), bits = Word(d + 14);
    const uint32_t compression = DWord(d + 16), clrUsed = DWord(d + 32);
    if (planes != 1) Invalid();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) Invalid();
    const bool bitfields = compression == BI_BITFIELDS;
    if (compression != BI_RGB && !(bitfields && (bits == 16 || bits == 32))) Invalid();

    size_t pos = headerSize;
    // Defaults without bit fields: 5-5-5 at 16 bits, the low three bytes at 32 bits.
    TField red(0x7C00), green(0x03E0), blue(0x001F);
    if (bits == 32) red = TField(0xFF0000), green = TField(0xFF00), blue = TField(0xFF);
    if (bitfields) {
        // The masks follow a plain 40-byte header and sit inside the longer ones.
        if (e.Data.size() < 52) Invalid();
        red = TField(DWord(d + 40)), green = TField(DWord(d + 44)), blue = TField(DWord(d + 48));
        if (headerSize == 40) pos += 12;
    }
    std::vector<TRGBQuad> palette;
    if (bits <= 8) {
        // Zero means the full 2^bits table; the palette always has 2^bits entries so every index
        // stays inside it, while pos skips all stored colours: a 4-bit entry claiming 100 copies
        // 16 and skips 400 bytes.
        const uint32_t colours = clrUsed ? clrUsed : (1u << bits);
        if (colours > 256) Invalid();
        if (e.Data.size() - pos < colours * 4ull) Invalid();
        palette.resize(1u << bits);  // indexes past the table stay black
        std::memcpy(palette.data(), d + pos, std::min<size_t>(colours, palette.size()) * 4);
        pos += colours * 4ull;
    }
    const size_t w = e.Width, h = e.Height;
    const size_t stride = BmpStride(w, bits), maskStride = BmpStride(w, 1);
    // Dividing rather than multiplying keeps stride * h from overflowing; the colour rows must all
    // be present, the mask only if it is needed below.
    if (pos > e.Data.size() || (e.Data.size() - pos) / stride < h) Invalid();
    const uint8_t* xorBits = d + pos;
    const size_t maskPos = pos + stride * h;
    const bool haveMask = (e.Data.size() - maskPos) / maskStride >= h;

    out.Width = static_cast<int32_t>(w);
    out.Height = static_cast<int32_t>(h);
    out.Bgra.assign(w * h * 4, 0);
    bool anyAlpha = false;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = xorBits + (h - 1 - y) * stride;  // stored bottom-up
        uint8_t* dst = out.Bgra.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x, dst += 4) {
            switch (bits) {
                case 1:
                case 4:
                case 8: {
                    const size_t bit = x * bits;
                    // Indexes are packed from the high bit: at 4 bits, pixel 3 is bit 12, the low
                    // nibble of byte 1.
                    const unsigned index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    const TRGBQuad& q = palette[index];
                    dst[0] = q.rgbBlue, dst[1] = q.rgbGreen, dst[2] = q.rgbRed;
                    break;
                }
                case 16: {
                    const uint32_t v = Word(src + 2 * x);
                    dst[0] = blue.Get(v), dst[1] = green.Get(v), dst[2] = red.Get(v);
                    break;
                }
                case 24: std::memcpy(dst, src + 3 * x, 3); break;
                case 32: {
                    const uint32_t v = DWord(src + 4 * x);
                    dst[0] = blue.Get(v), dst[1] = green.Get(v), dst[2] = red.Get(v);
                    // With bit fields a 32-bit entry takes no alpha, leaving it zero and sending
                    // the entry to the mask.
                    if (!bitfields) {
                        dst[3] = src[4 * x + 3];
                        anyAlpha = anyAlpha || dst[3] != 0;
                    }
                    break;
                }
            }
        }
    }
    // A 32-bit entry with any alpha at all is drawn by its alpha; an entry
    // whose alpha is all zero falls back to the mask like the older depths.
    if (anyAlpha) {
        out.Alpha = true;
        return;
    }
    if (!haveMask) Invalid();
    // Mask rows are 1 bit per pixel, high bit first and bottom-up like the colours.
    out.Mask.assign(w * h, 0);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = d + maskPos + (h - 1 - y) * maskStride;
        for (size_t x = 0; x < w; ++x) out.Mask[y * w + x] = (src[x / 8] >> (7 - x % 8)) & 1;
    }
}

// PNG entry -------------------------------------------------------------------

struct TPngInput {
    const uint8_t* Data;
    size_t Left;
};

// Feeds libpng from the entry's bytes; running out calls png_error, which reaches PngError and
// jumps back to ReadPng's setjmp.
void PngRead(png_structp png, png_bytep out, size_t count) {
    auto* in = static_cast<TPngInput*>(png_get_io_ptr(png));
    if (count > in->Left) png_error(png, "PNG data ends early");
    std::memcpy(out, in->Data, count);
    in->Data += count;
    in->Left -= count;
}
// Never returns: it longjmps to the setjmp in ReadPng, which then returns false.
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

struct TPngRead {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    // Frees both libpng structures when ReadPng returns by any path, including the return after a
    // longjmp, since r is built before setjmp.
    ~TPngRead() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

// Returns false on any libpng error; no C++ exception crosses libpng, every
// object with a destructor exists before setjmp.
bool ReadPng(const TEntryInfo& e, TIconImage& out, std::vector<png_bytep>& rows) {
    // The row pointer vector belongs to the caller, so no object with a destructor is created here
    // after setjmp.
    TPngRead r;
    TPngInput input{e.Data.data(), e.Data.size()};
    r.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!r.Png) return false;
    r.Info = png_create_info_struct(r.Png);
    if (!r.Info) return false;
    if (setjmp(png_jmpbuf(r.Png))) return false;
    png_set_read_fn(r.Png, &input, PngRead);
    png_set_user_limits(r.Png, 1u << 16, 1u << 16);
    png_set_chunk_malloc_max(r.Png, kPngChunkLimit);
    SkipUnusedPngChunks(r.Png);
    png_read_info(r.Png, r.Info);
    const png_uint_32 w = png_get_image_width(r.Png, r.Info), h = png_get_image_height(r.Png, r.Info);
    const uint64_t rawBytes = static_cast<uint64_t>(w) * h * 4;
    // Besides matching the IHDR Probe read, the 4-byte-per-pixel size must be reachable by
    // inflation: a 1000-byte entry allows (1000 + 1024) * 1032 = 2,088,768 bytes, refusing 1024 by
    // 1024 (4,194,304).
    if (w != e.Width || h != e.Height || rawBytes > (e.Data.size() + 1024) * kMaxInflateRatio) return false;

    const int colourType = png_get_color_type(r.Png, r.Info);
    // These transforms bring every colour type to 8-bit BGR plus a fourth byte: palettes, low
    // depths and tRNS are expanded, 16-bit samples cut to 8 bits and grey copied into three
    // channels.
    png_set_expand(r.Png);
    png_set_strip_16(r.Png);
    png_set_gray_to_rgb(r.Png);
    png_set_bgr(r.Png);
    // An opaque filler byte is added only when there is neither an alpha channel nor tRNS, which
    // png_set_expand turns into alpha.
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.Png, r.Info, PNG_INFO_tRNS))
        png_set_filler(r.Png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(r.Png);
    png_read_update_info(r.Png, r.Info);
    if (png_get_rowbytes(r.Png, r.Info) != static_cast<size_t>(w) * 4) return false;

    out.Width = static_cast<int32_t>(w);
    out.Height = static_cast<int32_t>(h);
    out.Bgra.assign(static_cast<size_t>(w) * h * 4, 0);
    rows.resize(h);
    for (size_t y = 0; y < h; ++y) rows[y] = out.Bgra.data() + y * w * 4;
    png_read_image(r.Png, rows.data());
    png_read_end(r.Png, nullptr);
    out.Alpha = true;
    return true;
}

void DecodePng(const TEntryInfo& e, TIconImage& out) {
    std::vector<png_bytep> rows;
    if (!ReadPng(e, out, rows)) Invalid();
}

// Icons and cursors as a graphic: its size is the chosen entry's, and drawing blends its BGRA
// pixels into the caller's 24-bit bitmap.
class TIcon final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return image_.Width; }
    int32_t Height() const override { return image_.Height; }
    void LoadFromStream(TStream& stream) override;
    void DrawInto(TFastDIB& target) const override;

private:
    TIconImage image_;
};

void TIcon::LoadFromStream(TStream& stream) {
    const std::span<const uint8_t> file = stream.Rest();
    if (file.size() < 6) Invalid();
    const uint16_t reserved = Word(file.data()), type = Word(file.data() + 2), count = Word(file.data() + 4);
    // Cursors share the layout; their hot spot sits where icons keep planes and depth.
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) Invalid();
    // Each directory entry is 16 bytes, with the entry's byte size at offset 8 and its file offset
    // at 12.
    if (file.size() < 6 + 16ull * count) Invalid();

    std::optional<TEntryInfo> best;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* dir = file.data() + 6 + 16 * i;
        const uint32_t size = DWord(dir + 8), offset = DWord(dir + 12);
        // Entries pointing outside the file, or whose header Probe refuses, are skipped rather
        // than failing the load.
        if (offset >= file.size() || size > file.size() - offset) continue;
        const std::optional<TEntryInfo> e = Probe(file.subspan(offset, size));
        if (!e) continue;
        const uint64_t area = static_cast<uint64_t>(e->Width) * e->Height;
        const uint64_t bestArea = best ? static_cast<uint64_t>(best->Width) * best->Height : 0;
        // The largest area wins, more bits break a tie, and the first of equal entries stays:
        // 48x48 at 8 bits beats 32x32 at 32 bits.
        if (!best || area > bestArea || (area == bestArea && e->Bits > best->Bits)) best = e;
    }
    if (!best) Invalid();
    TIconImage image;
    // Only the chosen entry is decoded, so its failure fails the load even if another entry would
    // decode; image_ is replaced only after success.
    if (best->Png) DecodePng(*best, image);
    else DecodeBmp(*best, image);
    image_ = std::move(image);
}

void TIcon::DrawInto(TFastDIB& target) const {
    // Draws only into 24-bit targets with pixels, clipped to the top-left overlap of both sizes,
    // reversing rows as the target is bottom-up.
    if (target.BitCount() != 24 || !target.PixelData) return;
    const int32_t w = std::min(image_.Width, target.Width());
    const int32_t h = std::min(image_.Height, target.Height());
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = target.RowTable[static_cast<size_t>(target.Height() - 1 - y)];
        const uint8_t* src = image_.Bgra.data() + static_cast<size_t>(y) * image_.Width * 4;
        for (int32_t x = 0; x < w; ++x, dst += 3, src += 4) {
            if (image_.Alpha) {
                const unsigned a = src[3];
                // Blends with rounding: colour 200 at alpha 128 over black gives (25600 + 127) /
                // 255 = 100.
                for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + dst[c] * (255 - a) + 127) / 255);
            } else if (!image_.Mask[static_cast<size_t>(y) * image_.Width + x]) {
                std::memcpy(dst, src, 3);
            }
        }
    }
}

}  // namespace

const TGraphicClass TIcon::Class{"TIcon", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TIcon); }};
const TGraphicClass& IconClass() { return TIcon::Class; }

}  // namespace velorin
