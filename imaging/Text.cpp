// SPDX-License-Identifier: GPL-2.0-or-later
// Text for the drawing context: FreeType renders the glyphs of one font file,
// named when the program is built, and the coverage is blended straight into
// the buffer's pixel memory. Every face name draws with that file: the text in
// a picture must not depend on which fonts a machine has or prefers.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "imaging/DrawContext.h"
#include "imaging/Exception.h"
#include "imaging/FormatStr.h"

#ifndef VELORIN_FONT_FILE
#error "VELORIN_FONT_FILE names the font file text is drawn with"
#endif

namespace velorin {

namespace {

// The FreeType library, one per process. Every font holds a reference, so the
// library outlives the last face.
class FontSystem {
public:
    // The lock makes two threads that ask first build a single instance. If the constructor
    // throws, the static is left uninitialised, so the next call tries again. Each FtFont keeps a
    // copy of the pointer, so the library stays alive while any font does.
    static std::shared_ptr<FontSystem> Get() {
        static std::mutex creation;
        const std::lock_guard<std::mutex> lock(creation);
        static std::shared_ptr<FontSystem> instance(new FontSystem);
        return instance;
    }

    // Runs only when the static and every FtFont have let go of their pointers, so no face from
    // this library is still open.
    ~FontSystem() {
        if (library_) FT_Done_FreeType(library_);
    }
    FontSystem(const FontSystem&) = delete;
    FontSystem& operator=(const FontSystem&) = delete;

    // FtFont holds this lock around Open and Close, because faces made from one FT_Library share
    // its state.
    std::mutex& Mutex() { return mutex_; }

    // Opens the font file as a scalable face. Caller holds Mutex().
    FT_Face Open() {
        const char* file = TFont::FontFile();
        FT_Face f = nullptr;
        // The file is fixed when the program is built, so a failure here means the install is
        // broken rather than the request.
        if (FT_New_Face(library_, file, 0, &f) != 0) {
            f = nullptr;
            // FreeType says only that it failed; the file system says why.
            const std::string why =
                ::access(file, R_OK) != 0 ? std::strerror(errno) : std::string("not a font file that can be read");
            throw Exception(Format("Cannot open the font file %s: %s", {std::string(file), why}));
        }
        // Only outline faces can be sized to any pixel height, which SetCellHeight needs. The face
        // has no owner yet, so it is freed here before the throw.
        if (!FT_IS_SCALABLE(f)) {
            FT_Done_Face(f);
            throw Exception(Format("Cannot open the font file %s: not an outline font", {std::string(file)}));
        }
        return f;
    }

    void Close(FT_Face face) { FT_Done_Face(face); }

private:
    // Private, so Get is the only way to make one; a failing FreeType start throws and leaves
    // nothing to free.
    FontSystem() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            throw Exception("Cannot initialise the font renderer");
        }
    }

    FT_Library library_ = nullptr;
    std::mutex mutex_;
};

// One cached rendering of a byte. When draw is false the glyph also has zero advance, so it takes
// up no width in a line.
struct Glyph {
    int left = 0;  // from the pen position to the bitmap's left column
    int top = 0;   // from the baseline up to the bitmap's top row
    int width = 0;
    int rows = 0;
    int advance = 0;  // whole pixels
    bool draw = true;
    std::vector<uint8_t> coverage;  // width x rows, 0..255
};

class FtFont final : public TFont {
public:
    // face_ only records the requested name; every name opens the same file. If reading the family
    // or sizing throws, the destructor will not run, so the face is closed here and the error
    // rethrown.
    FtFont(std::string face, int32_t height) : system_(FontSystem::Get()), face_(std::move(face)) {
        const std::lock_guard<std::mutex> lock(system_->Mutex());
        ft_ = system_->Open();
        try {
            file_ = TFont::FontFile();
            if (ft_->family_name) family_ = ft_->family_name;
            SetCellHeight(height);
        } catch (...) {
            system_->Close(ft_);
            throw;
        }
    }
    ~FtFont() override {
        const std::lock_guard<std::mutex> lock(system_->Mutex());
        system_->Close(ft_);
    }
    FtFont(const FtFont&) = delete;
    FtFont& operator=(const FtFont&) = delete;

    const std::string& Face() const override { return face_; }
    const std::string& Family() const override { return family_; }
    const std::string& File() const override { return file_; }
    int32_t Height() const override { return height_; }
    int32_t Ascent() const override { return ascent_; }

    // Each byte value is rendered once, on first use. The slot sits in a fixed array and is never
    // cleared, so the reference stays valid as long as the font does.
    const Glyph& GlyphFor(uint8_t ch) {
        std::optional<Glyph>& slot = glyphs_[ch];
        if (!slot) slot = Render(ch);
        return *slot;
    }

private:
    // height above 0 is the cell height in pixels. Below 0 it is the em (character) height, scaled
    // up by the cell-to-em ratio. Zero means DefaultHeight. Example: -12 with units 2400 and em
    // 2048 gives (12*2400+1024)/2048 = 14 pixels.
    void SetCellHeight(int32_t height) {
        // The cell is the face's Windows ascent plus descent where it has them,
        // as the platform measures it; otherwise the hhea ascender/descender.
        int64_t ascent = ft_->ascender;
        int64_t descent = -static_cast<int64_t>(ft_->descender);
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft_, FT_SFNT_OS2));
        // The OS/2 table is passed over when its version is 0xFFFF or both Windows metrics are
        // zero.
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            ascent = os2->usWinAscent;
            descent = os2->usWinDescent;
        }
        // If there is still no height, the bounding box is used. After that, the last fallback
        // splits the em 4:1 between ascent and descent.
        if (ascent + descent <= 0) {
            ascent = ft_->bbox.yMax;
            descent = -static_cast<int64_t>(ft_->bbox.yMin);
        }
        if (ascent + descent <= 0) {
            ascent = ft_->units_per_EM * 4 / 5;
            descent = ft_->units_per_EM - ascent;
        }
        const int64_t units = ascent + descent;
        // Stands in for a zero units_per_EM so the divisions below cannot be by zero.
        const int64_t em = ft_->units_per_EM > 0 ? ft_->units_per_EM : 2048;
        int64_t cell;
        if (height > 0)
            cell = height;
        else if (height < 0)
            cell = (-static_cast<int64_t>(height) * units + em / 2) / em;  // a character height
        else
            cell = DefaultHeight;
        cell = std::clamp<int64_t>(cell, 1, 16384);
        height_ = static_cast<int32_t>(cell);
        // Rounds cell*ascent/units to the nearest pixel. With cell 14, ascent 1900 and units 2400:
        // 55600/4800 gives 11.
        ascent_ = static_cast<int32_t>((cell * ascent * 2 + units) / (2 * units));
        // The em size (26.6) that makes ascent + descent exactly one cell.
        const int64_t size = std::max<int64_t>(1, (cell * 64 * em + units / 2) / units);
        if (FT_Set_Char_Size(ft_, 0, static_cast<FT_F26Dot6>(size), 72, 72) != 0)
            throw Exception(Format("Cannot size the font '%s' to %d pixels", {family_, height_}));
        // Bytes are looked up directly as character codes in the selected charmap. When the face
        // has none selected, the Unicode one is asked for.
        if (!ft_->charmap) FT_Select_Charmap(ft_, FT_ENCODING_UNICODE);
    }

    Glyph Render(uint8_t ch) {
        Glyph g;
        const FT_UInt index = FT_Get_Char_Index(ft_, ch);
        // Index 0 is the missing glyph. Control bytes with no glyph draw nothing, while any other
        // unmapped byte draws glyph 0.
        if (index == 0 && ch < 0x20) {  // control characters draw nothing
            g.draw = false;
            return g;
        }
        // The auto-hinter in normal mode snaps stems in both directions, which
        // keeps small text crisp.
        if (FT_Load_Glyph(ft_, index,
                          FT_LOAD_RENDER | FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL) != 0) {
            g.draw = false;
            return g;
        }
        const FT_GlyphSlot slot = ft_->glyph;
        // The advance in 26.6 is rounded to whole pixels: 600 becomes (600+32)>>6 = 9.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        const FT_Bitmap& bm = slot->bitmap;
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        // Zero-filled, so a pixel mode other than mono or gray leaves the glyph invisible while it
        // still advances the pen.
        g.coverage.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows), 0);
        for (int y = 0; y < g.rows; ++y) {
            // A negative pitch stores the rows bottom first.
            const ptrdiff_t row = bm.pitch >= 0 ? y : g.rows - 1 - y;
            const unsigned char* src = bm.buffer + row * static_cast<ptrdiff_t>(bm.pitch >= 0 ? bm.pitch : -bm.pitch);
            uint8_t* dst = g.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(g.width);
            for (int x = 0; x < g.width; ++x) {
                // In mono mode the leftmost pixel is bit 7 of each byte. In gray mode, levels are
                // stretched so the top level is 255; with 16 grays, 15 maps to 255.
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    dst[x] = (src[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
                else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                    dst[x] = bm.num_grays == 256 ? src[x]
                                                 : static_cast<uint8_t>(src[x] * 255 / std::max(1, bm.num_grays - 1));
            }
        }
        return g;
    }

    std::shared_ptr<FontSystem> system_;
    std::string face_;
    std::string family_;
    std::string file_;
    FT_Face ft_ = nullptr;
    int32_t height_ = 0;
    int32_t ascent_ = 0;
    std::array<std::optional<Glyph>, 256> glyphs_;
};

// The packed value is split into the initialiser's three fields in this order: bits 16-23, then
// 8-15, then 0-7.
TPixelBGR ColorOf(TColorRef c) {
    return {static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
            static_cast<uint8_t>(c & 0xFF)};
}

// A rounded blend: coverage 255 gives fg exactly, 0 gives bg, and fg 255 over bg 0 at coverage 128
// gives 128.
inline uint8_t Mix(uint8_t fg, uint8_t bg, unsigned cov) {
    return static_cast<uint8_t>((fg * cov + bg * (255 - cov) + 127) / 255);
}

// Writes into the buffer in top-down device coordinates, clipped.
class Painter {
public:
    // The bounds are the clip rectangle in top-down device coordinates, right and bottom
    // exclusive. Palette buffers cannot blend, so the nearest palette indices are worked out once
    // here.
    Painter(TFastDIB& dib, TPixelBGR text, TPixelBGR back, int64_t l, int64_t t, int64_t r, int64_t b)
        : dib_(dib),
          text_(text),
          back_(back),
          bits_(dib.BitCount()),
          rgb32_(dib.Info.bmiHeader.biCompression == BI_RGB),
          left_(l),
          top_(t),
          right_(r),
          bottom_(b) {
        if (bits_ == 1 || bits_ == 4 || bits_ == 8) {
            textIndex_ = NearestColorIndex(dib, text);
            backIndex_ = NearestColorIndex(dib, back);
        }
    }

    bool Empty() const { return left_ >= right_ || top_ >= bottom_; }

    // The background is painted at full coverage, limited to the clip rectangle.
    void Fill(int64_t l, int64_t t, int64_t r, int64_t b) {
        l = std::max(l, left_);
        t = std::max(t, top_);
        r = std::min(r, right_);
        b = std::min(b, bottom_);
        for (int64_t y = t; y < b; ++y)
            for (int64_t x = l; x < r; ++x) Put(Row(y), static_cast<int32_t>(x), 255, back_, backIndex_);
    }

    // Pixels with zero coverage are skipped, so whatever lies under the glyph's box stays visible.
    void DrawGlyph(const Glyph& g, int64_t x0, int64_t y0) {
        for (int gy = 0; gy < g.rows; ++gy) {
            const int64_t y = y0 + gy;
            if (y < top_ || y >= bottom_) continue;
            const int32_t row = Row(y);
            const uint8_t* cov = g.coverage.data() + static_cast<size_t>(gy) * static_cast<size_t>(g.width);
            for (int gx = 0; gx < g.width; ++gx) {
                const int64_t x = x0 + gx;
                if (cov[gx] == 0 || x < left_ || x >= right_) continue;
                Put(row, static_cast<int32_t>(x), cov[gx], text_, textIndex_);
            }
        }
    }

private:
    // A positive Height means the rows are stored bottom-up, so with 100 rows device row 0 is
    // stored row 99.
    int32_t Row(int64_t y) const { return static_cast<int32_t>(dib_.Height() > 0 ? dib_.RowCount - 1 - y : y); }

    // 24-bit buffers and 32-bit BI_RGB buffers are blended in place as blue, green, red in bytes
    // 0-2; the fourth byte is left untouched. Other 32-bit layouts and 16-bit buffers blend
    // through GetPixel/SetPixel. Palette buffers take the colour index where coverage is at least
    // 128. Any other bit count draws nothing.
    void Put(int32_t row, int32_t x, unsigned cov, TPixelBGR c, uint8_t index) {
        switch (bits_) {
        case 24:
        case 32:
            if (bits_ == 24 || rgb32_) {
                uint8_t* p = dib_.RowTable[row] + static_cast<size_t>(x) * (bits_ / 8);
                p[0] = Mix(c.b, p[0], cov);
                p[1] = Mix(c.g, p[1], cov);
                p[2] = Mix(c.r, p[2], cov);
                return;
            }
            [[fallthrough]];
        case 16: {
            const TPixelBGR o = dib_.GetPixel(row, x);
            dib_.SetPixel(row, x, {Mix(c.b, o.b, cov), Mix(c.g, o.g, cov), Mix(c.r, o.r, cov)});
            return;
        }
        case 1:
        case 4:
        case 8:
            if (cov >= 128) dib_.SetIndex(row, x, index);
            return;
        default: return;
        }
    }

    TFastDIB& dib_;
    TPixelBGR text_, back_;
    int bits_;
    bool rgb32_;
    uint8_t textIndex_ = 0, backIndex_ = 0;
    int64_t left_, top_, right_, bottom_;
};

}  // namespace

const char* TFont::FontFile() { return VELORIN_FONT_FILE; }

std::shared_ptr<TFont> TFont::Create(std::string_view face, int32_t height) {
    return std::make_shared<FtFont>(std::string(face), height);
}

// Makes and discards a font, so a missing or unusable font file throws now instead of at the first
// DrawText.
void TFont::CheckFontFile() { (void)Create("", DefaultHeight); }

// Returns the height of all lines together, in pixels and capped at INT32_MAX, even when nothing
// is painted; empty text returns 0. The default font is created once and kept.
int TDrawContext::DrawText(std::string_view text, TRect rect, uint32_t format) {
    if (text.empty()) return 0;
    if (!font_ && !defaultFont_) defaultFont_ = TFont::Create("", TFont::DefaultHeight);
    // Only fonts made by TFont::Create can render, so any other TFont is refused.
    auto* font = dynamic_cast<FtFont*>(font_ ? font_.get() : defaultFont_.get());
    if (!font) throw Exception("The selected font cannot draw text");

    // Split into lines; with DT_SINGLELINE the breaks are dropped.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (format & DT_SINGLELINE) continue;
            // CR LF counts as a single break, while a lone CR or LF each start a line, so "a\n\nb"
            // has three lines. With DT_SINGLELINE the breaks are simply removed, so "a\nb" draws
            // as "ab".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
            continue;
        }
        lines.back() += c;
    }

    const int64_t lineHeight = font->Height();
    const int64_t total = lineHeight * static_cast<int64_t>(lines.size());
    int64_t y = rect.Top;
    // The whole block of lines is aligned, and DT_BOTTOM wins over DT_VCENTER. With top 0, bottom
    // 100 and a total of 30, centring starts at y 35.
    if (format & DT_BOTTOM)
        y = int64_t{rect.Bottom} - total;
    else if (format & DT_VCENTER)
        y = int64_t{rect.Top} + (int64_t{rect.Bottom} - rect.Top - total) / 2;

    TFastDIB& dib = owner_;
    // The clip always stays inside the buffer. DT_NOCLIP only drops the limit of rect.
    int64_t cl = 0, ct = 0, cr = dib.Width(), cb = dib.RowCount;
    if (!(format & DT_NOCLIP)) {
        cl = std::max<int64_t>(cl, rect.Left);
        ct = std::max<int64_t>(ct, rect.Top);
        cr = std::min<int64_t>(cr, rect.Right);
        cb = std::min<int64_t>(cb, rect.Bottom);
    }
    const int result = static_cast<int>(std::min<int64_t>(total, INT32_MAX));
    // A buffer without pixel memory draws nothing but still reports the height.
    if (!dib.PixelData || dib.RowTable.empty()) return result;
    Painter painter(dib, ColorOf(textColor_), ColorOf(bkColor_), cl, ct, cr, cb);
    if (painter.Empty()) return result;

    for (const std::string& line : lines) {
        int64_t width = 0;
        // The line width is the sum of whole-pixel advances; it also decides which glyphs are
        // rendered and cached.
        for (const char c : line) width += font->GlyphFor(static_cast<uint8_t>(c)).advance;
        int64_t x = rect.Left;
        // DT_RIGHT wins over DT_CENTER. Centring a 40-pixel line in a rect from 10 to 110 starts
        // it at x 40.
        if (format & DT_RIGHT)
            x = int64_t{rect.Right} - width;
        else if (format & DT_CENTER)
            x = int64_t{rect.Left} + (int64_t{rect.Right} - rect.Left - width) / 2;
        // The opaque box covers only the line's advance width and its cell height. Glyph pixels
        // that reach beyond the advances land on unfilled ground.
        if (bkMode_ == BK_OPAQUE) painter.Fill(x, y, x + width, y + lineHeight);
        const int64_t baseline = y + font->Ascent();
        for (const char c : line) {
            const Glyph& g = font->GlyphFor(static_cast<uint8_t>(c));
            // The bitmap's top row sits g.top pixels above the baseline, and its left column is
            // g.left pixels from the pen.
            if (g.draw) painter.DrawGlyph(g, x + g.left, baseline - g.top);
            x += g.advance;
        }
        y += lineHeight;
    }
    return result;
}

}  // namespace velorin
