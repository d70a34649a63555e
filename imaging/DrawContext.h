// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Our stand-in for a platform memory drawing context: it draws straight into
// the pixel memory of the TFastDIB it is bound to.
#include <memory>
#include <string>
#include <string_view>

#include "imaging/FastDIB.h"

namespace velorin {

// A font rendered with FreeType from the one font file the program is built
// with (FontFile()), whatever face is asked for: text then looks the same on
// every machine. Height is the character-cell height in pixels (ascent +
// descent); 0 or less gives the default cell height.
class TFont {
public:
    // Throws velorin::Exception naming the file when it cannot be opened.
    static std::shared_ptr<TFont> Create(std::string_view face, int32_t height);
    static const char* FontFile();
    // Opens the font file once, so that a missing one is found before any text
    // is drawn; throws as Create() does.
    static void CheckFontFile();
    static constexpr int32_t DefaultHeight = 16;
    virtual ~TFont() = default;
    virtual const std::string& Face() const = 0;    // the face that was asked for
    virtual const std::string& Family() const = 0;  // the family of the font file
    virtual const std::string& File() const = 0;    // FontFile()
    virtual int32_t Height() const = 0;             // cell height in pixels
    virtual int32_t Ascent() const = 0;             // pixels above the baseline
};

// The palette index whose colour (in the colour table the drawing context
// sees) is nearest to the pixel; for 1-, 4- and 8-bit buffers.
uint8_t NearestColorIndex(const TFastDIB& dib, TPixelBGR color);

class TDrawContext : public IDrawTarget {
public:
    explicit TDrawContext(TFastDIB& owner) : owner_(owner) {}

    // Plain source copy of (srcX, srcY, w, h) of src to (dstX, dstY) here, both
    // in top-down coordinates, clipped to both buffers. Converts any of the
    // source bit counts (1, 4, 8 with palette, 16, 24, 32) into this buffer's.
    void BitBlt(int dstX, int dstY, int w, int h, const TFastDIB& src, int srcX, int srcY);
    void BlitFrom(const TFastDIB& src, int srcX, int srcY, int w, int h, int dstX, int dstY) override {
        BitBlt(dstX, dstY, w, h, src, srcX, srcY);
    }

    std::shared_ptr<TFont> SelectFont(std::shared_ptr<TFont> font);  // returns the previous one
    const std::shared_ptr<TFont>& Font() const { return font_; }
    void SetTextColor(TColorRef c) { textColor_ = c; }
    TColorRef TextColor() const { return textColor_; }
    void SetBkColor(TColorRef c) { bkColor_ = c; }
    TColorRef BkColor() const { return bkColor_; }
    void SetBkMode(int mode) { bkMode_ = mode; }
    int BkMode() const { return bkMode_; }

    // Draws text (single-byte Latin-1) in the rectangle, which is in top-down
    // coordinates, per the DT_ flags: left/top by default, DT_CENTER, DT_RIGHT,
    // DT_VCENTER and DT_BOTTOM place the whole block, line breaks ("\n",
    // "\r\n", "\r") start new lines unless DT_SINGLELINE, no word wrap, clipped
    // to the rectangle unless DT_NOCLIP and always to the buffer. Opaque mode
    // fills each line's cell with BkColor(). Returns the text height.
    int DrawText(std::string_view text, TRect rect, uint32_t format);

    TFastDIB& Owner() const { return owner_; }

private:
    TFastDIB& owner_;
    std::shared_ptr<TFont> font_;         // none: the default font
    std::shared_ptr<TFont> defaultFont_;  // made on first use
    TColorRef textColor_ = RGB(0, 0, 0);
    TColorRef bkColor_ = RGB(255, 255, 255);
    int bkMode_ = BK_OPAQUE;
};

}  // namespace velorin
