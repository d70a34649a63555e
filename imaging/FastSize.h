// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Resampling of a TFastDIB by nearest neighbour or bilinearly.
#include <cstdint>

#include "imaging/FastDIB.h"

namespace velorin {

// The destination is already sized, with the same bit count as the source.
void ResizeNearest(const TFastDIB& source, TFastDIB& destination);
void ResizeBilinear(const TFastDIB& source, TFastDIB& destination);
// New size, same bit count, resampled content; a width or height of 0 throws
// and leaves the buffer as it was.
void ResizeInPlace(TFastDIB& dib, int32_t width, int32_t height);

}  // namespace velorin
