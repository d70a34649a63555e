#pragma once
// Our stand-in for a platform memory drawing context: it draws straight into
// the pixel memory of the TFastDIB it is bound to.
#include <memory>
#include <string>
#include <string_view>

#include "imaging/FastDIB.h"

namespace velorin {

// A font resolved through fontconfig and rendered with FreeType. Height is the
// character-cell height in pixels (ascent + descent).
class TFont {
public:
    // Resolves the face (falling back to fontconfig's best match); throws
    // velorin::Exception when no font at all can be loaded.
    static std::shared_ptr<TFont> Create(std::string_view face, int32_t height);
    virtual ~TFont() = default;
    virtual const std::string& Face() const = 0;  // the face that was asked for
    virtual const std::string& File() const = 0;  // the font file actually used
    virtual int32_t Height() const = 0;
};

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

    // Draws text in the rectangle per the DT_ flags; returns the text height.
    int DrawText(std::string_view text, TRect rect, uint32_t format);

    TFastDIB& Owner() const { return owner_; }

private:
    TFastDIB& owner_;
    std::shared_ptr<TFont> font_;       // none: the default font
    TColorRef textColor_ = RGB(0, 0, 0);
    TColorRef bkColor_ = RGB(255, 255, 255);
    int bkMode_ = BK_OPAQUE;
};

}  // namespace velorin
