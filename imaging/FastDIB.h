// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TFastDIB: the one pixel buffer of the system. A bitmap header with a
// 256-entry palette laid out like the Windows BITMAPINFO block, one block of
// pixel memory, a table with the start of every row, and a drawing context
// bound to that memory (our own small stand-in for a platform one).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velorin {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bitmap header is stored little-endian");

#pragma pack(push, 1)
struct TBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
struct TRGBQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
struct TBitmapInfo {
    TBitmapInfoHeader bmiHeader;
    TRGBQuad bmiColors[256];
};
struct TPixelBGR {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    bool operator==(const TPixelBGR&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader) == 40);
static_assert(sizeof(TBitmapInfo) == 1064);
static_assert(sizeof(TPixelBGR) == 3);

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

// A colour in the platform layout 0x00BBGGRR.
using TColorRef = uint32_t;
constexpr TColorRef RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColorRef>(r) | (static_cast<TColorRef>(g) << 8) | (static_cast<TColorRef>(b) << 16);
}

// Rectangle in top-down device coordinates; right and bottom are exclusive.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// Text format flags (values as the platform's text call knows them).
constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;

// Background modes.
constexpr int BK_TRANSPARENT = 1;
constexpr int BK_OPAQUE = 2;

class TFastDIB;
class TDrawContext;
class TFont;

// Anything a buffer can be drawn onto: another buffer's drawing context, or a
// window (the Qt front end implements this).
class IDrawTarget {
public:
    virtual ~IDrawTarget() = default;
    // Copy the rectangle (srcX, srcY, w, h) of src, in top-down coordinates,
    // to (dstX, dstY) of the target, unscaled.
    virtual void BlitFrom(const TFastDIB& src, int srcX, int srcY, int w, int h, int dstX, int dstY) = 0;
};

class TFastDIB {
public:
    TFastDIB();   // Create
    ~TFastDIB();  // Destroy
    TFastDIB(const TFastDIB&) = delete;
    TFastDIB& operator=(const TFastDIB&) = delete;

    void SetSize(int32_t width, int32_t height, uint8_t bitCount);
    void SetSizeEx(int32_t width, int32_t height, uint8_t bitCount, uint8_t r, uint8_t g, uint8_t b);
    void SetSizeFromInfo(const TBitmapInfo& info);
    void CopyFrom(const TFastDIB& source);
    // Becomes what source was, taking over its pixel memory without a copy;
    // source is left empty. Own drawing context, no font.
    void TakeOver(TFastDIB& source);
    // Sizes a picture of 1, 4 or 8 bits in memory large enough for its 24-bit
    // form, so that WidenTo24 needs no second buffer.
    void SetSizeWithRoom(int32_t width, int32_t height, uint8_t bitCount);
    // A picture of 1, 4 or 8 bits becomes 24 bits through its colour table
    // (the pixels BitBlt would give); in its own memory when it has the room.
    void WidenTo24();

    TPixelBGR GetPixel(int32_t y, int32_t x) const;
    void SetPixel(int32_t y, int32_t x, TPixelBGR pixel);
    uint8_t GetIndex(int32_t y, int32_t x) const;
    void SetIndex(int32_t y, int32_t x, uint8_t index);

    void UpdateColorTable();
    void Draw(IDrawTarget& target, int32_t x, int32_t y) const;

    void SetFont(std::string_view face, int32_t height);
    void SetTextColor(TColorRef color);
    void SetTransparent(bool transparent);
    void DrawText(std::string_view text, TRect rect, uint32_t format);

    int32_t Width() const { return Info.bmiHeader.biWidth; }
    int32_t Height() const { return Info.bmiHeader.biHeight; }
    uint16_t BitCount() const { return Info.bmiHeader.biBitCount; }

    // Fields, in the documented order.
    std::unique_ptr<TDrawContext> DeviceContext;  // none until the first sizing
    std::shared_ptr<TFont> FontHandle;            // none until SetFont
    int32_t RowSize = 0;
    int32_t RowCount = 0;
    int32_t RowPadding = 0;
    std::unique_ptr<uint8_t[], void (*)(void*)> SectionHandle;  // owns the pixel memory
    uint8_t* PixelData = nullptr;
    TRGBQuad* Palette = nullptr;
    TBitmapInfo Info{};
    std::vector<uint8_t*> RowTable;
    uint64_t MemoryBytes = 0;  // what SectionHandle holds, at least biSizeImage
    uint8_t BlueLoss = 0, GreenLoss = 0, GreenShift = 0, RedLoss = 0, RedShift = 0, RedBits = 0, GreenBits = 0,
            BlueBits = 0;

    // The colour table that the drawing context sees (what UpdateColorTable hands
    // over); the copy in Info may differ until UpdateColorTable is called.
    TRGBQuad ColorTable[256]{};

    // Buffers bigger than this are refused with EOutOfMemory (before allocating).
    static constexpr uint64_t MaxImageBytes = 0xFFFFFFFFull;
};

}  // namespace velorin
