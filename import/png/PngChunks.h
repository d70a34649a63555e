#pragma once
#include <png.h>

namespace velorin {

// Ancillary chunks the decoders never use are skipped unread. libpng would
// otherwise allocate whatever length a text or profile chunk claims before it
// reads a byte of it.
inline void SkipUnusedPngChunks(png_structp png) {
    static const png_byte unused[] = "cHRM\0gAMA\0iCCP\0sRGB\0sBIT\0hIST\0pHYs\0oFFs\0pCAL\0sCAL\0sPLT\0tIME\0"
                                     "tEXt\0zTXt\0iTXt\0eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, static_cast<int>(sizeof(unused) / 5));
}

}  // namespace velorin
