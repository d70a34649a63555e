// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Tone tables: 256-entry lookup tables for contrast, lightness, brightness and
// gamma, chained into one and applied per channel to a buffer.
#include <cstdint>
#include <initializer_list>

#include "imaging/FastDIB.h"

namespace velorin {

using TToneTable = uint8_t[256];

void FillRamp(TToneTable& table, uint8_t si, uint8_t sv, uint8_t ei, uint8_t ev);
void ContrastTable(int32_t amount, TToneTable& table);
void LightnessTable(int32_t amount, TToneTable& table);
void BrightnessTable(int32_t amount, TToneTable& table);
void GammaTable(TToneTable& table, double gamma);
// Composition of the list, first table applied first; result may be one of them.
void ChainTables(std::initializer_list<const TToneTable*> list, TToneTable& result);
void ApplyTables(TFastDIB& dib, const TToneTable& red, const TToneTable& green, const TToneTable& blue);

}  // namespace velorin
