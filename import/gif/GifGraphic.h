// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The GIF reader: the whole file is kept in memory, parsed once on first
// demand, every image decoded into a bitmap of its own; the picture shows the
// first image at the frame's own size and reports the logical screen size.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/FastDIB.h"
#include "import/Graphic.h"
#include "import/Stream.h"
#include "import/gif/GifLzw.h"

namespace velorin {

class TGIFData;
class TGIFFrame;

class TColorTable {
public:
    // Reads 3 * 2^(sizeField + 1) bytes.
    TColorTable(TStream& stream, uint8_t sizeField);
    int Count() const { return static_cast<int>(entries_.size() / 3); }
    // The colour at index as 0x00BBGGRR; EListError outside 0..Count-1.
    TColorRef Color(int index) const;
    const uint8_t* Entries() const { return entries_.data(); }  // r, g, b per entry

private:
    std::vector<uint8_t> entries_;
};

struct TImageDescriptor {
    uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    uint8_t Flags = 0;
    std::unique_ptr<TColorTable> LocalColorTable;
    const TColorTable* ColorTable = nullptr;  // local, else global, else none
    bool Interlaced() const { return (Flags & 0x40) != 0; }
};

class TGIFExtension {
public:
    virtual ~TGIFExtension() = default;
    virtual uint8_t Label() const = 0;
    // What the extension does to the decoded image (most do nothing).
    virtual void Apply(TGIFFrame&, const TImageDescriptor&) {}
};

// Sub-blocks kept as lines of text, stored compactly (hostile files may hold
// millions of tiny sub-blocks).
class TTextLines {
public:
    void Add(const uint8_t* p, size_t n);
    size_t Count() const { return ends_.size(); }
    std::string_view Line(size_t i) const;

private:
    std::string text_;
    std::vector<size_t> ends_;
};

class TPlainTextExtension final : public TGIFExtension {
public:
    uint8_t Label() const override { return 0x01; }
    void Apply(TGIFFrame& frame, const TImageDescriptor& descriptor) override;
    uint16_t GridLeft = 0, GridTop = 0, GridWidth = 0, GridHeight = 0;
    uint8_t CellWidth = 0, CellHeight = 0, ForegroundIndex = 0, BackgroundIndex = 0;
    TTextLines Lines;
};

class TGraphicControlExtension final : public TGIFExtension {
public:
    uint8_t Label() const override { return 0xF9; }
    uint8_t Flags = 0;
    uint16_t DelayTime = 0;
    uint8_t TransparentIndex = 0;
};

class TCommentExtension final : public TGIFExtension {
public:
    uint8_t Label() const override { return 0xFE; }
    TTextLines Lines;
};

class TApplicationExtension final : public TGIFExtension {
public:
    uint8_t Label() const override { return 0xFF; }
    std::string Identifier;  // identifier and authentication code, 11 bytes
    std::vector<uint8_t> Data;
};

class TGIFFrame {
public:
    static constexpr const char* ClassName = "TGIFFrame";
    explicit TGIFFrame(TGIFData& owner) : owner_(owner) {}
    // Reads one image starting with its first block introducer.
    void Read(TStream& stream, uint8_t introducer, const TImportHooks& hooks);
    const TFastDIB& Bitmap() const { return bitmap_; }
    // The bitmap for changing; fails once the image is decoded.
    TFastDIB& EditableBitmap();
    TGIFData& Owner() const { return owner_; }

private:
    TGIFData& owner_;
    TFastDIB bitmap_;
    bool readOnly_ = false;
};

class TGIFData {
public:
    std::vector<uint8_t> FileData;
    bool Parsed = false;
    std::vector<std::unique_ptr<TGIFFrame>> Images;
    std::unique_ptr<TColorTable> GlobalColorTable;
    uint16_t ScreenWidth = 0, ScreenHeight = 0;
    uint8_t ScreenFlags = 0, BackgroundIndex = 0, AspectRatio = 0;

    // Decoded pixels of all images (plus a fixed charge per image) may not
    // exceed this, so that a file of many or huge images stays bounded.
    static constexpr uint64_t MaxTotalPixels = MaxPicturePixels;
    static constexpr uint64_t PixelsChargedPerImage = 16384;
    uint64_t ChargedPixels = 0;

    // Parses the whole file once; an error ends parsing, and the images read
    // before it stay. The hooks hear the errors of plain-text extensions.
    void Parse(const TImportHooks& hooks = {});
};

class TGIFImage final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }

    int32_t Width() const override { return data_->ScreenWidth; }
    int32_t Height() const override { return data_->ScreenHeight; }
    void Read(TStream& stream, const TImportHooks& hooks) override;
    const TFastDIB* PixelSource() const override;
    // The current image at its own size, not the logical screen's.
    bool TakeTrueColor(TFastDIB& target) override;
    int FrameCount();
    void SelectFrame(int index);
    const TFastDIB& FrameBitmap(int index);
    const TFastDIB& CurrentBitmap() { return FrameBitmap(current_); }
    int CurrentFrame() const { return current_; }
    bool Empty() const { return data_->FileData.empty(); }
    const std::shared_ptr<TGIFData>& Data() const { return data_; }

    std::function<void()> OnChange;  // a different image became current

private:
    std::shared_ptr<TGIFData> data_ = std::make_shared<TGIFData>();
    int current_ = -1;
};

}  // namespace velorin
