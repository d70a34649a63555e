// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/DrawContext.h"
#include "imaging/Exception.h"
#include "imaging/FastDIB.h"

namespace velorin {
namespace {

// Pixels in top-down device coordinates, as the text calls see them.
TPixelBGR At(const TFastDIB& dib, int y, int x) { return dib.GetPixel(dib.RowCount - 1 - y, x); }

// Neighbouring pixels differ, so Scan treats any pixel that no longer matches its own spot in the
// pattern as changed.
TPixelBGR Background(int y, int x) {  // a pattern, so that a stray fill shows
    return ((x + y) % 2) ? TPixelBGR{20, 40, 60} : TPixelBGR{30, 50, 70};
}

// Rows are flipped on the way in, so the pattern lies where At reads it back.
void Paint(TFastDIB& dib, int w, int h) {
    dib.SetSize(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dib.SetPixel(dib.RowCount - 1 - y, x, Background(y, x));
}

// Top and left start high and bottom and right start at -1, so the first changed pixel sets all
// four. With no change they keep these values.
struct Changes {
    int count = 0, exact = 0;  // changed pixels; pixels exactly in the text colour
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    bool outside = false;  // a change outside the rectangle
};

Changes Scan(const TFastDIB& dib, TRect r, TPixelBGR color) {
    Changes c;
    for (int y = 0; y < dib.RowCount; ++y)
        for (int x = 0; x < dib.Width(); ++x) {
            const TPixelBGR p = At(dib, y, x);
            if (p == Background(y, x)) continue;
            ++c.count;
            if (p == color) ++c.exact;
            // The rectangle is half-open, so a pixel in column Right or row Bottom counts as
            // outside.
            if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom) c.outside = true;
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
        }
    return c;
}

// Every face name draws with the one font file the build names, never with
// what the machine's font configuration would pick for it.
TEST(Font, EveryFaceIsTheBuildsFontFile) {
    const auto arial = TFont::Create("Arial", 15);
    EXPECT_EQ(arial->File(), TFont::FontFile());
    EXPECT_EQ(arial->Family(), "Liberation Sans");
    EXPECT_EQ(arial->Face(), "Arial");
    EXPECT_EQ(arial->Height(), 15);
    // 15 × 1854 / 2288 = 12.15, which the font reports as 12.
    EXPECT_EQ(arial->Ascent(), 12);  // 1854 of 2288 units above the baseline

    // The empty name and an unknown name also get the same file, while Face() keeps each name as
    // given.
    for (const char* face : {"", "MS Sans Serif", "DejaVu Sans", "No Such Face Velorin"}) {
        const auto font = TFont::Create(face, 20);
        EXPECT_EQ(font->File(), TFont::FontFile()) << face;
        EXPECT_EQ(font->Face(), face);
        EXPECT_EQ(font->Height(), 20);
    }
    EXPECT_NO_THROW(TFont::CheckFontFile());
}

TEST(DrawText, CaptionLandsInsideItsRectangleInTheTextColour) {
    TFastDIB dib;
    Paint(dib, 200, 40);
    dib.SetTextColor(0xEEEEEE);
    dib.SetFont("Arial", 15);
    dib.SetTransparent(true);
    const TRect r{30, 10, 180, 25};
    // The expected return is the drawn height: one line of the 15-pixel font.
    EXPECT_EQ(dib.DeviceContext->DrawText("Velorin - www.example.com/velorin", r, 0), 15);
    const Changes c = Scan(dib, r, {238, 238, 238});
    EXPECT_FALSE(c.outside);
    EXPECT_GT(c.exact, 50);
    EXPECT_GE(c.left, 30);
    // A few columns of slack allow for the space before the first glyph.
    EXPECT_LE(c.left, 33);
    EXPECT_EQ(c.right, 179) << "text wider than the rectangle is cut at its right edge";
    // Capitals reach up near the top of the cell, descenders ("p") below the baseline.
    EXPECT_LE(c.top, 13);
    // The rectangle's top is 10 and its bottom 25, so 13 and 22 bound the reach of capitals and
    // descenders.
    EXPECT_GE(c.bottom, 22);
}

TEST(DrawText, GlyphsAreUprightInBottomUpMemory) {
    // A "T": its bar is the widest row and lies above its stem.
    TFastDIB dib;
    Paint(dib, 60, 60);
    dib.SetFont("Arial", 40);
    dib.SetTextColor(0x0000FF);
    dib.SetTransparent(true);
    dib.DrawText("T", TRect{5, 5, 60, 60}, 0);
    int widest = -1, widestCount = 0, first = -1, last = -1;
    for (int y = 0; y < 60; ++y) {
        int n = 0;
        for (int x = 0; x < 60; ++x) n += At(dib, y, x) == TPixelBGR{0, 0, 255};
        if (n > 0 && first < 0) first = y;
        if (n > 0) last = y;
        if (n > widestCount) widestCount = n, widest = y;
    }
    ASSERT_GE(first, 5);
    // If the glyph were stored upside down, the widest row would be the last lit one, not one near
    // the first.
    EXPECT_LE(widest - first, 4);
    EXPECT_GT(last - widest, 15);
}

TEST(DrawText, TransparentKeepsTheGapsOpaqueFillsThem) {
    const TRect r{4, 6, 120, 40};
    int gapColumn = -1;
    for (bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        TFastDIB dib;
        Paint(dib, 130, 50);
        dib.SetFont("Arial", 20);
        dib.SetTextColor(0xFFFFFF);
        dib.DeviceContext->SetBkColor(0x102030);
        dib.SetTransparent(transparent);
        dib.DrawText("I      I", r, 0);
        const Changes c = Scan(dib, r, {255, 255, 255});
        EXPECT_FALSE(c.outside);
        EXPECT_GT(c.exact, 10);
        // The column is taken from the transparent pass and reused in the opaque pass, so both
        // check the same pixels.
        if (gapColumn < 0) gapColumn = (c.left + c.right) / 2;  // between the two letters
        // Twenty rows, the font height, cover the line's cell.
        for (int y = r.Top; y < r.Top + 20; ++y) {
            const TPixelBGR p = At(dib, y, gapColumn);
            if (transparent)
                EXPECT_EQ(p, Background(y, gapColumn)) << "row " << y;
            else
                EXPECT_EQ(p, (TPixelBGR{0x10, 0x20, 0x30})) << "row " << y;
        }
        // Below the one line of text the rectangle is never touched.
        for (int x = r.Left; x < r.Right; ++x) EXPECT_EQ(At(dib, r.Top + 25, x), Background(r.Top + 25, x));
    }
}

// All faces map to one font file, so the whole 80 × 30 buffer must match the Arial drawing pixel
// for pixel.
TEST(DrawText, EveryFaceDrawsTheSamePixels) {
    auto draw = [](const char* face) {
        TFastDIB dib;
        Paint(dib, 80, 30);
        dib.SetFont(face, 16);
        dib.SetTextColor(0x00FF00);
        dib.SetTransparent(true);
        dib.DrawText("Hello", TRect{0, 0, 80, 30}, 0);
        EXPECT_GT(Scan(dib, TRect{0, 0, 80, 30}, {0, 255, 0}).exact, 5) << face;
        std::vector<TPixelBGR> pixels;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x) pixels.push_back(At(dib, y, x));
        return pixels;
    };
    const std::vector<TPixelBGR> arial = draw("Arial");
    for (const char* face : {"No Such Face Velorin", "MS Sans Serif", "DejaVu Sans"})
        EXPECT_EQ(draw(face), arial) << face;
}

TEST(DrawText, DefaultFontWithoutSetFont) {
    TFastDIB dib;
    Paint(dib, 80, 30);
    dib.SetTextColor(0x000000);
    // With no SetFont the drawn height is TFont::DefaultHeight. Transparency is never set, so the
    // check only counts changed pixels rather than the exact colour.
    EXPECT_EQ(dib.DeviceContext->DrawText("Hello", TRect{0, 0, 80, 30}, 0), TFont::DefaultHeight);
    EXPECT_GT(Scan(dib, TRect{0, 0, 80, 30}, {0, 0, 0}).count, 5);
}

TEST(DrawText, LineBreaksStartNewLines) {
    // LF, CR LF and a lone CR each count as one break. The test expects no empty line from CR LF.
    for (const char* text : {"H\nH", "H\r\nH", "H\rH"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        TFastDIB dib;
        Paint(dib, 40, 60);
        dib.SetFont("Arial", 15);
        dib.SetTextColor(0xFFFFFF);
        dib.SetTransparent(true);
        // Two lines of 15 pixels give 30.
        EXPECT_EQ(dib.DeviceContext->DrawText(text, TRect{2, 2, 40, 60}, 0), 30);
        const Changes c = Scan(dib, TRect{2, 2, 40, 60}, {255, 255, 255});
        EXPECT_GE(c.top, 2);
        EXPECT_LT(c.top, 2 + 15);
        EXPECT_GE(c.bottom, 2 + 15);
        EXPECT_LT(c.bottom, 2 + 30);
        // Both H glyphs must end before column 17, the width of one character cell from the left
        // edge.
        EXPECT_LT(c.right, 2 + 15) << "the second H is below the first, not beside it";
    }
    TFastDIB dib;
    Paint(dib, 60, 40);
    dib.SetFont("Arial", 15);
    // DT_SINGLELINE ignores the break, so only one line height is returned.
    EXPECT_EQ(dib.DeviceContext->DrawText("H\nH", TRect{0, 0, 60, 40}, DT_SINGLELINE), 15);
}

TEST(DrawText, AlignmentFlagsAndClipping) {
    const TRect r{10, 10, 90, 50};
    auto draw = [&](uint32_t format, TRect rect) {
        TFastDIB dib;
        Paint(dib, 100, 60);
        dib.SetFont("Arial", 15);
        dib.SetTextColor(0xFFFFFF);
        dib.SetTransparent(true);
        dib.DrawText("Hi", rect, format);
        return Scan(dib, rect, {255, 255, 255});
    };
    const Changes left = draw(0, r), right = draw(DT_RIGHT, r), center = draw(DT_CENTER, r);
    const Changes bottom = draw(DT_BOTTOM | DT_SINGLELINE, r), middle = draw(DT_VCENTER | DT_SINGLELINE, r);
    EXPECT_LE(left.left, 12);
    // The rectangle's last column is 89, so right alignment must reach within four columns of it.
    EXPECT_GE(right.right, 86);
    EXPECT_GT(center.left, left.left + 20);
    EXPECT_LT(center.right, right.right - 20);
    // 50 - 15 puts bottom-aligned text no higher than one line above the rectangle's bottom.
    EXPECT_GE(bottom.top, 50 - 15);
    EXPECT_GT(middle.top, left.top + 8);
    EXPECT_LT(middle.bottom, bottom.bottom - 8);
    for (const Changes& c : {left, right, center, bottom, middle}) EXPECT_FALSE(c.outside);

    // A rectangle cutting through the glyphs, and one reaching past the buffer.
    const Changes cut = draw(0, TRect{10, 14, 90, 20});
    // The text is clipped to rows 14 to 19 of the glyphs, so nothing leaks above or below.
    EXPECT_FALSE(cut.outside);
    EXPECT_GT(cut.count, 0);
    // A rectangle larger than the buffer must still draw. It cannot be outside, because it covers
    // every pixel.
    const Changes past = draw(0, TRect{-5, -8, 500, 400});
    EXPECT_GT(past.count, 0);
    // DT_NOCLIP draws beyond a rectangle that is too small.
    EXPECT_TRUE(draw(DT_NOCLIP, TRect{10, 10, 14, 14}).outside);
}

TEST(DrawText, PalettedTargetsUseTheNearestIndex) {
    for (uint8_t bits : {1, 4, 8}) {
        SCOPED_TRACE(int(bits));
        TFastDIB dib;
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i) {
            // Entry i is the grey i × 255 / (n - 1). At 4 bits, n is 16, the step is 17, and entry
            // 15 is 255, white.
            const uint8_t v = static_cast<uint8_t>(i * 255 / (n - 1));
            dib.Palette[i] = TRGBQuad{v, v, v, 0};
        }
        dib.SetSize(60, 30, bits);
        dib.SetFont("Arial", 20);
        dib.SetTextColor(0xFFFFFF);
        dib.SetTransparent(true);
        dib.DrawText("Hello", TRect{2, 2, 58, 28}, 0);
        int lit = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 60; ++x) {
                const uint8_t index = dib.GetIndex(y, x);
                // Index 0 is black, the grey the test treats as untouched.
                if (index == 0) continue;
                // Each drawn pixel must take the last entry, the grey nearest the white text
                // colour.
                EXPECT_EQ(index, n - 1);
                // GetIndex counts rows from the bottom, so 29 - y turns them top-down for the
                // rectangle check.
                const int dy = 29 - y;
                EXPECT_TRUE(x >= 2 && x < 58 && dy >= 2 && dy < 28);
                ++lit;
            }
        EXPECT_GT(lit, 20);
    }
}

TEST(DrawText, SixteenBitTargetsBlend) {
    TFastDIB dib;
    dib.SetSize(60, 30, 16);
    dib.SetFont("Arial", 20);
    dib.SetTextColor(0xFFFFFF);
    dib.SetTransparent(true);
    dib.DrawText("Hello", TRect{0, 0, 60, 30}, 0);
    int white = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) white += dib.GetPixel(y, x) == TPixelBGR{248, 248, 248};
    EXPECT_GT(white, 20);
}

}  // namespace
}  // namespace velorin
