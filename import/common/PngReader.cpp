// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/common/PngReader.h"

#include <algorithm>
#include <cstring>

#include "import/Graphic.h"
#include "import/common/Bytes.h"

namespace velorin {

namespace {

// Chunk payloads libpng keeps or inflates (text, ICC profiles) are capped;
// image data is bounded by the allocation gate.
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

// Ancillary chunks the decoders never use are skipped unread. libpng would
// otherwise allocate whatever length a text or profile chunk claims before it
// reads a byte of it.
void SkipUnusedChunks(png_structp png) {
    static const png_byte unused[] =
        "cHRM\0gAMA\0iCCP\0sRGB\0sBIT\0hIST\0pHYs\0oFFs\0pCAL\0sCAL\0sPLT\0tIME\0"
        "tEXt\0zTXt\0iTXt\0eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, static_cast<int>(sizeof(unused) / 5));
}

}  // namespace

TPngReader::TPngReader(std::span<const uint8_t> data, const TImportHooks* warnings)
    : warnings_(warnings && warnings->PngWarning ? warnings : nullptr), data_(data) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, warnings_ ? OnWarning : Quiet);
    if (!png_) throw EOutOfMemory("Out of memory");
    info_ = png_create_info_struct(png_);
    if (!info_) {
        png_destroy_read_struct(&png_, nullptr, nullptr);
        throw EOutOfMemory("Out of memory");
    }
    png_set_read_fn(png_, this, Read);
    // The gate bounds the picture; libpng's own limits only need to let it through.
    png_set_user_limits(png_, static_cast<png_uint_32>(MaxPicturePixels), static_cast<png_uint_32>(MaxPicturePixels));
    png_set_chunk_cache_max(png_, kMaxAncillaryChunks);
    png_set_chunk_malloc_max(png_, kMaxChunkBytes);
    SkipUnusedChunks(png_);
}

TPngReader::~TPngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }

bool TPngReader::Encodable() const {
    const uint64_t raw = (png_get_rowbytes(png_, info_) + 1) * uint64_t{Height()};
    return raw <= kMaxDeflateRatio * data_.size() + 65536;
}

unsigned TPngReader::FileBits() const {
    const unsigned bits = png_get_channels(png_, info_) * unsigned{png_get_bit_depth(png_, info_)};
    const bool colour = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_COLOR) != 0 &&
                        png_get_color_type(png_, info_) != PNG_COLOR_TYPE_PALETTE;
    return std::min(bits, colour ? 24u : 8u);
}

void TPngReader::Read(png_structp png, png_bytep out, size_t count) {
    auto* r = static_cast<TPngReader*>(png_get_io_ptr(png));
    if (count > r->data_.size() - r->pos_) png_error(png, "Read Error");
    std::memcpy(out, r->data_.data() + r->pos_, count);
    r->pos_ += count;
}

void TPngReader::OnError(png_structp png, png_const_charp message) {
    static_cast<TPngReader*>(png_get_error_ptr(png))->guard_.Fail(message);
}

void TPngReader::OnWarning(png_structp png, png_const_charp message) {
    // The hook shows a box or prints; nothing may unwind through libpng.
    try {
        static_cast<TPngReader*>(png_get_error_ptr(png))->warnings_->PngWarning(message ? message : "");
    } catch (...) {}
}

}  // namespace velorin
