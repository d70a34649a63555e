// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Decoded pictures (TGraphic), their holder (TPicture), the format registry
// and the loader that picks a decoder by file extension.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/FastDIB.h"
#include "import/ImportHooks.h"
#include "import/Stream.h"

namespace velorin {

class TGraphic;

// What the caller of a load will do with the pixels, so that the decoder can
// prepare for it.
struct TDecodeOptions {
    // The pixels will be widened to 24 bits: pictures of fewer bits are
    // decoded into memory with room for that, to widen without a copy.
    bool RoomForTrueColor = false;
    // Keep the transparency of a picture that has one beside its flattened
    // pixels (TGraphic::Transparency).
    bool KeepAlpha = false;
};

// A class reference for decoders: its name, its parent (for "derives from")
// and a factory.
struct TGraphicClass {
    const char* Name;
    const TGraphicClass* Parent;
    std::unique_ptr<TGraphic> (*Create)();  // null for abstract classes
    bool InheritsFrom(const TGraphicClass& base) const {
        for (const TGraphicClass* c = this; c; c = c->Parent)
            if (c == &base) return true;
        return false;
    }
};

class TGraphic {
public:
    static const TGraphicClass Class;
    virtual ~TGraphic() = default;
    virtual const TGraphicClass& ClassType() const = 0;

    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // Reads the picture from the stream's position to its end; throws on
    // failure. The hooks hear what does not stop the decoding.
    void LoadFromStream(TStream& stream, const TImportHooks& hooks = {}, TDecodeOptions options = {}) {
        Options = options;
        Read(stream, hooks);
    }
    // The decoded pixels (1, 4, 8, 16, 24 or 32 bits with palette), or null
    // for pictures that can only draw themselves (icons, metafiles).
    virtual const TFastDIB* PixelSource() const { return nullptr; }
    // Draws the picture at its own size into a 24-bit buffer already sized to
    // Width() x Height(); by default a plain copy from PixelSource().
    virtual void DrawInto(TFastDIB& target) const;
    // Hands the picture over as 24 bits, at the size a caller receives it
    // (a GIF: its current image), taking over the decoded memory where it
    // can; the graphic may be left empty. False when there is no pixel.
    virtual bool TakeTrueColor(TFastDIB& target);
    // After a load with KeepAlpha: hands over the picture's colours, not
    // flattened, and its opacity (32 bits: blue, green, red, alpha); false
    // when the picture has no transparency.
    virtual bool TakeTransparency(TFastDIB& /*target*/) { return false; }

protected:
    virtual void Read(TStream& stream, const TImportHooks& hooks) = 0;
    TDecodeOptions Options;
};

// A decoder whose result is one device-independent bitmap of one of six kinds.
class TDibGraphic : public TGraphic {
public:
    static const TGraphicClass Class;
    int32_t Width() const override { return Dib.Width(); }
    int32_t Height() const override { return Dib.Height(); }
    const TFastDIB* PixelSource() const override { return Dib.PixelData ? &Dib : nullptr; }
    bool TakeTrueColor(TFastDIB& target) override;
    // "Black and white", "16 shades of gray", "256 shades of gray",
    // "16 color", "256 color" or "True color".
    std::string Kind;
    TFastDIB Dib;

    // Helpers for the decoders.
    // Sizes Dib for a width x height picture of bits per pixel; with room to
    // widen it to 24 bits in place when the load asks for that.
    void SizeDib(int32_t width, int32_t height, uint8_t bits);
    // Sizes Dib for a width x height picture of bits per pixel, all entries
    // of its palette black; the decoder fills rows and palette.
    void NewDib(int32_t width, int32_t height, uint8_t bits, std::string_view kind);
    // Row y counted from the top of the picture (Dib is stored bottom-up).
    uint8_t* TopRow(int32_t y) { return Dib.RowTable[static_cast<size_t>(Dib.RowCount - 1 - y)]; }
    void SetPaletteEntry(int index, uint8_t r, uint8_t g, uint8_t b);
    // Evenly spaced grey levels over every entry of Dib's bit count, black first.
    void SetGreyPalette();
};

class TPicture {
public:
    TGraphic* Graphic() const { return graphic_.get(); }
    void LoadFromFile(const std::string& path, const TImportHooks& hooks = {});  // LoadPictureFile
    // Takes the new graphic only once it has been read completely.
    void Assign(std::unique_ptr<TGraphic> graphic) { graphic_ = std::move(graphic); }

private:
    std::unique_ptr<TGraphic> graphic_;
};

// Registry -------------------------------------------------------------------

struct TFileFormat {
    const TGraphicClass* GraphicClass;
    std::string Extension;  // lower case, no dot
    std::string Description;
    int DescriptionResource = 0;
    // The formats added after the program's first fifteen (WebP, AVIF, HEIF):
    // the dialog filter lists them after those, in registration order, so the
    // filter reads as it always did up to them.
    bool ListedLast = false;
};

using TFileFormatsList = std::vector<TFileFormat>;

// Every format the program reads, in registration order; built on first use
// and never changed afterwards.
const TFileFormatsList& FileFormats();
// Appends a format to a list of one's own (a later entry wins a lookup).
void AddPictureFormat(TFileFormatsList& list, std::string_view extension, std::string_view description,
                      const TGraphicClass& cls);
const TGraphicClass* FindPictureDecoder(std::string_view extension, const TFileFormatsList& list = FileFormats());
std::string BuildPictureFilter(const TGraphicClass& base = TGraphic::Class,
                               const TFileFormatsList& list = FileFormats());
// The extension rule of the loader: after the last dot, none when a '/',
// '\\' or ':' follows it; without the dot.
std::string PictureFileExtension(std::string_view path);
void LoadPictureFile(TPicture& holder, const std::string& path, const TImportHooks& hooks = {},
                     TDecodeOptions options = {}, const TFileFormatsList& formats = FileFormats());

// Appends a format that the dialog filter lists after the others.
void AddPictureFormatListedLast(TFileFormatsList& list, std::string_view extension, std::string_view description,
                                const TGraphicClass& cls);

// Limits applied to every picture file (hostile input).
constexpr uint64_t MaxPictureFileBytes = 512ull << 20;
constexpr uint64_t MaxPicturePixels = 1ull << 28;
// Pixel memory plus the row table of one decoded picture: a narrow, very tall
// picture is within the pixel limit but costs a row-table entry per line.
constexpr uint64_t MaxPictureBytes = 1ull << 30;
// Pixels a picture may claim beyond what its data could fill, where a
// format leaves unreached pixels blank (GIF images, run-length bitmaps): a
// cut-off or sparse file still shows, a few bytes cannot claim gigabytes.
constexpr uint64_t PixelsFreeOfData = 1ull << 22;
// Beyond PixelsFreeOfData, the pixels one byte of a lossless WebP, AVIF or
// HEIF file may claim. Their coding has no least cost per pixel: a blank
// picture is a few hundred bytes at any size, so a tiny file could otherwise
// claim the largest picture the gate lets through (a gigabyte and seconds of
// decoding). A picture with anything in it takes far more bytes: a blank
// 4096 x 4096 picture at the encoders' defaults has 23800 (lossless WebP),
// 33700 (AVIF) and 1600 (HEIC) pixels per byte, the photos of the tests
// under 10. Blank pictures far above PixelsFreeOfData are refused.
constexpr uint64_t PixelsPerByteOfCodedData = 1ull << 12;
constexpr uint64_t DecodedPictureBytes(uint64_t width, uint64_t height, unsigned bitCount) {
    return ((bitCount * width + 31) / 32) * 4 * height + sizeof(void*) * height;
}

// The allocation gate every decoder passes before it allocates a decoded
// picture: more pixels than MaxPicturePixels, or more than MaxPictureBytes
// for pixels of bitCount bits plus the row table, are refused. Returns the
// refusal text (naming the limit), or empty when acceptable.
std::string PictureSizeRefusal(std::string_view format, uint64_t width, uint64_t height, unsigned bitCount);
// The gate throwing E with its text.
template <class E>
void GatePictureSize(std::string_view format, uint64_t width, uint64_t height, unsigned bitCount) {
    std::string refusal = PictureSizeRefusal(format, width, height, bitCount);
    if (!refusal.empty()) throw E(std::move(refusal));
}
// The refusal text for a picture that needs more bytes than the file could encode.
std::string PictureDataRefusal(std::string_view format, uint64_t width, uint64_t height, uint64_t fileBytes);

}  // namespace velorin
