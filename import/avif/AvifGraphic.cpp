// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/avif/AvifGraphic.h"

#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "imaging/FormatStr.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/LibraryPicture.h"
#include "import/common/Orientation.h"

namespace velorin {

const TGraphicClass TAvifGraphic::Class{"TAvifGraphic", &TDibGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TAvifGraphic); }};
const TGraphicClass& AvifGraphicClass() { return TAvifGraphic::Class; }

namespace {

struct TDecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
using TDecoder = std::unique_ptr<avifDecoder, TDecoderDeleter>;

// libavif's text for the result, and its details when it has any.
void Check(const avifDecoder& decoder, avifResult result) {
    if (result == AVIF_RESULT_OK) return;
    if (result == AVIF_RESULT_OUT_OF_MEMORY) throw EOutOfMemory("Out of memory");
    std::string message = avifResultToString(result);
    if (decoder.diag.error[0] != '\0') message += Format(": %s", {decoder.diag.error});
    throw EAVIFError(message);
}

// The file's rotation (irot: quarter turns anticlockwise) and then mirroring
// (imir: 0 swaps top and bottom, 1 left and right, as browsers show them) as
// the orientation a camera records.
int OrientationOf(const avifImage& image) {
    const int turns = (image.transformFlags & AVIF_TRANSFORM_IROT) ? image.irot.angle & 3 : 0;
    const int mirror = (image.transformFlags & AVIF_TRANSFORM_IMIR) ? 1 + (image.imir.mode & 1) : 0;
    static constexpr int kOrientation[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
    return kOrientation[turns][mirror];
}

// Bits per pixel of the planes the AV1 decoder fills (luma, chroma as
// subsampled, alpha).
unsigned PlaneBits(const avifImage& image, bool alpha) {
    const unsigned sample = image.depth > 8 ? 16 : 8;
    unsigned halves;  // samples per pixel, in halves
    switch (image.yuvFormat) {
    case AVIF_PIXEL_FORMAT_YUV444: halves = 6; break;
    case AVIF_PIXEL_FORMAT_YUV422: halves = 4; break;
    case AVIF_PIXEL_FORMAT_YUV420: halves = 3; break;
    default: halves = 2; break;
    }
    return sample * (halves + (alpha ? 2 : 0)) / 2;
}

// A straight colour from one multiplied by its alpha.
inline uint8_t Unmultiplied(unsigned colour, unsigned alpha) {
    return alpha == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (colour * 255 + alpha / 2) / alpha));
}

// Converts the decoded picture into target (sized to it), rows top first as
// libavif writes them; blue, green, red and, in 32 bits, straight alpha.
void ConvertInto(const avifDecoder& decoder, TFastDIB& target) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder.image);
    rgb.depth = 8;
    const bool alpha = target.BitCount() == 32;
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    // libavif's own conversion everywhere: libyuv, where the library has it,
    // rounds differently, and a build without it would give other bytes.
    rgb.avoidLibYUV = AVIF_TRUE;
    // Colours stored multiplied by alpha come out so and are divided here:
    // libavif divides with libyuv whatever it is told, and libyuv's vector
    // code (natively) and its plain code (the web build) round differently.
    rgb.alphaPremultiplied = decoder.image->alphaPremultiplied;
    rgb.pixels = target.PixelData;
    rgb.rowBytes = static_cast<uint32_t>(target.RowSize);
    Check(decoder, avifImageYUVToRGB(decoder.image, &rgb));
    if (!alpha || !rgb.alphaPremultiplied) return;
    for (int32_t y = 0; y < target.RowCount; ++y) {
        uint8_t* p = target.RowTable[static_cast<size_t>(y)];
        for (int32_t x = 0; x < target.Width(); ++x, p += 4)
            for (int c = 0; c < 3; ++c) p[c] = Unmultiplied(p[c], p[3]);
    }
}

}  // namespace

void TAvifGraphic::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> data = stream.Rest();
    TFastDIB none;
    Straight.TakeOver(none);
    TDecoder decoder(avifDecoderCreate());
    if (!decoder) throw EOutOfMemory("Out of memory");
    // Files that browsers show though they break a rule of the format (an
    // older encoder's missing pixel information) are read too.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->maxThreads = 1;
    decoder->ignoreExif = decoder->ignoreXMP = AVIF_TRUE;
    // The allocation gate decides on sizes, here as for every format.
    decoder->imageSizeLimit = static_cast<uint32_t>(MaxPicturePixels);
    decoder->imageDimensionLimit = 0;
    Check(*decoder, avifDecoderSetIOMemory(decoder.get(), data.data(), data.size()));
    Check(*decoder, avifDecoderParse(decoder.get()));

    const avifImage& header = *decoder->image;
    const uint64_t w = header.width, h = header.height;
    const bool alpha = decoder->alphaPresent;
    const int orientation = OrientationOf(header);
    GateOrientedSize<EAVIFError>("AVIF", w, h, alpha ? 32 : 24, orientation);
    GatePictureSize<EAVIFError>("AVIF", w, h, PlaneBits(header, alpha));
    GateClaimedPixels<EAVIFError>("AVIF", w, h, data.size());

    Check(*decoder, avifDecoderNextImage(decoder.get()));
    const avifImage& image = *decoder->image;
    if (image.width != w || image.height != h) throw EAVIFError("AVIF frame differs in size from the picture");
    const auto width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    if (!alpha) {
        NewDib(width, height, 24, "True color");
        ConvertInto(*decoder, Dib);
        decoder.reset();
        FlipRows(Dib);
        ApplyOrientation(*this, orientation);
    } else {
        TFastDIB picture;
        picture.SetSize(width, height, 32);
        ConvertInto(*decoder, picture);
        decoder.reset();
        FlipRows(picture);
        ApplyOrientation(picture, orientation);
        FlattenOntoBlack(picture, *this);
        if (Options.KeepAlpha) Straight.TakeOver(picture);
    }
    stream.Seek(stream.Size());
}

bool TAvifGraphic::TakeTransparency(TFastDIB& target) {
    if (!Straight.PixelData) return false;
    target.TakeOver(Straight);
    return true;
}

}  // namespace velorin
