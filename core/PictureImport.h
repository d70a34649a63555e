#pragma once
// Loading a picture file into a 24-bit buffer, as the generator and the
// previews load it.
#include <string>

#include "imaging/FastDIB.h"

namespace velorin {

// Decodes fileName and copies it into buffer at its own size, 24 bits. A file
// that cannot be decoded, or an empty name, leaves a 1 x 1 buffer; nothing is
// reported. bitCount is accepted for the callers' sake and not used.
void LoadPictureToDIB(const std::string& fileName, TFastDIB& buffer, int bitCount);

// The same, but a picture that cannot be decoded is an error: the loader's
// exception leaves with its message (the buffer stays valid).
void LoadPictureToDIBChecked(const std::string& fileName, TFastDIB& buffer);

}  // namespace velorin
