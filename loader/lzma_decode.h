// The LZMA decoder: unpacks the stream that InputCursor points at straight to
// the kernel load address, with the settings in DecoderSettings.
#pragma once
#include <stdint.h>

enum DecodeResult : uint32_t {
  DecodeSuccess = 0,
  DecodeDataError = 1,
};

extern "C" DecodeResult lzma_decode(uint32_t unpacked_size);
