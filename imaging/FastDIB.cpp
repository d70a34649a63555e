// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FastDIB.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/DrawContext.h"
#include "imaging/Exception.h"
#include "imaging/FormatStr.h"

namespace velorin {

namespace {

// One deleter serves both the posix_memalign and the calloc allocations, which std::free can both
// release.
void FreePixels(void* p) { std::free(p); }

// 0x1F gives 5, 0x3F gives 6 and 0 gives 0; a field that does not start at bit 0, such as 0x3E,
// also gives 0, so callers shift each mask down before asking.
uint8_t FieldWidth(uint32_t mask) {
    // n where mask == 2^n - 1, else 0.
    for (uint8_t n = 0; n <= 32; ++n) {
        const uint64_t full = (n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1);
        if (mask == full) return n;
    }
    return 0;
}

// The bitfield masks live in the first colour entries as raw 32-bit values; memcpy reads the four
// bytes in host byte order without punning through the struct.
uint32_t ReadMask(const TRGBQuad& q) {
    uint32_t v;
    std::memcpy(&v, &q, 4);
    return v;
}

void WriteMask(TRGBQuad& q, uint32_t v) { std::memcpy(&q, &v, 4); }

// Channel shifts of a broken field layout can reach 32 or more; they give 0
// instead of undefined behaviour.
inline uint32_t Shr(uint32_t v, unsigned s) { return s < 32 ? v >> s : 0; }
inline uint32_t Shl(uint32_t v, unsigned s) { return s < 32 ? v << s : 0; }

// 2^n - 1, all 32 bits set from n = 32 on.
inline uint32_t LowBits(unsigned n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

// 2 << 20 is 2 MiB, the alignment and the size from which a buffer is placed on huge pages.
constexpr size_t kHugePage = size_t{2} << 20;

// Large pictures are aligned to huge pages and marked for them: the first touch
// of a picture's memory then costs a few page faults instead of one per 4 KB,
// which dominates decoding a photo on some machines.
std::unique_ptr<uint8_t[], void (*)(void*)> AllocatePixels(uint64_t bytes) {
    // posix_memalign does not zero its memory, so memset gives the same all-zero start calloc
    // gives; madvise is only a hint and its result is not checked. A failed allocation returns an
    // empty pointer, which SetSizeEx reports.
    if (bytes >= kHugePage) {
        void* p = nullptr;
        if (posix_memalign(&p, kHugePage, static_cast<size_t>(bytes)) != 0) p = nullptr;
        if (p) {
            madvise(p, static_cast<size_t>(bytes), MADV_HUGEPAGE);
            std::memset(p, 0, static_cast<size_t>(bytes));
        }
        return {static_cast<uint8_t*>(p), FreePixels};
    }
    // A zero-byte picture still asks for one byte, so that a null result always means the
    // allocation failed.
    return {static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)), FreePixels};
}

}  // namespace

// Palette points at Info's own colour entries, so masks and palette written through it become part
// of the header.
TFastDIB::TFastDIB() : SectionHandle(nullptr, FreePixels) {
    Info.bmiHeader.biSize = 40;
    Info.bmiHeader.biPlanes = 1;
    Palette = Info.bmiColors;
}

TFastDIB::~TFastDIB() {
    // Drawing context first, then the bitmap, the font and the row table.
    DeviceContext.reset();
    SectionHandle.reset();
    FontHandle.reset();
    RowTable.clear();
}

void TFastDIB::SetSize(int32_t width, int32_t height, uint8_t bitCount) { SetSizeEx(width, height, bitCount, 0, 0, 0); }

// All-zero channel widths select BI_RGB with the default layout (5-5-5 for 16 bits, 8-8-8 for 32);
// any nonzero width means BI_BITFIELDS with exactly those widths.
void TFastDIB::SetSizeEx(int32_t width, int32_t height, uint8_t bitCount, uint8_t r, uint8_t g, uint8_t b) {
    uint32_t compression = BI_BITFIELDS;
    if (r == 0 && g == 0 && b == 0) {
        compression = BI_RGB;
        if (bitCount == 16) r = g = b = 5;
        if (bitCount == 32) r = g = b = 8;
    }
    // Fields are packed from bit 0 up as blue, green, red: widths 5-6-5 give blue 0x001F, green
    // LowBits(11) & ~blue = 0x07E0 and red LowBits(16) & ~0x07FF = 0xF800.
    if (bitCount == 16 || bitCount == 32) {
        const uint32_t blue = LowBits(b);
        const uint32_t green = LowBits(b + g) & ~blue;
        const uint32_t red = LowBits(r + g + b) & ~(blue | green);
        WriteMask(Palette[0], red);
        WriteMask(Palette[1], green);
        WriteMask(Palette[2], blue);
    }

    TBitmapInfoHeader& h = Info.bmiHeader;
    // An existing buffer of the same size and layout is kept with its pixels; only the compression
    // field is updated.
    if (SectionHandle && h.biWidth == width && h.biHeight == height && h.biBitCount == bitCount && RedBits == r &&
        GreenBits == g && BlueBits == b) {
        // Same layout; only the way the header names it may differ.
        h.biCompression = compression;
        return;
    }

    // Everything is computed, checked and allocated before anything changes,
    // so that a refused size leaves the buffer exactly as it was.
    if (width < 0) throw EOutOfMemory(Format("Out of memory: invalid picture width %d", {width}));
    // A negative height means top-down rows. Rows round up to whole 32-bit words: width 10 at 24
    // bits is 240 bits, (240 + 31) & ~31 = 256 bits, 32 bytes per row.
    const int64_t rowCount = height < 0 ? -static_cast<int64_t>(height) : height;
    const int64_t w = width;
    const int64_t rowSize = ((static_cast<int64_t>(bitCount) * w + 31) & ~int64_t{31}) / 8;
    const uint64_t imageBytes = static_cast<uint64_t>(rowSize) * static_cast<uint64_t>(rowCount);
    // The row table counts too: a zero-width picture of 2^31 rows has no
    // pixels but would need 16 GiB of row addresses.
    if (imageBytes > MaxImageBytes || static_cast<uint64_t>(rowCount) > MaxImageBytes / sizeof(uint8_t*))
        throw EOutOfMemory(Format("Out of memory: a %d x %d picture of %d bits exceeds the %u-byte buffer limit",
                                  {width, height, int(bitCount), MaxImageBytes}));
    std::unique_ptr<uint8_t[], void (*)(void*)> memory = AllocatePixels(imageBytes);
    if (!memory)
        throw EOutOfMemory(
            Format("Out of memory: cannot allocate %u bytes for a %d x %d picture", {imageBytes, width, height}));
    std::vector<uint8_t*> rows;
    std::unique_ptr<TDrawContext> context;
    // A bad_alloc from the row table or the drawing context is turned into EOutOfMemory, so
    // callers only see velorin exceptions.
    try {
        rows.resize(static_cast<size_t>(rowCount));
        context = std::make_unique<TDrawContext>(*this);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(
            Format("Out of memory: cannot allocate the row table of a %d x %d picture", {width, height}));
    }
    // Row i starts i * rowSize bytes into the memory, so the table is in memory order, not picture
    // order.
    for (int64_t i = 0; i < rowCount; ++i) rows[static_cast<size_t>(i)] = memory.get() + i * rowSize;

    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = bitCount;
    h.biCompression = compression;
    RowCount = static_cast<int32_t>(rowCount);
    RedBits = r;
    GreenBits = g;
    BlueBits = b;
    BlueLoss = static_cast<uint8_t>(8 - b);
    GreenLoss = static_cast<uint8_t>(8 - g);
    GreenShift = b;
    RedLoss = static_cast<uint8_t>(8 - r);
    RedShift = static_cast<uint8_t>(b + g);
    RowSize = static_cast<int32_t>(rowSize);
    h.biSizeImage = static_cast<uint32_t>(imageBytes);
    int64_t used;
    if (bitCount == 0)
        used = 0;
    else if (bitCount < 8)
        used = w / (8 / bitCount);
    else if (bitCount == 8)
        used = w;
    else
        used = (bitCount / 8) * w;
    RowPadding = static_cast<int32_t>(rowSize - used);

    // Drawing context first, then the bitmap and the font.
    DeviceContext.reset();
    SectionHandle.reset();
    FontHandle.reset();

    SectionHandle = std::move(memory);
    PixelData = SectionHandle.get();
    MemoryBytes = imageBytes;
    // ColorTable is the copy GetPixel and BitBlt read; it is refreshed from Palette here and later
    // by UpdateColorTable.
    std::memcpy(ColorTable, Palette, sizeof(ColorTable));
    DeviceContext = std::move(context);
    RowTable = std::move(rows);
}

void TFastDIB::SetSizeFromInfo(const TBitmapInfo& info) {
    // Copied first because SetSizeEx writes masks through Palette, which would change Info while
    // it is still being read.
    const TBitmapInfo block = info;  // may be our own Info
    uint8_t r = 0, g = 0, b = 0;
    const auto& h = block.bmiHeader;
    // Widths are recovered by shifting each mask down past the fields below it: 0x001F gives b =
    // 5, 0x07E0 >> 5 gives g = 6, 0xF800 >> 11 gives r = 5. Masks that do not fit give 0 widths,
    // and all zero falls back to BI_RGB defaults.
    if ((h.biBitCount == 16 || h.biBitCount == 32) && h.biCompression == BI_BITFIELDS) {
        const uint32_t redMask = ReadMask(block.bmiColors[0]);
        const uint32_t greenMask = ReadMask(block.bmiColors[1]);
        const uint32_t blueMask = ReadMask(block.bmiColors[2]);
        b = FieldWidth(blueMask);
        g = b >= 32 ? 0 : FieldWidth(greenMask >> b);
        r = (b + g) >= 32 ? 0 : FieldWidth(redMask >> (b + g));
    }
    // Palette entries are taken over only for palette pictures; for 16 and 32 bits those slots
    // hold the masks SetSizeEx writes.
    if (h.biBitCount <= 8) std::memcpy(Palette, block.bmiColors, sizeof(block.bmiColors));
    SetSizeEx(h.biWidth, h.biHeight, static_cast<uint8_t>(h.biBitCount), r, g, b);
}

// Resizes to the source's layout, then copies pixels, header and colour table; copying a buffer
// onto itself does nothing.
void TFastDIB::CopyFrom(const TFastDIB& source) {
    if (&source == this) return;
    SetSizeFromInfo(source.Info);
    if (source.PixelData && PixelData) std::memcpy(PixelData, source.PixelData, source.Info.bmiHeader.biSizeImage);
    Info = source.Info;
    std::memcpy(ColorTable, source.ColorTable, sizeof(ColorTable));
}

// Moves the memory and row table without copying pixels and leaves the source empty: no pixels,
// zero size, no context.
void TFastDIB::TakeOver(TFastDIB& source) {
    if (&source == this) return;
    DeviceContext.reset();
    FontHandle.reset();
    SectionHandle = std::move(source.SectionHandle);
    PixelData = source.PixelData;
    RowTable = std::move(source.RowTable);
    MemoryBytes = source.MemoryBytes;
    Info = source.Info;
    std::memcpy(ColorTable, source.ColorTable, sizeof(ColorTable));
    RowSize = source.RowSize;
    RowCount = source.RowCount;
    RowPadding = source.RowPadding;
    BlueLoss = source.BlueLoss;
    GreenLoss = source.GreenLoss;
    GreenShift = source.GreenShift;
    RedLoss = source.RedLoss;
    RedShift = source.RedShift;
    RedBits = source.RedBits;
    GreenBits = source.GreenBits;
    BlueBits = source.BlueBits;
    // A new context is bound to this object, because the moved-from one refers to the source.
    DeviceContext = PixelData ? std::make_unique<TDrawContext>(*this) : nullptr;

    source.DeviceContext.reset();
    source.FontHandle.reset();
    source.PixelData = nullptr;
    source.RowTable.clear();
    source.MemoryBytes = 0;
    source.RowSize = source.RowCount = source.RowPadding = 0;
    source.Info.bmiHeader.biWidth = 0;
    source.Info.bmiHeader.biHeight = 0;
    source.Info.bmiHeader.biBitCount = 0;
    source.Info.bmiHeader.biSizeImage = 0;
}

// Allocates the 24-bit layout, then relabels the same memory for the narrower pixels, so WidenTo24
// can later expand in place. Width 10 at 8 bits: 32 bytes are allocated per row, rows are set 12
// bytes apart.
void TFastDIB::SetSizeWithRoom(int32_t width, int32_t height, uint8_t bitCount) {
    TBitmapInfoHeader& h = Info.bmiHeader;
    SetSize(width, height, 24);
    if (bitCount == 24) return;
    // The same memory and row count, laid out for the narrower pixels.
    const int64_t rowSize = ((static_cast<int64_t>(bitCount) * width + 31) & ~int64_t{31}) / 8;
    const int64_t used = bitCount < 8 ? int64_t{width} / (8 / bitCount) : int64_t{width} * (bitCount / 8);
    h.biBitCount = bitCount;
    h.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(rowSize) * static_cast<uint64_t>(RowCount));
    RowSize = static_cast<int32_t>(rowSize);
    RowPadding = static_cast<int32_t>(rowSize - used);
    for (size_t i = 0; i < RowTable.size(); ++i) RowTable[i] = PixelData + static_cast<int64_t>(i) * rowSize;
}

// Expands palette pixels to 24 bits; only 1-, 4- and 8-bit buffers with pixel memory are changed.
void TFastDIB::WidenTo24() {
    TBitmapInfoHeader& h = Info.bmiHeader;
    const unsigned bits = h.biBitCount;
    if (!PixelData || (bits != 1 && bits != 4 && bits != 8)) return;
    const int32_t width = Width();
    const int64_t wideRow = ((int64_t{24} * width + 31) & ~int64_t{31}) / 8;
    const uint64_t wideBytes = static_cast<uint64_t>(wideRow) * static_cast<uint64_t>(RowCount);
    // Without room for the wide layout a new 24-bit buffer is filled by BitBlt and taken over
    // whole.
    if (wideBytes > MemoryBytes) {
        TFastDIB wide;
        wide.SetSize(width, h.biHeight, 24);
        wide.DeviceContext->BitBlt(0, 0, width, RowCount, *this, 0, 0);
        TakeOver(wide);
        return;
    }
    // Row by row from the end of memory, each row from its right end: a
    // widened pixel never lands on a narrow one still to be read.
    for (int32_t y = RowCount - 1; y >= 0; --y) {
        // wideRow is 64-bit, so y * wideRow cannot overflow for large pictures.
        uint8_t* out = PixelData + y * wideRow;
        for (int32_t x = width - 1; x >= 0; --x) {
            const TRGBQuad& q = ColorTable[GetIndex(y, x)];
            uint8_t* p = out + 3 * static_cast<int64_t>(x);
            p[0] = q.rgbBlue;
            p[1] = q.rgbGreen;
            p[2] = q.rgbRed;
        }
        // The padding after the pixels is zeroed, and the row table is repointed at the wide row.
        std::memset(out + 3 * static_cast<int64_t>(width), 0, static_cast<size_t>(wideRow - 3 * int64_t{width}));
        RowTable[static_cast<size_t>(y)] = out;
    }
    h.biBitCount = 24;
    h.biSizeImage = static_cast<uint32_t>(wideBytes);
    // No colours are in use once there is no palette.
    h.biClrUsed = 0;
    RowSize = static_cast<int32_t>(wideRow);
    RowPadding = static_cast<int32_t>(wideRow - 3 * int64_t{width});
}

// y is a memory row and both coordinates must lie inside the buffer. For a 16-bit 5-6-5 pixel
// 0xF800, red is (0xF800 >> 11) << 3 = 0xF8, and the cast to 8 bits drops the higher fields from
// green and blue, leaving 0.
TPixelBGR TFastDIB::GetPixel(int32_t y, int32_t x) const {
    const uint8_t* row = RowTable[y];
    switch (Info.bmiHeader.biBitCount) {
    case 24: {
        const uint8_t* p = row + 3 * x;
        return {p[0], p[1], p[2]};
    }
    case 16: {
        uint16_t w;
        std::memcpy(&w, row + 2 * x, 2);
        return {static_cast<uint8_t>(Shl(w, BlueLoss)), static_cast<uint8_t>(Shl(Shr(w, GreenShift), GreenLoss)),
                static_cast<uint8_t>(Shl(Shr(w, RedShift), RedLoss))};
    }
    case 32: {
        // In the BI_RGB layout the fourth byte of each pixel is not read.
        if (Info.bmiHeader.biCompression == BI_RGB) {
            const uint8_t* p = row + 4 * x;
            return {p[0], p[1], p[2]};
        }
        uint32_t w;
        std::memcpy(&w, row + 4 * x, 4);
        return {static_cast<uint8_t>(Shl(w, BlueLoss)), static_cast<uint8_t>(Shl(Shr(w, GreenShift), GreenLoss)),
                static_cast<uint8_t>(Shl(Shr(w, RedShift), RedLoss))};
    }
    case 1:
    case 4:
    case 8: {
        // The colour of the palette entry, as the drawing context would show it.
        const TRGBQuad& q = ColorTable[GetIndex(y, x)];
        return {q.rgbBlue, q.rgbGreen, q.rgbRed};
    }
    default: return {0, 0, 0};
    }
}

// Palette bit counts are not written here; they take an index through SetIndex.
void TFastDIB::SetPixel(int32_t y, int32_t x, TPixelBGR pixel) {
    uint8_t* row = RowTable[y];
    switch (Info.bmiHeader.biBitCount) {
    case 24: {
        uint8_t* p = row + 3 * x;
        p[0] = pixel.b;
        p[1] = pixel.g;
        p[2] = pixel.r;
        return;
    }
    // Each channel drops its low Loss bits and moves to its field: red 255 with 5 bits becomes 255
    // >> 3 = 31, shifted left by 11.
    case 16: {
        const uint16_t w = static_cast<uint16_t>(Shl(Shr(pixel.r, RedLoss), RedShift) |
                                                 Shl(Shr(pixel.g, GreenLoss), GreenShift) | Shr(pixel.b, BlueLoss));
        std::memcpy(row + 2 * x, &w, 2);
        return;
    }
    case 32: {
        if (Info.bmiHeader.biCompression == BI_RGB) {
            uint8_t* p = row + 4 * x;
            p[0] = pixel.b;
            p[1] = pixel.g;
            p[2] = pixel.r;
            return;
        }
        const uint32_t w =
            Shl(Shr(pixel.r, RedLoss), RedShift) | Shl(Shr(pixel.g, GreenLoss), GreenShift) | Shr(pixel.b, BlueLoss);
        std::memcpy(row + 4 * x, &w, 4);
        return;
    }
    default: return;
    }
}

// For 1 bit the most significant bit is the leftmost pixel; for 4 bits the high nibble is the even
// pixel.
uint8_t TFastDIB::GetIndex(int32_t y, int32_t x) const {
    const uint8_t* row = RowTable[y];
    switch (Info.bmiHeader.biBitCount) {
    case 1: return (row[x / 8] >> (7 - (x % 8))) & 1;
    case 4: return (x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0x0F);
    case 8: return row[x];
    default: return 0;
    }
}

// Only the low bits of index that fit the pixel are kept; neighbouring pixels in the same byte are
// preserved.
void TFastDIB::SetIndex(int32_t y, int32_t x, uint8_t index) {
    uint8_t* row = RowTable[y];
    switch (Info.bmiHeader.biBitCount) {
    case 1: {
        const uint8_t bit = static_cast<uint8_t>(1u << (7 - (x % 8)));
        row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~bit) | ((index & 1) ? bit : 0));
        return;
    }
    case 4: {
        uint8_t& byte = row[x / 2];
        if (x % 2 == 0)
            byte = static_cast<uint8_t>((byte & 0x0F) | ((index & 0x0F) << 4));
        else
            byte = static_cast<uint8_t>((byte & 0xF0) | (index & 0x0F));
        return;
    }
    case 8: row[x] = index; return;
    default: return;
    }
}

// Changes made to Palette show in GetPixel and BitBlt only after this call; just the 2^bits
// entries in use are copied.
void TFastDIB::UpdateColorTable() {
    const uint16_t bits = Info.bmiHeader.biBitCount;
    if (bits == 0 || bits > 8) return;
    const size_t n = size_t{1} << bits;
    std::memcpy(ColorTable, Palette, n * sizeof(TRGBQuad));
}

// Without a context there is no pixel memory and nothing is drawn; otherwise the whole picture
// goes to the target.
void TFastDIB::Draw(IDrawTarget& target, int32_t x, int32_t y) const {
    if (!DeviceContext) return;
    target.BlitFrom(*this, 0, 0, Width(), RowCount, x, y);
}

// If TFont::Create throws, the current font stays in place; FontHandle keeps the font alive while
// it is selected.
void TFastDIB::SetFont(std::string_view face, int32_t height) {
    std::shared_ptr<TFont> font = TFont::Create(face, height);
    if (DeviceContext) DeviceContext->SelectFont(font);
    FontHandle = std::move(font);
}

// Text settings and drawing do nothing while the buffer has no pixel memory.
void TFastDIB::SetTextColor(TColorRef color) {
    if (DeviceContext) DeviceContext->SetTextColor(color);
}

void TFastDIB::SetTransparent(bool transparent) {
    if (DeviceContext) DeviceContext->SetBkMode(transparent ? BK_TRANSPARENT : BK_OPAQUE);
}

void TFastDIB::DrawText(std::string_view text, TRect rect, uint32_t format) {
    if (DeviceContext) DeviceContext->DrawText(text, rect, format);
}

}  // namespace velorin
