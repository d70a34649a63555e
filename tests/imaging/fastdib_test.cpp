// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FastDIB.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "imaging/DrawContext.h"
#include "imaging/Exception.h"

namespace velorin {
namespace {

// Copies the whole pixel memory, row padding included, so a comparison also catches stray writes
// into the padding.
std::vector<uint8_t> Bytes(const TFastDIB& dib) {
    return {dib.PixelData, dib.PixelData + dib.Info.bmiHeader.biSizeImage};
}

// A default-constructed buffer has a 40-byte header with one plane, zero size and bit count, no
// pixel memory and no drawing context, and its palette pointer aims at the header's own colour
// table.
TEST(FastDIB, CreateGivesAnEmptyHeader) {
    TFastDIB dib;
    EXPECT_EQ(dib.Info.bmiHeader.biSize, 40u);
    EXPECT_EQ(dib.Info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(dib.Width(), 0);
    EXPECT_EQ(dib.Height(), 0);
    EXPECT_EQ(dib.BitCount(), 0);
    EXPECT_EQ(dib.PixelData, nullptr);
    EXPECT_EQ(dib.Palette, dib.Info.bmiColors);
    EXPECT_FALSE(dib.DeviceContext);
    TFastDIB target;
    target.SetSize(2, 2, 24);
    dib.Draw(*target.DeviceContext, 0, 0);  // never sized: draws nothing
    // The 2 x 2 target has 6-byte rows padded to 8, so all 16 bytes staying zero shows that
    // nothing was drawn.
    EXPECT_EQ(Bytes(target), std::vector<uint8_t>(16, 0));
}

// Rows are padded to a multiple of 4 bytes, and RowPadding counts the bytes after the last whole
// byte of pixels: 641 x 24 bits is 1923 bytes, padded to 1924, padding 1; 10 x 1 bit fills one
// whole byte, is padded to 4, padding 3.
TEST(FastDIB, RowSizeAndPadding) {
    struct Case {
        int width;
        uint8_t bits;
        int rowSize, padding;
    };
    for (const Case c :
         {Case{641, 24, 1924, 1}, Case{640, 24, 1920, 0}, Case{10, 1, 4, 3}, Case{33, 1, 8, 4}, Case{3, 4, 4, 3},
          Case{5, 8, 8, 3}, Case{3, 16, 8, 2}, Case{3, 32, 12, 0}, Case{1, 24, 4, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bits));
        TFastDIB dib;
        dib.SetSize(c.width, 3, c.bits);
        EXPECT_EQ(dib.RowSize, c.rowSize);
        EXPECT_EQ(dib.RowPadding, c.padding);
        EXPECT_EQ(dib.RowCount, 3);
        EXPECT_EQ(dib.Info.bmiHeader.biSizeImage, uint32_t(c.rowSize * 3));
        // Row pointers step by RowSize from the start of the memory, so RowTable[0] is the first
        // row in memory.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(dib.RowTable[i], dib.PixelData + i * c.rowSize);
    }
}

TEST(FastDIB, ChannelFieldsAndMasks) {
    // Reads palette slot i as a raw 32-bit word, which is where the channel masks are kept; memcpy
    // avoids reading the struct through a uint32_t pointer.
    auto mask = [](const TFastDIB& d, int i) {
        uint32_t v;
        std::memcpy(&v, &d.Palette[i], 4);
        return v;
    };
    TFastDIB d16, d565, d32;
    // Plain 16-bit sizing stays BI_RGB, yet the first three palette slots still get the 5-5-5
    // masks.
    d16.SetSize(2, 2, 16);
    EXPECT_EQ(d16.Info.bmiHeader.biCompression, BI_RGB);
    EXPECT_EQ(mask(d16, 0), 0x7C00u);
    EXPECT_EQ(mask(d16, 1), 0x03E0u);
    EXPECT_EQ(mask(d16, 2), 0x001Fu);
    // Widths 5, 6, 5 switch to BI_BITFIELDS: blue takes bits 0 to 4, green starts at shift 5 and
    // loses 2 of its 8 bits, red starts at shift 11.
    d565.SetSizeEx(2, 2, 16, 5, 6, 5);
    EXPECT_EQ(d565.Info.bmiHeader.biCompression, BI_BITFIELDS);
    EXPECT_EQ(mask(d565, 0), 0xF800u);
    EXPECT_EQ(mask(d565, 1), 0x07E0u);
    EXPECT_EQ(d565.GreenShift, 5);
    EXPECT_EQ(d565.RedShift, 11);
    EXPECT_EQ(d565.GreenLoss, 2);
    d32.SetSizeEx(2, 2, 32, 8, 8, 16);  // 32 bits in all: the red mask reaches bit 31
    EXPECT_EQ(mask(d32, 0), 0xFF000000u);
    // Blue's 16-bit field fills the low half of the word, with green at bits 16 to 23.
    EXPECT_EQ(mask(d32, 2), 0x0000FFFFu);
    TFastDIB copy;
    copy.SetSizeFromInfo(d565.Info);  // field widths read back from the masks
    EXPECT_EQ(copy.RedBits, 5);
    EXPECT_EQ(copy.GreenBits, 6);
    EXPECT_EQ(copy.BlueBits, 5);
}

// GetPixel and RowTable both count rows in memory order, row 0 first, while blits use device
// coordinates, where y 0 is the top.
TEST(FastDIB, RowZeroIsTheBottomRow) {
    TFastDIB dib;
    dib.SetSize(4, 480, 24);
    dib.RowTable[0][0] = 11;
    dib.RowTable[479][0] = 22;
    EXPECT_EQ(dib.GetPixel(0, 0).b, 11);
    EXPECT_EQ(dib.GetPixel(479, 0).b, 22);
    // A 1 x 1 blit from the top-left corner in device coordinates reads row 479.
    TFastDIB one;
    one.SetSize(1, 1, 24);
    one.DeviceContext->BitBlt(0, 0, 1, 1, dib, 0, 0);
    EXPECT_EQ(one.GetPixel(0, 0).b, 22);
}

// A 5-pixel 24-bit row is 15 bytes padded to 16, so pixel (1, 2) starts at byte 16 + 6; the values
// land there in b, g, r order, and the 0x5A fill everywhere else, padding included, must survive.
TEST(FastDIB, SetPixelWritesOnlyItsThreeBytes) {
    TFastDIB dib;
    dib.SetSize(5, 3, 24);
    std::memset(dib.PixelData, 0x5A, dib.Info.bmiHeader.biSizeImage);
    std::vector<uint8_t> want = Bytes(dib);
    dib.SetPixel(1, 2, {1, 2, 3});
    want[1 * 16 + 6] = 1;
    want[1 * 16 + 7] = 2;
    want[1 * 16 + 8] = 3;
    EXPECT_EQ(Bytes(dib), want);
    EXPECT_EQ(dib.GetPixel(1, 2), (TPixelBGR{1, 2, 3}));
}

TEST(FastDIB, SixteenAndThirtyTwoBitPacking) {
    TFastDIB d16;
    d16.SetSize(2, 1, 16);
    // In 5-5-5 each 255 keeps its top 5 bits, 31, giving 0x7FFF with bit 15 clear; reading back
    // shifts 31 up by 3 to 248 without filling the low bits.
    d16.SetPixel(0, 1, {255, 255, 255});
    uint16_t w;
    std::memcpy(&w, d16.RowTable[0] + 2, 2);
    EXPECT_EQ(w, 0x7FFF);
    EXPECT_EQ(d16.GetPixel(0, 1), (TPixelBGR{248, 248, 248}));
    d16.SetPixel(0, 0, {0x08, 0x10, 0xF8});  // 5-bit blue 1, green 2, red 31
    std::memcpy(&w, d16.RowTable[0], 2);
    EXPECT_EQ(w, (31 << 10) | (2 << 5) | 1);

    TFastDIB d565;
    d565.SetSizeEx(1, 1, 16, 5, 6, 5);
    // With 6 green bits, 0xFC drops its two low bits to 63, stored as 63 << 5 = 0x07E0, and reads
    // back unchanged.
    d565.SetPixel(0, 0, {0, 0xFC, 0});
    std::memcpy(&w, d565.RowTable[0], 2);
    EXPECT_EQ(w, 0x07E0);
    EXPECT_EQ(d565.GetPixel(0, 0), (TPixelBGR{0, 0xFC, 0}));

    TFastDIB d32;
    d32.SetSize(1, 1, 32);
    d32.RowTable[0][3] = 0x77;
    d32.SetPixel(0, 0, {1, 2, 3});
    EXPECT_EQ(d32.RowTable[0][3], 0x77) << "the fourth byte is neither read nor written";
    EXPECT_EQ(d32.GetPixel(0, 0), (TPixelBGR{1, 2, 3}));
    TFastDIB bf;
    // A 10-10-10 layout uses 30 of the 32 bits; writing black stores the whole word, so the top
    // two bits set by the 0xFF fill are cleared as well.
    bf.SetSizeEx(1, 1, 32, 10, 10, 10);
    std::memset(bf.PixelData, 0xFF, 4);
    bf.SetPixel(0, 0, {0, 0, 0});
    uint32_t v;
    std::memcpy(&v, bf.PixelData, 4);
    EXPECT_EQ(v, 0u) << "bits outside the fields become 0";
}

// 1-bit pixels fill each byte from the top bit down: column 9 sits in byte 9 / 8 = 1 at bit 7 - 9
// % 8 = 6, mask 0x40, and setting or clearing it leaves every other bit.
TEST(FastDIB, SetIndexOnOneAndFourBits) {
    TFastDIB d1;
    d1.SetSize(16, 1, 1);
    std::memset(d1.PixelData, 0, 4);
    d1.SetIndex(0, 9, 1);
    EXPECT_EQ(d1.PixelData[0], 0);
    EXPECT_EQ(d1.PixelData[1], 0x40);  // bit 6 of byte 1
    EXPECT_EQ(d1.GetIndex(0, 9), 1);
    std::memset(d1.PixelData, 0xFF, 4);
    d1.SetIndex(0, 9, 0);
    EXPECT_EQ(d1.PixelData[1], 0xBF);
    EXPECT_EQ(d1.PixelData[0], 0xFF);

    TFastDIB d4;
    // At 4 bits even columns take the high nibble and odd columns the low one, so columns 2 and 3
    // share byte 1 as 0xA5.
    d4.SetSize(4, 1, 4);
    d4.SetIndex(0, 2, 0xA);
    d4.SetIndex(0, 3, 0x5);
    d4.SetIndex(0, 0, 0xC);
    EXPECT_EQ(d4.PixelData[0], 0xC0);
    EXPECT_EQ(d4.PixelData[1], 0xA5);
    d4.SetIndex(0, 2, 0x3);
    EXPECT_EQ(d4.PixelData[1], 0x35) << "the other nibble stays";
    EXPECT_EQ(d4.GetIndex(0, 3), 0x5);
}

// Sizing to the same width, height and bit count keeps memory, pixels and font; any change gives
// fresh zeroed memory (4 x 3 bytes per row, no padding, 5 rows) and drops the font from both the
// buffer and its context.
TEST(FastDIB, ResizingKeepsOrDropsPixelsAndFont) {
    TFastDIB dib;
    // The palette is set before the first SetSize, and no later SetSize resets it.
    dib.Palette[7].rgbRed = 99;
    dib.SetSize(4, 3, 24);
    dib.SetPixel(1, 1, {9, 9, 9});
    dib.SetFont("Arial", 15);
    const auto font = dib.FontHandle;
    const uint8_t* memory = dib.PixelData;
    dib.SetSize(4, 3, 24);
    EXPECT_EQ(dib.PixelData, memory);
    EXPECT_EQ(dib.GetPixel(1, 1), (TPixelBGR{9, 9, 9}));
    EXPECT_EQ(dib.FontHandle, font);
    EXPECT_EQ(dib.DeviceContext->Font(), font);
    dib.SetSize(4, 5, 24);
    EXPECT_EQ(Bytes(dib), std::vector<uint8_t>(12 * 5, 0));
    EXPECT_FALSE(dib.FontHandle);
    EXPECT_FALSE(dib.DeviceContext->Font());
    EXPECT_EQ(dib.Palette[7].rgbRed, 99) << "the palette survives";
}

TEST(FastDIB, CopyFromGivesIdenticalBytes) {
    TFastDIB src;
    for (int i = 0; i < 256; ++i) src.Palette[i] = TRGBQuad{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), 0};
    src.SetSize(640, 480, 24);
    // Values cycle with period 251, which does not divide the row size 1920, so rows differ and a
    // shifted copy would show.
    for (uint32_t i = 0; i < src.Info.bmiHeader.biSizeImage; ++i) src.PixelData[i] = static_cast<uint8_t>(i % 251);
    TFastDIB dst;
    dst.CopyFrom(src);
    // The whole header and colour table are copied, and the pixel bytes go into separate memory
    // with a row table of its own.
    EXPECT_EQ(0, std::memcmp(&dst.Info, &src.Info, sizeof(TBitmapInfo)));
    EXPECT_EQ(Bytes(dst), Bytes(src));
    EXPECT_NE(dst.PixelData, src.PixelData);
    EXPECT_EQ(dst.RowTable[479], dst.PixelData + 479 * 1920);

    // Same format: the target keeps its drawing context and font.
    dst.SetFont("Arial", 12);
    const TDrawContext* context = dst.DeviceContext.get();
    const auto font = dst.FontHandle;
    // Changing one source byte shows that the second copy copies the pixels again.
    src.PixelData[5] ^= 0xFF;
    dst.CopyFrom(src);
    EXPECT_EQ(dst.DeviceContext.get(), context);
    EXPECT_EQ(dst.FontHandle, font);
    EXPECT_EQ(Bytes(dst), Bytes(src));

    // Paletted sources bring their palette and colour table along.
    TFastDIB p8, c8;
    // Entries are blue, green, red, reserved, so index 3 in the copy must resolve to {1, 2, 3}.
    p8.Palette[3] = TRGBQuad{1, 2, 3, 0};
    p8.SetSize(3, 2, 8);
    p8.RowTable[1][2] = 3;
    c8.CopyFrom(p8);
    EXPECT_EQ(c8.GetPixel(1, 2), (TPixelBGR{1, 2, 3}));
}

// TakeOver hands over the pointer without copying: the target gets the memory, the header and a
// row table rebuilt for rows of 1924 bytes, plus a context owned by itself; its old font is
// dropped, and the source is left with no memory, no size and no rows.
TEST(FastDIB, TakeOverMovesThePixelsAndEmptiesTheSource) {
    TFastDIB src;
    src.SetSize(641, 3, 24);
    for (uint32_t i = 0; i < src.Info.bmiHeader.biSizeImage; ++i) src.PixelData[i] = static_cast<uint8_t>(i % 253);
    const std::vector<uint8_t> before = Bytes(src);
    const uint8_t* memory = src.PixelData;
    TFastDIB dst;
    dst.SetSize(5, 5, 24);
    dst.SetFont("Arial", 12);
    dst.TakeOver(src);
    EXPECT_EQ(dst.PixelData, memory);
    EXPECT_EQ(Bytes(dst), before);
    EXPECT_EQ(dst.Width(), 641);
    EXPECT_EQ(dst.RowSize, 1924);
    EXPECT_EQ(dst.RowTable[2], memory + 2 * 1924);
    ASSERT_NE(dst.DeviceContext, nullptr);
    EXPECT_EQ(&dst.DeviceContext->Owner(), &dst);
    EXPECT_EQ(dst.FontHandle, nullptr);
    EXPECT_EQ(src.PixelData, nullptr);
    EXPECT_EQ(src.Width(), 0);
    EXPECT_TRUE(src.RowTable.empty());
    // The emptied source can be sized again and the taken memory stays valid.
    src.SetSize(2, 2, 24);
    EXPECT_EQ(dst.GetPixel(0, 0), (TPixelBGR{before[0], before[1], before[2]}));
}

// Each refusal throws EOutOfMemory before anything changes, so header, pixels and the three-entry
// row table stay as they were.
TEST(FastDIB, RefusedSizesThrowAndLeaveTheBuffer) {
    TFastDIB dib;
    dib.SetSize(3, 3, 24);
    dib.SetPixel(0, 0, {1, 2, 3});
    const TBitmapInfo info = dib.Info;
    EXPECT_THROW(dib.SetSize(70000, 70000, 24), EOutOfMemory);  // over the 4 GiB image limit
    EXPECT_THROW(dib.SetSize(-4, 3, 24), EOutOfMemory);
    EXPECT_THROW(dib.SetSize(0, 2147483647, 24), EOutOfMemory);  // no pixels, but 16 GiB of row addresses
    EXPECT_EQ(0, std::memcmp(&info, &dib.Info, sizeof info));
    EXPECT_EQ(dib.GetPixel(0, 0), (TPixelBGR{1, 2, 3}));
    EXPECT_EQ(dib.RowTable.size(), 3u);
}

// Current virtual memory of this process in bytes.
uint64_t VirtualSize() {
    // The first field of /proc/self/statm is the total program size in pages, multiplied here by
    // the page size.
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs in a child whose address space is capped: a 3 GB buffer cannot be had.
[[noreturn]] void AllocateUnderACap() {
    // Sets the soft address-space limit to 512 MiB above the current size and leaves the hard
    // limit unbounded; exit code 3 reports that setrlimit failed.
    const rlimit cap{VirtualSize() + (512u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    TFastDIB dib;
    dib.SetSize(2, 2, 24);
    int code = 1;
    try {
        // 32000 x 32000 x 3 bytes is about 3 GB, far over the cap, so the allocation cannot
        // succeed.
        dib.SetSize(32000, 32000, 24);
    } catch (const EOutOfMemory&) {
        // 0 means the throw left the 2 x 2 buffer intact and 2 that it changed it; code stays 1 if
        // nothing was thrown.
        code = (dib.Width() == 2 && dib.RowTable.size() == 2) ? 0 : 2;
    }
    // _exit ends the child without running destructors or atexit handlers.
    _exit(code);
}

TEST(FastDIB, MemoryThatCannotBeAllocatedThrowsOutOfMemory) {
    // EXPECT_EXIT runs the function in a child process, so the address-space cap never reaches the
    // test process itself.
    EXPECT_EXIT(AllocateUnderACap(), ::testing::ExitedWithCode(0), "");
}

// Pictures of every bit count into a 24-bit buffer: palette indices and
// packed fields become colours, rows are placed top-down.
TEST(BitBlt, EveryBitCountIntoTwentyFourBits) {
    // Four distinct colours; a 1-bit palette holds only two, so for 1 bit the second row of n
    // reuses colours 1 and 0.
    const TPixelBGR colors[4] = {{10, 20, 30}, {200, 100, 0}, {0, 255, 128}, {248, 8, 64}};
    for (uint8_t bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(int(bits));
        TFastDIB src;
        // Device pixel (row, col) of a 2 x 2 source gets colour number n.
        const int n[2][2] = {{0, 1}, {bits == 1 ? 1 : 2, bits == 1 ? 0 : 3}};
        if (bits <= 8) {
            // Paletted sources use entries 5 onward (0 and 1 for 1 bit), so a blit that copied raw
            // indices instead of looking them up would fail.
            for (int i = 0; i < (bits == 1 ? 2 : 4); ++i)
                src.Palette[bits == 1 ? i : i + 5] = {colors[i].b, colors[i].g, colors[i].r, 0};
            src.SetSize(2, 2, bits);
            // Device row r of a two-row buffer is memory row 1 - r.
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c)
                    src.SetIndex(1 - r, c, static_cast<uint8_t>(bits == 1 ? n[r][c] : n[r][c] + 5));
        } else {
            src.SetSize(2, 2, bits);
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c) src.SetPixel(1 - r, c, colors[n[r][c]]);
        }
        TFastDIB dst;
        dst.SetSize(4, 3, 24);
        // Places the 2 x 2 source at device (1, 1) of a 4 x 3 target whose fresh memory is zero,
        // so every other pixel must stay black.
        dst.DeviceContext->BitBlt(1, 1, 2, 2, src, 0, 0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                const TPixelBGR got = dst.GetPixel(2 - r, c);  // device row r
                if (r >= 1 && c >= 1 && c <= 2) {
                    TPixelBGR want = colors[n[r - 1][c - 1]];
                    // 16-bit sources keep only the top 5 bits of each channel, so the expected
                    // colour loses its low 3 bits.
                    if (bits == 16) want = {uint8_t(want.b & 0xF8), uint8_t(want.g & 0xF8), uint8_t(want.r & 0xF8)};
                    EXPECT_EQ(got, want) << r << "," << c;
                } else {
                    EXPECT_EQ(got, (TPixelBGR{0, 0, 0})) << r << "," << c;
                }
            }
    }
}

TEST(BitBlt, ClipsAtEveryEdgeAndDrawPlacesTopDown) {
    TFastDIB src, dst;
    src.SetSize(3, 3, 24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) src.SetPixel(2 - y, x, {uint8_t(1 + y * 3 + x), 0, 0});  // device (y, x)
    dst.SetSize(4, 4, 24);
    dst.DeviceContext->BitBlt(-1, -2, 3, 3, src, 0, 0);  // only device (2, 1) and (2, 2) of src land
    // A huge blit at (3, 3) is clipped to the one target pixel left, which receives source device
    // (0, 0), value 1.
    dst.DeviceContext->BitBlt(3, 3, 1000000, 1000000, src, 0, 0);
    // A source origin far to the left and below the last row leaves nothing to copy, so the target
    // is unchanged.
    dst.DeviceContext->BitBlt(0, 0, 2, 2, src, -2147483647, 5);
    std::string seen;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) seen += std::to_string(dst.GetPixel(3 - y, x).b) + " ";
        seen += "|";
    }
    // Device rows from top to bottom: 8 and 9 from the first blit, and 1 in the bottom-right
    // corner from the second.
    EXPECT_EQ(seen, "8 9 0 0 |0 0 0 0 |0 0 0 0 |0 0 0 1 |");

    TFastDIB target;
    target.SetSize(5, 5, 24);
    // Draw puts source device (0, 0) at target device x 2, y 1; with 5 rows, device row y is
    // memory row 4 - y.
    src.Draw(*target.DeviceContext, 2, 1);
    EXPECT_EQ(target.GetPixel(4 - 1, 2).b, 1);  // device (1, 2) = src device (0, 0)
    EXPECT_EQ(target.GetPixel(4 - 3, 4).b, 9);
    // Device row 0 lies above the drawn area and stays black.
    EXPECT_EQ(target.GetPixel(4 - 0, 2).b, 0);
}

}  // namespace
}  // namespace velorin
