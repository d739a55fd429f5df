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

// Byte offsets of the eight words in GlobalsBlock as the target lays it out,
// for what looks at the block from outside the loader: the tests and
// figures on the emulated board.
namespace globals_offset {
constexpr uint32_t BytesLeft = 0;  // InputCursor
constexpr uint32_t NextByte = 4;
constexpr uint32_t Lc = 8;  // DecoderSettings
constexpr uint32_t Lp = 12;
constexpr uint32_t Pb = 16;
constexpr uint32_t ProbabilityTablePointer = 20;
constexpr uint32_t UnpackedSize = 24;
constexpr uint32_t KernelLoadAddress = 28;
}  // namespace globals_offset

#if defined(__mips__)
static_assert(sizeof(Globals) == layout::GlobalsSize, "GlobalsBlock is eight 32-bit words");
static_assert(__builtin_offsetof(Globals, InputCursor.bytes_left) == globals_offset::BytesLeft, "word 1");
static_assert(__builtin_offsetof(Globals, InputCursor.next) == globals_offset::NextByte, "InputCursor: count, then pointer");
static_assert(__builtin_offsetof(Globals, DecoderSettings.lc) == globals_offset::Lc, "DecoderSettings: words 3 to 5");
static_assert(__builtin_offsetof(Globals, DecoderSettings.lp) == globals_offset::Lp, "word 4");
static_assert(__builtin_offsetof(Globals, DecoderSettings.pb) == globals_offset::Pb, "word 5");
static_assert(__builtin_offsetof(Globals, ProbabilityTablePointer) == globals_offset::ProbabilityTablePointer, "word 6");
static_assert(__builtin_offsetof(Globals, UnpackedSize) == globals_offset::UnpackedSize, "word 7");
static_assert(__builtin_offsetof(Globals, KernelLoadAddress) == globals_offset::KernelLoadAddress, "word 8");
#endif
