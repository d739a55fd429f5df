#include "lzma_decode.h"

#include "board.h"

extern "C" DecodeResult lzma_decode(uint32_t) { return DecodeDataError; }
