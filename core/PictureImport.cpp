#include "core/PictureImport.h"

#include <cstring>
#include <new>

#include "imaging/DrawContext.h"
#include "imaging/Exception.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"
#include "import/gif/GIFImage.h"

namespace velorin {

namespace {

// A buffer that already had this size keeps its memory; a picture that draws
// only part of itself must not show the previous picture through.
void SizeCleared(TFastDIB& buffer, int32_t width, int32_t height) {
    const bool same = buffer.PixelData && buffer.Width() == width && buffer.Height() == height && buffer.BitCount() == 24;
    buffer.SetSize(width, height, 24);
    if (same) std::memset(buffer.PixelData, 0, buffer.Info.bmiHeader.biSizeImage);
}

// A decoder that produced a bottom-up 24-bit picture of its own size holds
// exactly the bytes the copy would produce: hand its memory over instead of
// copying (a full-size photo is tens of megabytes). The holder dies right after.
bool TakeOverPixels(TDibGraphic& graphic, TFastDIB& buffer) {
    TFastDIB& source = graphic.Dib;
    const TBitmapInfoHeader& h = source.Info.bmiHeader;
    if (!source.PixelData || h.biBitCount != 24 || h.biCompression != BI_RGB || h.biHeight <= 0 ||
        h.biWidth != graphic.Width() || h.biHeight != graphic.Height() ||
        source.RowTable.size() != static_cast<size_t>(h.biHeight))
        return false;
    buffer.TakeOver(source);
    return true;
}

// Copies the decoded picture of holder into buffer. Returns false when the
// holder has no usable picture (none at all, or one without any pixel).
bool CopyPicture(const TPicture& holder, TFastDIB& buffer) {
    TGraphic* graphic = holder.Graphic();
    if (!graphic) return false;
    if (auto* gif = dynamic_cast<TGIFImage*>(graphic)) {
        // The current image at its own size, not the logical screen's.
        const TFastDIB* bitmap = &gif->CurrentBitmap();
        // A frame without image data has an empty bitmap: nothing to copy from.
        if (!bitmap || bitmap->Width() < 1 || bitmap->RowCount < 1) return false;
        SizeCleared(buffer, bitmap->Width(), bitmap->RowCount);
        buffer.DeviceContext->BitBlt(0, 0, buffer.Width(), buffer.RowCount, *bitmap, 0, 0);
        return true;
    }
    if (graphic->Width() < 1 || graphic->Height() < 1) return false;
    if (auto* dib = dynamic_cast<TDibGraphic*>(graphic); dib && TakeOverPixels(*dib, buffer)) return true;
    // Every other picture draws itself into a 24-bit buffer.
    SizeCleared(buffer, graphic->Width(), graphic->Height());
    graphic->DrawInto(buffer);
    return true;
}

void SetOnePixel(TFastDIB& buffer) { buffer.SetSize(1, 1, 24); }

}  // namespace

void LoadPictureToDIB(const std::string& fileName, TFastDIB& buffer, int /*bitCount*/) {
    if (fileName.empty()) {
        SetOnePixel(buffer);
        return;
    }
    try {
        TPicture holder;
        holder.LoadFromFile(fileName);
        if (!CopyPicture(holder, buffer)) SetOnePixel(buffer);
    } catch (const Exception&) {
        SetOnePixel(buffer);
    } catch (const std::bad_alloc&) {
        SetOnePixel(buffer);
    }
}

void LoadPictureToDIBChecked(const std::string& fileName, TFastDIB& buffer) {
    TPicture holder;
    holder.LoadFromFile(fileName);
    if (!CopyPicture(holder, buffer))
        throw EInvalidGraphic("The picture holds no image: " + fileName);
}

}  // namespace velorin
