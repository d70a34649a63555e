// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The class references of every decoder, in one place for the registry.
#include "import/Graphic.h"

namespace velorin {

const TGraphicClass& MetafileClass();     // wmf, emf   (import/metafile)
const TGraphicClass& IconClass();         // ico        (import/ico)
const TGraphicClass& BitmapClass();       // bmp        (import/bmp)
const TGraphicClass& TiffGraphicClass();  // tif, tiff  (import/tiff)
const TGraphicClass& PcxGraphicClass();   // pcx, pcc   (import/pcx)
const TGraphicClass& TgaGraphicClass();   // tga, vst, afi (import/tga)
const TGraphicClass& JpegGraphicClass();  // jpg, jpeg  (import/jpeg)
const TGraphicClass& PngGraphicClass();   // png        (import/png)
const TGraphicClass& GIFImageClass();     // gif        (import/gif)
const TGraphicClass& WebpGraphicClass();  // webp       (import/webp)
const TGraphicClass& AvifGraphicClass();  // avif       (import/avif)
const TGraphicClass& HeifGraphicClass();  // heic, heif (import/heif)

}  // namespace velorin
