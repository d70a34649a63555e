// Temporary: replaced by the FreeType/fontconfig text renderer.
#include "imaging/DrawContext.h"
#include "imaging/Exception.h"

namespace velorin {
std::shared_ptr<TFont> TFont::Create(std::string_view, int32_t) { throw Exception("text drawing not built yet"); }
int TDrawContext::DrawText(std::string_view, TRect, uint32_t) { throw Exception("text drawing not built yet"); }
}  // namespace velorin
