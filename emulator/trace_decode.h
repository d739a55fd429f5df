// Recognises the instructions the emulator traces: cache, sync, ehb, mtc0, mfc0.
#pragma once
#include <cstdint>
#include <optional>

#include "emulator.h"

namespace emu {

struct TracedInstruction {
  TraceEvent::Kind kind;
  uint32_t op = 0;     // Cache: the cache operation
  uint32_t base = 0;   // Cache: base register
  int32_t offset = 0;  // Cache: signed offset
  uint32_t rt = 0;     // Cp0Write: the source register; Cp0Read: the destination
  uint32_t reg = 0;    // Cp0Write / Cp0Read: CP0 register number
  uint32_t sel = 0;    //   and select
};

std::optional<TracedInstruction> decode_traced(uint32_t word);

}  // namespace emu
