// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/heif/HeifGraphic.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/LibraryPicture.h"

namespace velorin {

const TGraphicClass THeifGraphic::Class{"THeifGraphic", &TDibGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new THeifGraphic); }};
const TGraphicClass& HeifGraphicClass() { return THeifGraphic::Class; }

namespace {

// One deleter with an overload per libheif type, so each TOwned object is released by its matching
// libheif call on every way out of Read, including when Check throws.
struct TRelease {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(const heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(const heif_image* p) const { heif_image_release(p); }
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
template <class T>
using TOwned = std::unique_ptr<T, TRelease>;

// Turns a failed libheif result into an exception: allocation failures become EOutOfMemory, but
// those flagged as a security limit fall through to EHEIFError with libheif's text, or a generic
// message when that is empty.
void Check(const heif_error& error) {
    if (error.code == heif_error_Ok) return;
    // libheif reports its own bounds on sizes as allocation errors too.
    if (error.code == heif_error_Memory_allocation_error && error.subcode != heif_suberror_Security_limit_exceeded)
        throw EOutOfMemory("Out of memory");
    std::string message = error.message ? error.message : "";
    // Some of libheif's texts end in a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    throw EHEIFError(message.empty() ? "HEIF file is not valid" : message);
}

// A straight colour from one multiplied by its alpha.
inline uint8_t Unmultiplied(unsigned colour, unsigned alpha) {
    // Rounds to nearest and clamps at 255, as a stored colour may exceed its alpha: colour 64 at
    // alpha 128 gives (16320 + 64) / 128 = 128; alpha 0 gives 0.
    return alpha == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (colour * 255 + alpha / 2) / alpha));
}

}  // namespace

void THeifGraphic::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> data = stream.Rest();
    TFastDIB none;
    // Straight is emptied before anything can throw, so after a failed or alpha-less read
    // TakeTransparency reports false instead of handing back an earlier picture's pixels.
    Straight.TakeOver(none);
    TOwned<heif_context> context(heif_context_alloc());
    if (!context) throw EOutOfMemory("Out of memory");
    // Tiles are decoded on the calling thread: loads already run side by side.
    heif_context_set_max_decoding_threads(context.get(), 0);
    // The context reads the stream's bytes in place; it is freed when Read returns, while the
    // caller still holds the stream.
    Check(heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr));
    heif_image_handle* primary = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &primary));
    TOwned<const heif_image_handle> handle(primary);

    // The size after cropping, rotation and mirroring; before them the
    // picture may have its sides swapped.
    const int width = heif_image_handle_get_width(primary), height = heif_image_handle_get_height(primary);
    const uint64_t w = static_cast<uint64_t>(std::max(width, 0)), h = static_cast<uint64_t>(std::max(height, 0));
    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    const unsigned sample = heif_image_handle_get_luma_bits_per_pixel(primary) > 8 ? 16 : 8;
    GatePictureSize<EHEIFError>("HEIF", w, h, alpha ? 32 : 24);
    // Both orientations are gated, so the limits hold whichever way the coded picture lies.
    GatePictureSize<EHEIFError>("HEIF", h, w, alpha ? 32 : 24);
    // What the HEVC decoder and libheif's conversion hold: planes of up to
    // three samples per pixel, and alpha.
    GatePictureSize<EHEIFError>("HEIF", w, h, sample * (alpha ? 4 : 3));
    GateClaimedPixels<EHEIFError>("HEIF", w, h, data.size());

    TOwned<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options) throw EOutOfMemory("Out of memory");
    // Asks for 8 bits per channel whatever the source depth, which the layout check below relies
    // on.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    Check(heif_decode_image(primary, &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    TOwned<const heif_image> image(decoded);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    // The copy loop reads width * channels bytes per row at a step of stride, so a smaller plane,
    // another depth or a shorter stride would take it outside the plane.
    if (!pixels || heif_image_get_width(decoded, heif_channel_interleaved) != width ||
        heif_image_get_height(decoded, heif_channel_interleaved) != height ||
        heif_image_get_bits_per_pixel(decoded, heif_channel_interleaved) != 8 * channels || stride < width * channels)
        throw EHEIFError("HEIF picture decoded in an unexpected layout");

    const bool multiplied = alpha && heif_image_is_premultiplied_alpha(decoded);
    TFastDIB picture;
    // With alpha the pixels go to a 32-bit scratch picture; otherwise straight into the graphic's
    // own 24-bit Dib.
    TFastDIB& target = alpha ? picture : Dib;
    if (alpha)
        picture.SetSize(width, height, 32);
    else
        NewDib(width, height, 24, "True color");
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        // Rows are stored bottom-up, so source row 0 lands in the last RowTable entry; each pixel
        // also swaps R and B into BGR order.
        uint8_t* out = target.RowTable[static_cast<size_t>(height - 1 - y)];
        for (int x = 0; x < width; ++x, in += channels, out += channels) {
            out[0] = in[2], out[1] = in[1], out[2] = in[0];
            if (alpha) {
                out[3] = in[3];
                if (multiplied)
                    for (int c = 0; c < 3; ++c) out[c] = Unmultiplied(out[c], in[3]);
            }
        }
    }
    image.reset();
    if (alpha) {
        // Without KeepAlpha the straight picture is dropped with the local when Read returns.
        FlattenOntoBlack(picture, *this);
        if (Options.KeepAlpha) Straight.TakeOver(picture);
    }
    stream.Seek(stream.Size());
}

// Hands over the straight colours and opacity kept by the last read; false when that read had no
// alpha or KeepAlpha was off.
bool THeifGraphic::TakeTransparency(TFastDIB& target) {
    if (!Straight.PixelData) return false;
    target.TakeOver(Straight);
    return true;
}

}  // namespace velorin
