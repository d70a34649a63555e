// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/webp/WebpGraphic.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <span>

#include "imaging/FormatStr.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/LibraryPicture.h"

namespace velorin {

const TGraphicClass TWebpGraphic::Class{"TWebpGraphic", &TDibGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TWebpGraphic); }};
const TGraphicClass& WebpGraphicClass() { return TWebpGraphic::Class; }

namespace {

// libwebp reports a status code and no text: these are its codes' meanings.
[[noreturn]] void Fail(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: throw EOutOfMemory("Out of memory");
    case VP8_STATUS_NOT_ENOUGH_DATA: throw EWebPError("WebP file is cut short (not enough data)");
    case VP8_STATUS_UNSUPPORTED_FEATURE: throw EWebPError("WebP file uses a feature that is not supported");
    case VP8_STATUS_BITSTREAM_ERROR: throw EWebPError("WebP file is not valid or corrupted (bitstream error)");
    default: throw EWebPError(Format("WebP decoding failed (status %d)", {static_cast<int>(status)}));
    }
}

WebPBitstreamFeatures Features(std::span<const uint8_t> data) {
    if (data.empty()) Fail(VP8_STATUS_NOT_ENOUGH_DATA);
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK) Fail(status);
    return features;
}

// A picture its data could not code is refused before anything is allocated.
// Lossy: every 16 x 16 block costs more than a bit (two choices of fixed
// probability in its header). Lossless: no such floor, hence the general bound.
void CheckClaim(const WebPBitstreamFeatures& f, uint64_t bytes) {
    const uint64_t w = static_cast<uint64_t>(f.width), h = static_cast<uint64_t>(f.height);
    if (f.format == 1 && ((w + 15) / 16 * ((h + 15) / 16) + 7) / 8 > bytes)
        throw EWebPError(PictureDataRefusal("WebP", w, h, bytes));
    GateClaimedPixels<EWebPError>("WebP", w, h, bytes);
}

// Decodes a still bitstream (a whole file, or one frame of an animation) into
// the w x h rectangle of target whose top left pixel is (x, y): blue, green,
// red into 24 bits, with alpha into 32.
void DecodeInto(std::span<const uint8_t> data, TFastDIB& target, int32_t x, int32_t y, int32_t w, int32_t h) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw EWebPError("WebP decoder of another version");
    const int32_t bytes = target.BitCount() / 8;
    config.output.colorspace = bytes == 4 ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    // The rectangle's bottom row; libwebp writes upwards from there.
    config.options.flip = 1;
    config.output.u.RGBA.rgba = target.RowTable[static_cast<size_t>(target.RowCount - y - h)] + x * bytes;
    config.output.u.RGBA.stride = target.RowSize;
    config.output.u.RGBA.size = static_cast<size_t>(target.RowSize) * static_cast<size_t>(h - 1) +
                                static_cast<size_t>(w) * static_cast<size_t>(bytes);
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) Fail(status);
}

struct TDemuxer {
    WebPDemuxer* Demux = nullptr;
    WebPIterator Frame{};
    bool HasFrame = false;
    ~TDemuxer() {
        if (HasFrame) WebPDemuxReleaseIterator(&Frame);
        WebPDemuxDelete(Demux);
    }
};

// The first frame of an animation as browsers show it: drawn onto a canvas
// that starts transparent (the file's background colour is a hint they
// ignore), which the first frame needs no blending onto. True when the frame
// leaves part of the canvas transparent.
bool DecodeFirstFrame(std::span<const uint8_t> data, TFastDIB& canvas) {
    const WebPData whole{data.data(), data.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    TDemuxer d;
    d.Demux = WebPDemuxPartial(&whole, &state);
    if (!d.Demux || state == WEBP_DEMUX_PARSE_ERROR) Fail(VP8_STATUS_BITSTREAM_ERROR);
    if (state != WEBP_DEMUX_DONE) Fail(VP8_STATUS_NOT_ENOUGH_DATA);
    d.HasFrame = WebPDemuxGetFrame(d.Demux, 1, &d.Frame) != 0;
    if (!d.HasFrame) throw EWebPError("WebP animation has no frame");
    const std::span<const uint8_t> frame(d.Frame.fragment.bytes, d.Frame.fragment.size);
    const WebPBitstreamFeatures f = Features(frame);
    const int32_t x = d.Frame.x_offset, y = d.Frame.y_offset, w = f.width, h = f.height;
    if (w != d.Frame.width || h != d.Frame.height || x < 0 || y < 0 || x > canvas.Width() - w ||
        y > canvas.RowCount - h)
        Fail(VP8_STATUS_BITSTREAM_ERROR);
    CheckClaim(f, frame.size());
    DecodeInto(frame, canvas, x, y, w, h);
    return f.has_alpha || w != canvas.Width() || h != canvas.RowCount;
}

}  // namespace

void TWebpGraphic::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> data = stream.Rest();
    TFastDIB none;
    Straight.TakeOver(none);
    const WebPBitstreamFeatures f = Features(data);
    const auto w = static_cast<uint64_t>(f.width), h = static_cast<uint64_t>(f.height);
    const bool bgra = f.has_alpha || f.has_animation;
    GatePictureSize<EWebPError>("WebP", w, h, 24);
    if (bgra) GatePictureSize<EWebPError>("WebP", w, h, 32);
    CheckClaim(f, data.size());

    const auto width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    if (!bgra) {
        NewDib(width, height, 24, "True color");
        DecodeInto(data, Dib, 0, 0, width, height);
    } else {
        TFastDIB picture;
        picture.SetSize(width, height, 32);
        bool transparent = f.has_alpha;
        if (f.has_animation) {
            std::memset(picture.PixelData, 0, static_cast<size_t>(picture.RowSize) * picture.RowCount);
            transparent = DecodeFirstFrame(data, picture);
        } else {
            DecodeInto(data, picture, 0, 0, width, height);
        }
        FlattenOntoBlack(picture, *this);
        if (Options.KeepAlpha && transparent) Straight.TakeOver(picture);
    }
    stream.Seek(stream.Size());
}

bool TWebpGraphic::TakeTransparency(TFastDIB& target) {
    if (!Straight.PixelData) return false;
    target.TakeOver(Straight);
    return true;
}

}  // namespace velorin
