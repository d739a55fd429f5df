// One run on a fresh CPU over the emulator's memory.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "emulator_state.h"
#include "emulator.h"

namespace emu::detail {

struct RunStart {
  uint32_t entry = 0;
  std::array<std::optional<uint32_t>, 32> gpr{};  // the others hold entry_register_pattern
  std::optional<uint32_t> call_return;           // a call's return address: the run ends there
};

RunResult run(EmulatorState& state, const RunLimits& limits, const RunStart& start);

}  // namespace emu::detail
