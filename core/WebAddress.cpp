#include "core/Generator.h"

namespace velorin {

const char* const kWebAddress = "velorin.example";
const char* const kWebLink = "https://velorin.example/";

}  // namespace velorin
