// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/gif/GifGraphic.h"

#include <algorithm>
#include <cstring>

#include "imaging/DrawContext.h"
#include "imaging/FormatStr.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/Bytes.h"

namespace velorin {

namespace {

// This face is used when the bitmap has no font yet.
constexpr const char* kDefaultFace = "Arial";

// Extensions other than plain text change nothing, so a frame keeps only a
// bounded amount of them; the rest is still read for its structure.
constexpr size_t kMaxKeptExtensions = 4096;
// The limits hold per frame, because each TGIFFrame::Read starts its own budget.
constexpr size_t kMaxKeptExtensionBytes = 16u << 20;

// Copies an 8-bit frame into a 24-bit one; pixels past `reached` in data order
// become white.
void ToTrueColor(TFastDIB& bitmap, uint64_t reached, bool interlaced) {
    // The 24-bit size is gated before allocating and throws Exception when refused.
    TFastDIB rgb;
    const int32_t w = bitmap.Width(), h = bitmap.RowCount;
    if (w > 0 && h > 0) GatePictureSize<Exception>("GIF", static_cast<uint64_t>(w), static_cast<uint64_t>(h), 24);
    rgb.SetSize(w, h, 24);
    // Rows are visited in the order the data fills them, so k counts pixels as the decoder writes
    // them. For example, w = 10 and reached = 25 without interlacing colour rows 0 and 1 and five
    // pixels of row 2, and the rest is white.
    const std::vector<int32_t> rows = GifRowOrder(h, interlaced);
    uint64_t k = 0;
    for (int32_t y : rows) {
        // Row y, counted from the top, is buffer row h - 1 - y.
        const uint8_t* src = bitmap.RowTable[h - 1 - y];
        uint8_t* dst = rgb.RowTable[h - 1 - y];
        for (int32_t x = 0; x < w; ++x, ++k, dst += 3) {
            if (k < reached) {
                const TRGBQuad& q = bitmap.ColorTable[src[x]];
                dst[0] = q.rgbBlue;
                dst[1] = q.rgbGreen;
                dst[2] = q.rgbRed;
            } else {
                dst[0] = dst[1] = dst[2] = 255;
            }
        }
    }
    // The 24-bit copy replaces the frame's bitmap.
    bitmap.CopyFrom(rgb);
}

// Puts the canvas's background colour and mode back on every path.
class BackgroundGuard {
public:
    explicit BackgroundGuard(TDrawContext& dc) : dc_(dc), color_(dc.BkColor()), mode_(dc.BkMode()) {}
    ~BackgroundGuard() {
        dc_.SetBkColor(color_);
        dc_.SetBkMode(mode_);
    }
    // The guard cannot be copied, so the saved colour and mode are put back exactly once.
    BackgroundGuard(const BackgroundGuard&) = delete;
    BackgroundGuard& operator=(const BackgroundGuard&) = delete;

private:
    TDrawContext& dc_;
    TColorRef color_;
    int mode_;
};

// Reads the sub-blocks up to the terminator, handing each to `use`.
template <class F>
void ReadSubBlocks(TStream& s, F&& use) {
    // A length byte holds at most 255, so every sub-block fits.
    uint8_t block[255];
    for (;;) {
        const uint8_t n = s.ReadByte();
        // A zero length is the terminator and is consumed here.
        if (n == 0) return;
        s.ReadBuffer(block, n);
        use(block, n);
    }
}

// Reads a first sub-block into `fields` (zero-padded, extra bytes skipped).
// False when it is the terminator.
bool ReadFirstSubBlock(TStream& s, uint8_t* fields, size_t size) {
    // A terminator read here is already consumed, so callers read no more blocks after false.
    const uint8_t n = s.ReadByte();
    if (n == 0) return false;
    uint8_t block[255];
    s.ReadBuffer(block, n);
    // A short block leaves the missing fields at 0. For example, a 2-byte control block gives
    // DelayTime from f[1] alone and TransparentIndex 0.
    std::memset(fields, 0, size);
    std::memcpy(fields, block, std::min<size_t>(n, size));
    return true;
}

// count is the number of extensions a frame keeps, bytes the text and data they hold, and Keep
// checks both before anything is added.
struct ExtensionBudget {
    size_t count = 0;
    size_t bytes = 0;
    bool Keep(size_t more) const { return count < kMaxKeptExtensions && bytes + more <= kMaxKeptExtensionBytes; }
};

std::unique_ptr<TGIFExtension> ReadExtension(TStream& s, ExtensionBudget& budget) {
    // The label follows the 0x21 that TGIFFrame::Read has already consumed.
    const uint8_t label = s.ReadByte();
    switch (label) {
    case 0x01: {
        auto ext = std::make_unique<TPlainTextExtension>();
        uint8_t f[12];
        if (ReadFirstSubBlock(s, f, sizeof f)) {
            ext->GridLeft = LoadLE16(f);
            ext->GridTop = LoadLE16(f + 2);
            ext->GridWidth = LoadLE16(f + 4);
            ext->GridHeight = LoadLE16(f + 6);
            ext->CellWidth = f[8];
            ext->CellHeight = f[9];
            ext->ForegroundIndex = f[10];
            ext->BackgroundIndex = f[11];
            ReadSubBlocks(s, [&](const uint8_t* p, size_t n) {
                // Each kept line costs its length plus one stored end offset. Lines past the
                // budget are read and dropped.
                if (budget.Keep(n + sizeof(size_t))) {
                    budget.bytes += n + sizeof(size_t);
                    ext->Lines.Add(p, n);
                }
            });
        }
        return ext;
    }
    case 0xF9: {
        auto ext = std::make_unique<TGraphicControlExtension>();
        uint8_t f[4];
        if (ReadFirstSubBlock(s, f, sizeof f)) {
            ext->Flags = f[0];
            ext->DelayTime = LoadLE16(f + 1);
            ext->TransparentIndex = f[3];
            // Sub-blocks after the four fields are skipped.
            ReadSubBlocks(s, [](const uint8_t*, size_t) {});
        }
        return ext;
    }
    case 0xFE: {
        auto ext = std::make_unique<TCommentExtension>();
        ReadSubBlocks(s, [&](const uint8_t* p, size_t n) {
            if (budget.Keep(n + sizeof(size_t))) {
                budget.bytes += n + sizeof(size_t);
                ext->Lines.Add(p, n);
            }
        });
        return ext;
    }
    case 0xFF: {
        auto ext = std::make_unique<TApplicationExtension>();
        uint8_t f[11];
        if (ReadFirstSubBlock(s, f, sizeof f)) {
            // The identifier is always 11 bytes, zero-filled when the block is shorter.
            ext->Identifier.assign(reinterpret_cast<const char*>(f), sizeof f);
            ReadSubBlocks(s, [&](const uint8_t* p, size_t n) {
                // Application data costs only its own bytes.
                if (budget.Keep(n)) {
                    budget.bytes += n;
                    ext->Data.insert(ext->Data.end(), p, p + n);
                }
            });
        }
        return ext;
    }
    // Blocks of unknown labels are skipped, and nullptr means nothing is kept.
    default: ReadSubBlocks(s, [](const uint8_t*, size_t) {}); return nullptr;
    }
}

}  // namespace

// TColorTable -----------------------------------------------------------------

TColorTable::TColorTable(TStream& stream, uint8_t sizeField) {
    // The low 3 bits n give 2 << n entries of 3 bytes. For example, 7 gives 256 entries, which is
    // 768 bytes, and 0 gives 2.
    entries_.resize(3u * (2u << (sizeField & 7)));
    stream.ReadBuffer(entries_.data(), entries_.size());
}

TColorRef TColorTable::Color(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("Index %d out of range [0..%d]", {index, Count() - 1}));
    const uint8_t* e = &entries_[3 * static_cast<size_t>(index)];
    // Entries are stored red, green, blue in file order.
    return RGB(e[0], e[1], e[2]);
}

// TTextLines --------------------------------------------------------------------

void TTextLines::Add(const uint8_t* p, size_t n) {
    text_.append(reinterpret_cast<const char*>(p), n);
    // All lines share one string, and ends_ records where each one stops.
    ends_.push_back(text_.size());
}

// i must be below the line count, and line i runs from the end of line i - 1.
std::string_view TTextLines::Line(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
}

// TPlainTextExtension -------------------------------------------------------------

void TPlainTextExtension::Apply(TGIFFrame& frame, const TImageDescriptor& descriptor) {
    // This throws once the frame is read-only, so it works only while Read is still applying
    // extensions.
    TFastDIB& bitmap = frame.EditableBitmap();
    // Text is drawn in exact colours, which a palette of the image's own
    // colours cannot promise.
    if (bitmap.BitCount() != 24) ToTrueColor(bitmap, ~uint64_t{0}, false);
    // An existing face is kept, and the height becomes CellHeight.
    const std::string face = bitmap.FontHandle ? bitmap.FontHandle->Face() : std::string(kDefaultFace);
    bitmap.SetFont(face, CellHeight);
    TDrawContext& dc = *bitmap.DeviceContext;
    BackgroundGuard guard(dc);
    TColorRef text = RGB(0, 0, 0), background = RGB(255, 255, 255);
    // Without a colour table the text is black on white, and an index beyond the table throws
    // EListError.
    if (descriptor.ColorTable) {
        text = descriptor.ColorTable->Color(ForegroundIndex);
        background = descriptor.ColorTable->Color(BackgroundIndex);
    }
    dc.SetTextColor(text);
    dc.SetBkColor(background);
    dc.SetBkMode(BK_OPAQUE);
    // Only the first line is drawn, on one line at the grid's top left.
    if (Lines.Count() > 0) {
        const TRect grid{GridLeft, GridTop, GridLeft + GridWidth, GridTop + GridHeight};
        dc.DrawText(Lines.Line(0), grid, DT_LEFT | DT_TOP | DT_SINGLELINE);
    }
}

// TGIFFrame ---------------------------------------------------------------------------

TFastDIB& TGIFFrame::EditableBitmap() {
    if (readOnly_) throw EInvalidGraphicOperation(Format("Cannot modify %s bitmap", {ClassName}));
    return bitmap_;
}

void TGIFFrame::Read(TStream& s, uint8_t introducer, const TImportHooks& hooks) {
    std::vector<std::unique_ptr<TGIFExtension>> extensions;
    ExtensionBudget budget;
    // Extensions before the image descriptor are collected. Only 0x21, 0x3B and 0x2C are accepted.
    for (uint8_t b = introducer;; b = s.ReadByte()) {
        if (b == 0x21) {
            std::unique_ptr<TGIFExtension> ext = ReadExtension(s, budget);
            // Keep(0) stops adding extensions once the count or byte limit is reached.
            if (ext && budget.Keep(0)) {
                ++budget.count;
                extensions.push_back(std::move(ext));
            }
            continue;
        }
        if (b == 0x3B) {
            // The trailer belongs to the parsing loop: an image without data.
            s.Seek(s.Position() - 1);
            bitmap_.SetSize(0, 0, 8);
            readOnly_ = true;
            return;
        }
        if (b == 0x2C) break;
        // Any other byte throws.
        throw EInvalidGraphicOperation(Format("Invalid GIF format seperator: $%x", {static_cast<unsigned>(b)}));
    }

    TImageDescriptor descriptor;
    descriptor.Left = s.ReadWord();
    descriptor.Top = s.ReadWord();
    descriptor.Width = s.ReadWord();
    descriptor.Height = s.ReadWord();
    descriptor.Flags = s.ReadByte();
    // Flag 0x80 marks a local table, and the low three bits give its size.
    if (descriptor.Flags & 0x80) descriptor.LocalColorTable = std::make_unique<TColorTable>(s, descriptor.Flags & 7);
    // A local table takes precedence over the global one, and with neither ColorTable stays null.
    descriptor.ColorTable =
        descriptor.LocalColorTable ? descriptor.LocalColorTable.get() : owner_.GlobalColorTable.get();

    TRasterData raster;
    raster.MinCodeSize = s.ReadByte();
    // All sub-blocks of the image data are joined into one buffer.
    ReadSubBlocks(s, [&](const uint8_t* p, size_t n) { raster.Data.insert(raster.Data.end(), p, p + n); });

    // Hostile files: every image's bitmap counts against one budget, and a
    // few bytes may not claim a huge image they could never fill.
    const uint64_t pixels = static_cast<uint64_t>(descriptor.Width) * descriptor.Height;
    // The fixed charge per image means many tiny or empty images still add up against
    // MaxTotalPixels. ChargedPixels lives in the shared TGIFData, so it covers all frames.
    const uint64_t charge = pixels + TGIFData::PixelsChargedPerImage;
    if (pixels > 0) GatePictureSize<Exception>("GIF", descriptor.Width, descriptor.Height, 8);
    if (owner_.ChargedPixels + charge > TGIFData::MaxTotalPixels ||
        pixels > TDecoder::MostPixelsFrom(raster.Data.size()))
        throw Exception("Error loading GIF");
    owner_.ChargedPixels += charge;

    // Palette: the table's colours, then white (the pixels the data does not
    // reach are white). Without a table, grey levels by index.
    bitmap_.SetSize(descriptor.Width, descriptor.Height, 8);
    int white = -1;
    if (const TColorTable* table = descriptor.ColorTable) {
        const int n = table->Count();
        const uint8_t* e = table->Entries();
        for (int i = 0; i < n; ++i) {
            bitmap_.Palette[i] = TRGBQuad{e[3 * i + 2], e[3 * i + 1], e[3 * i], 0};
            // white becomes the first pure-white table entry.
            if (white < 0 && e[3 * i] == 255 && e[3 * i + 1] == 255 && e[3 * i + 2] == 255) white = i;
        }
        // Indexes beyond the table show white, like the pixels not reached.
        for (int i = n; i < 256; ++i) bitmap_.Palette[i] = TRGBQuad{255, 255, 255, 0};
        // Otherwise white is the first index past the table. A full 256-entry table without white
        // leaves it at -1.
        if (white < 0 && n < 256) white = n;
    } else {
        for (int i = 0; i < 256; ++i) {
            const uint8_t v = static_cast<uint8_t>(i);
            bitmap_.Palette[i] = TRGBQuad{v, v, v, 0};
        }
        // In grey levels, index 255 is white.
        white = 255;
    }
    bitmap_.Info.bmiHeader.biClrUsed = 256;
    bitmap_.UpdateColorTable();
    // Filling with the white index makes unreached pixels white. With no white index the fill is
    // 0, and the frame is converted below.
    if (bitmap_.PixelData) std::memset(bitmap_.PixelData, white < 0 ? 0 : white, bitmap_.Info.bmiHeader.biSizeImage);

    // Decode returns how many pixels, in data order, it wrote.
    const uint64_t reached = TDecoder::Decode(raster, bitmap_, descriptor.Interlaced());
    // For example, a 256-colour table without white, with data reaching 100 of 200 pixels, becomes
    // 24-bit with the last 100 pixels white.
    if (white < 0 && reached < pixels) ToTrueColor(bitmap_, reached, descriptor.Interlaced());

    for (const auto& ext : extensions) {
        try {
            // An Exception from one extension is reported through ShowError when it is set, and
            // the remaining extensions still run.
            ext->Apply(*this, descriptor);
        } catch (const Exception& e) {
            if (hooks.ShowError) hooks.ShowError(e.Message());
        }
    }
    // From here on EditableBitmap throws.
    readOnly_ = true;
}

// TGIFData ------------------------------------------------------------------------------

void TGIFData::Parse(const TImportHooks& hooks) {
    if (Parsed) return;
    // The flag is set before reading, so a parse that throws is not retried and Images keeps what
    // was read.
    Parsed = true;
    TStream s(FileData);
    s.Seek(6);  // signature and version are not checked
    ScreenWidth = s.ReadWord();
    ScreenHeight = s.ReadWord();
    ScreenFlags = s.ReadByte();
    BackgroundIndex = s.ReadByte();
    AspectRatio = s.ReadByte();
    // The global table follows the screen fields, with the same flag and size bits as a local one.
    if (ScreenFlags & 0x80) GlobalColorTable = std::make_unique<TColorTable>(s, ScreenFlags & 7);
    for (;;) {
        const uint8_t b = s.ReadByte();
        // Each byte other than the trailer starts a frame, which is added only after its Read
        // returns.
        if (b == 0x3B) return;
        auto frame = std::make_unique<TGIFFrame>(*this);
        frame->Read(s, b, hooks);
        Images.push_back(std::move(frame));
    }
}

// TGIFImage -----------------------------------------------------------------------------

const TGraphicClass TGIFImage::Class{"TGIFImage", &TGraphic::Class,
                                     [] { return std::unique_ptr<TGraphic>(new TGIFImage); }};

void TGIFImage::Read(TStream& stream, const TImportHooks& hooks) {
    // The rest of the stream is copied, and the stream is left at its end.
    data_ = std::make_shared<TGIFData>();
    current_ = -1;
    const std::span<const uint8_t> rest = stream.Rest();
    data_->FileData.assign(rest.begin(), rest.end());
    stream.Seek(stream.Size());
    try {
        data_->Parse(hooks);
    } catch (const Exception&) {
        // Images read completely before the damage stay.
        if (data_->Images.empty()) throw;
    }
    SelectFrame(0);
}

int TGIFImage::FrameCount() {
    // The first parse in Read has already set Parsed, so this call reads nothing again.
    data_->Parse();
    return static_cast<int>(data_->Images.size());
}

void TGIFImage::SelectFrame(int index) {
    const int count = FrameCount();
    // An index past the end selects the last frame, and a negative one selects frame 0, or -1 when
    // there are no frames.
    if (index >= count) index = count - 1;
    if (index < 0) index = count > 0 ? 0 : -1;
    // OnChange runs only when the selection changes.
    if (index == current_) return;
    current_ = index;
    if (OnChange) OnChange();
}

const TFastDIB& TGIFImage::FrameBitmap(int index) {
    const int count = FrameCount();
    // Indexes past the end and negative indexes throw different errors.
    if (index >= count) throw EInvalidGraphicOperation(Format("Invalid frame number %d (0..%d)", {index, count - 1}));
    if (index < 0) throw EListError(Format("List index out of bounds (%d)", {index}));
    return data_->Images[static_cast<size_t>(index)]->Bitmap();
}

const TFastDIB* TGIFImage::PixelSource() const {
    // Returns nullptr when no frame is selected.
    if (current_ < 0 || static_cast<size_t>(current_) >= data_->Images.size()) return nullptr;
    return &data_->Images[static_cast<size_t>(current_)]->Bitmap();
}

bool TGIFImage::TakeTrueColor(TFastDIB& target) {
    const TFastDIB* bitmap = &CurrentBitmap();  // no image at all: the frame error
    // A frame without image data has an empty bitmap: nothing to copy from.
    if (bitmap->Width() < 1 || bitmap->RowCount < 1) return false;
    // When the target already has this size at 24 bits, its old pixels are cleared to black before
    // the copy.
    const bool same = target.PixelData && target.Width() == bitmap->Width() && target.Height() == bitmap->RowCount &&
                      target.BitCount() == 24;
    target.SetSize(bitmap->Width(), bitmap->RowCount, 24);
    if (same) std::memset(target.PixelData, 0, target.Info.bmiHeader.biSizeImage);
    // The frame is drawn into the target's context at 0, 0.
    target.DeviceContext->BitBlt(0, 0, target.Width(), target.RowCount, *bitmap, 0, 0);
    return true;
}

const TGraphicClass& GIFImageClass() { return TGIFImage::Class; }

}  // namespace velorin
