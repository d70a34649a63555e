// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Error classes of the picture import; all derive from velorin::Exception.
#include "imaging/Exception.h"

namespace velorin {

VELORIN_DECLARE_ERROR(EInvalidGraphic, Exception);
VELORIN_DECLARE_ERROR(EInvalidGraphicOperation, Exception);
VELORIN_DECLARE_ERROR(EStreamError, Exception);
VELORIN_DECLARE_ERROR(EReadError, EStreamError);   // "Stream read error"
VELORIN_DECLARE_ERROR(EFOpenError, EStreamError);  // "Cannot open file %s"
VELORIN_DECLARE_ERROR(EListError, Exception);
VELORIN_DECLARE_ERROR(ETiffError, Exception);
VELORIN_DECLARE_ERROR(EJPEGError, Exception);
VELORIN_DECLARE_ERROR(EPNGError, Exception);
VELORIN_DECLARE_ERROR(EGBMError, Exception);  // PCX and Targa readers
VELORIN_DECLARE_ERROR(EWebPError, Exception);
VELORIN_DECLARE_ERROR(EAVIFError, Exception);
VELORIN_DECLARE_ERROR(EHEIFError, Exception);

}  // namespace velorin
