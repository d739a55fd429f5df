// The loader's eight global words, in the order they lie in GlobalsBlock.
#pragma once
#include <stdint.h>

#include "layout.h"

struct InputCursorWords {
  uint32_t bytes_left;  // stream bytes not yet handed out by stream_read_byte
  const uint8_t* next;  // next stream byte; next + bytes_left is always StreamEnd
};

struct DecoderSettingsWords {
  uint32_t lc;  // literal context bits, 0 to 8
  uint32_t lp;  // literal position bits, 0 to 4
  uint32_t pb;  // position bits, 0 to 4
};

struct Globals {
  InputCursorWords InputCursor;
  DecoderSettingsWords DecoderSettings;
  uint32_t* ProbabilityTablePointer;
  uint32_t UnpackedSize;
  uint32_t KernelLoadAddress;
};

// The four words the boot firmware passes in a0 to a3, handed on to the kernel.
struct BootArguments {
  uint32_t a0, a1, a2, a3;
};

#if defined(__mips__)
static_assert(sizeof(Globals) == layout::GlobalsSize, "GlobalsBlock is eight 32-bit words");
static_assert(__builtin_offsetof(Globals, InputCursor.next) == 4, "InputCursor: count, then pointer");
static_assert(__builtin_offsetof(Globals, DecoderSettings) == 8, "DecoderSettings: words 3 to 5");
static_assert(__builtin_offsetof(Globals, ProbabilityTablePointer) == 20, "word 6");
static_assert(__builtin_offsetof(Globals, UnpackedSize) == 24, "word 7");
static_assert(__builtin_offsetof(Globals, KernelLoadAddress) == 28, "word 8");
#endif
