#include "writers/ImageWriters.h"

namespace velorin {

int32_t JPEGQuality = 0;
bool JPEGProgressive = false;
int32_t OutputDPI = 0;

TWriterState& WriterState() {
    static TWriterState state;
    return state;
}

}  // namespace velorin
