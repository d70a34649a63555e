// SPDX-License-Identifier: GPL-2.0-or-later
// Windows icon reader (ico): the directory, bitmap entries (colour image plus
// AND mask, 1 to 32 bits) and PNG-compressed entries. The largest, deepest
// entry becomes the picture; it draws itself with its mask or alpha over
// whatever the target holds.
#include "import/ico/IconGraphic.h"

#include <cstring>
#include <optional>
#include <vector>

#include "imaging/ColorMath.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/BmpPixels.h"
#include "import/common/Bytes.h"
#include "import/common/PngReader.h"

namespace velorin {
namespace {

// Every refusal raised through Invalid carries this one text, whichever check failed.
constexpr const char* kInvalid = "Icon image is not valid";

[[noreturn]] void Invalid() { throw EInvalidGraphic(kInvalid); }

// Decoded entries are held as 32-bit pixels plus a byte of mask each.
constexpr unsigned kHeldBits = 40;

// An entry whose bytes open with this signature is read as PNG; any other entry is read as a
// bitmap header.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// What an entry's own header says, before anything is decoded.
struct TEntryInfo {
    // The entry's bytes as the directory places them; Read has already checked that they lie
    // inside the file.
    std::span<const uint8_t> Data;
    bool Png = false;
    // For PNG entries, Bits is the sample depth times the channel count; for bitmaps, it is the
    // header's bit count. Read uses it only to break ties between entries of equal area.
    uint32_t Width = 0, Height = 0, Bits = 0;
};

// Reads only the entry's header. An entry that cannot be used yields nullopt, so Read skips it
// instead of refusing the whole file.
std::optional<TEntryInfo> Probe(std::span<const uint8_t> data) {
    TEntryInfo e{data};
    // 33 bytes cover the 8-byte signature, the chunk length and type (8), the 13 IHDR data bytes
    // and the CRC (4).
    if (data.size() >= 33 && std::memcmp(data.data(), kPngSignature, 8) == 0) {
        if (std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::nullopt;
        e.Png = true;
        e.Width = LoadBE32(data.data() + 16);
        e.Height = LoadBE32(data.data() + 20);
        const uint8_t depth = data[24], colourType = data[25];
        // Colour type 2 has 3 channels, 4 has 2 and 6 has 4; grey and palette types have 1. For
        // example, depth 8 with type 6 gives 32 bits.
        const uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
        e.Bits = depth * channels;
    } else {
        if (data.size() < 40) return std::nullopt;
        const uint32_t headerSize = LoadLE32(data.data());
        const int32_t width = static_cast<int32_t>(LoadLE32(data.data() + 4));
        const int32_t height = static_cast<int32_t>(LoadLE32(data.data() + 8));
        // The stored height covers the colour image and the AND mask together, so it must be at
        // least 2. A header saying 32 by 64 describes a 32 by 32 entry.
        if (headerSize < 40 || headerSize > data.size() || width <= 0 || height < 2) return std::nullopt;
        e.Width = static_cast<uint32_t>(width);
        e.Height = static_cast<uint32_t>(height / 2);
        e.Bits = LoadLE16(data.data() + 14);
    }
    // The size is judged as it will be held after decoding, not by the entry's own depth.
    if (!PictureSizeRefusal("Icon", e.Width, e.Height, kHeldBits).empty()) return std::nullopt;
    return e;
}

// Bitmap entry ----------------------------------------------------------------

void DecodeBmp(const TEntryInfo& e, TIconImage& out) {
    // Probe has already ensured at least 40 bytes and a header size that fits inside the entry.
    const uint8_t* d = e.Data.data();
    const uint32_t headerSize = LoadLE32(d);
    const uint16_t planes = LoadLE16(d + 12), bits = LoadLE16(d + 14);
    const uint32_t compression = LoadLE32(d + 16), clrUsed = LoadLE32(d + 32);
    if (planes != 1) Invalid();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) Invalid();
    const bool bitfields = compression == BI_BITFIELDS;
    // Only uncompressed entries are read, plus bitfield masks at 16 or 32 bits.
    if (compression != BI_RGB && !(bitfields && (bits == 16 || bits == 32))) Invalid();

    size_t pos = headerSize;
    TBmpMasks masks = TBmpMasks::Default(bits);
    if (bitfields) {
        // The masks follow a plain 40-byte header and sit inside the longer ones.
        if (e.Data.size() < 52) Invalid();
        if (!masks.Set(LoadLE32(d + 40), LoadLE32(d + 44), LoadLE32(d + 48), bits)) Invalid();
        // With a 40-byte header the three masks sit between the header and the pixels, so the
        // pixels start 12 bytes later. Longer headers already contain them.
        if (headerSize == 40) pos += 12;
    }
    std::vector<TRGBQuad> palette;
    if (bits <= 8) {
        // A zero clrUsed means a full table, so 8 bits gives 256 colours.
        const uint32_t colours = clrUsed ? clrUsed : (1u << bits);
        if (colours > 256) Invalid();
        if (e.Data.size() - pos < colours * 4ull) Invalid();
        // Keeping 256 entries means any index a pixel byte can hold stays inside the table.
        palette.resize(256);  // indexes past the table stay black
        std::memcpy(palette.data(), d + pos, std::min<size_t>(colours, palette.size()) * 4);
        pos += colours * 4ull;
    }
    const size_t w = e.Width, h = e.Height;
    const size_t stride = BmpRowBytes(w, bits), maskStride = BmpRowBytes(w, 1);
    // Dividing instead of multiplying stride by h keeps a huge claimed height from overflowing the
    // check.
    if (pos > e.Data.size() || (e.Data.size() - pos) / stride < h) Invalid();
    const uint8_t* xorBits = d + pos;
    const size_t maskPos = pos + stride * h;
    // The mask may be absent here; it is required only if the entry turns out to have no alpha.
    const bool haveMask = (e.Data.size() - maskPos) / maskStride >= h;

    out.Width = static_cast<int32_t>(w);
    out.Height = static_cast<int32_t>(h);
    out.Bgra.assign(w * h * 4, 0);
    bool anyAlpha = false;
    for (size_t y = 0; y < h; ++y) {
        // Bitmap rows are stored bottom-up; output row y comes from stored row h - 1 - y.
        const uint8_t* src = xorBits + (h - 1 - y) * stride;  // stored bottom-up
        uint8_t* dst = out.Bgra.data() + y * w * 4;
        DecodeBmpRow(src, static_cast<int32_t>(w), bits, masks, palette.data(), dst, 4);
        // Only plain 32-bit entries keep their fourth byte as alpha. Bitfield entries go through
        // their masks alone.
        if (bits == 32 && !bitfields)
            for (size_t x = 0; x < w; ++x) {
                dst[4 * x + 3] = src[4 * x + 3];
                anyAlpha = anyAlpha || src[4 * x + 3] != 0;
            }
    }
    // A 32-bit entry with any alpha at all is drawn by its alpha; an entry
    // whose alpha is all zero falls back to the mask like the older depths.
    if (anyAlpha) {
        out.Alpha = true;
        return;
    }
    // An entry with no usable alpha must carry its full mask.
    if (!haveMask) Invalid();
    out.Mask.assign(w * h, 0);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = d + maskPos + (h - 1 - y) * maskStride;
        // Bit 7 of each byte is the leftmost pixel. For x = 9 the bit comes from byte 1, shifted
        // right by 6.
        for (size_t x = 0; x < w; ++x) out.Mask[y * w + x] = (src[x / 8] >> (7 - x % 8)) & 1;
    }
}

// PNG entry -------------------------------------------------------------------

// Whole BGRA rows from any PNG; a library error makes the icon invalid.
void DecodePngRows(TPngReader& r, const TEntryInfo& e, TIconImage& out) {
    png_structp png = r.Png();
    png_infop info = r.Info();
    r.ReadInfo<EInvalidGraphic>("Icon");
    const png_uint_32 w = r.Width(), h = r.Height();
    // Probe's size check relied on the IHDR values, so the decoded size must match them.
    if (w != e.Width || h != e.Height) Invalid();

    const int colourType = png_get_color_type(png, info);
    // These transforms bring every colour type and depth to 8-bit BGR. Palette and tRNS
    // transparency are expanded to an alpha byte.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below assume exactly w * 4 bytes per row; any other layout is refused.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) Invalid();

    out.Width = static_cast<int32_t>(w);
    out.Height = static_cast<int32_t>(h);
    out.Bgra.assign(static_cast<size_t>(w) * h * 4, 0);
    // The row pointers point straight into out.Bgra. With interlace handling, png_read_image fills
    // every pass into them.
    r.Rows.resize(h);
    for (size_t y = 0; y < h; ++y) r.Rows[y] = out.Bgra.data() + y * w * 4;
    png_read_image(png, r.Rows.data());
    png_read_end(png, nullptr);
    // PNG entries are always drawn by alpha, and their Mask stays empty.
    out.Alpha = true;
}

void DecodePng(const TEntryInfo& e, TIconImage& out) {
    TPngReader reader(e.Data, nullptr);
    try {
        reader.Run<EInvalidGraphic>([&] { DecodePngRows(reader, e, out); });
    } catch (const EInvalidGraphic&) {
        // Every failure, whether from libpng or from a size check, becomes the one generic
        // refusal.
        Invalid();  // libpng's text and the size refusals alike
    }
}

}  // namespace

void TIcon::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> file = stream.Rest();
    if (file.size() < 6) Invalid();
    const uint16_t reserved = LoadLE16(file.data()), type = LoadLE16(file.data() + 2),
                   count = LoadLE16(file.data() + 4);
    // Cursors share the layout; their hot spot sits where icons keep planes and depth.
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) Invalid();
    // Each directory entry takes 16 bytes after the 6-byte header, so 3 entries need 54 bytes.
    if (file.size() < 6 + 16ull * count) Invalid();

    std::optional<TEntryInfo> best;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* dir = file.data() + 6 + 16 * i;
        const uint32_t size = LoadLE32(dir + 8), offset = LoadLE32(dir + 12);
        // Comparing size with the bytes left after offset avoids overflowing offset + size.
        if (offset >= file.size() || size > file.size() - offset) continue;
        const std::optional<TEntryInfo> e = Probe(file.subspan(offset, size));
        if (!e) continue;
        const uint64_t area = static_cast<uint64_t>(e->Width) * e->Height;
        const uint64_t bestArea = best ? static_cast<uint64_t>(best->Width) * best->Height : 0;
        // The larger area wins; at equal area the greater depth wins; on a full tie the first
        // entry stays. A 48 by 48 entry at 8 bits beats a 32 by 32 entry at 32 bits.
        if (!best || area > bestArea || (area == bestArea && e->Bits > best->Bits)) best = e;
    }
    if (!best) Invalid();
    TIconImage image;
    if (best->Png)
        DecodePng(*best, image);
    else
        DecodeBmp(*best, image);
    // image_ is replaced only after a decode succeeds, so a throw leaves the earlier picture in
    // place.
    image_ = std::move(image);
}

void TIcon::DrawInto(TFastDIB& target) const {
    // Only 24-bit targets with pixels are drawn into, and only the overlap of the two sizes is
    // touched.
    if (target.BitCount() != 24 || !target.PixelData) return;
    const int32_t w = std::min(image_.Width, target.Width());
    const int32_t h = std::min(image_.Height, target.Height());
    for (int32_t y = 0; y < h; ++y) {
        // Target rows are indexed bottom-up, so icon row y lands on target row Height() - 1 - y.
        uint8_t* dst = target.RowTable[static_cast<size_t>(target.Height() - 1 - y)];
        const uint8_t* src = image_.Bgra.data() + static_cast<size_t>(y) * image_.Width * 4;
        for (int32_t x = 0; x < w; ++x, dst += 3, src += 4) {
            if (image_.Alpha) {
                const unsigned a = src[3];
                for (int c = 0; c < 3; ++c) dst[c] = BlendOver(src[c], a, dst[c]);
            } else if (!image_.Mask[static_cast<size_t>(y) * image_.Width + x]) {
                std::memcpy(dst, src, 3);
            }
        }
    }
}

const TGraphicClass TIcon::Class{"TIcon", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TIcon); }};
const TGraphicClass& IconClass() { return TIcon::Class; }

}  // namespace velorin
