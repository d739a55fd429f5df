// What an emulator keeps between runs, and the small helpers its parts share.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"

namespace emu::detail {

// kseg0 (cached) and kseg1 (uncached) both map from physical 0; kseg2 is mapped
// through the TLB, which the board does not have.
constexpr uint32_t kKseg0Base = 0x80000000u;
constexpr uint32_t kKseg2Base = 0xC0000000u;
// Works out as 0x1FFFFFFF, so 0x80001000 and 0xA0001000 both reduce to physical 0x1000.
constexpr uint32_t kPhysicalMask = KSEG1_BASE - kKseg0Base - 1;
// The first byte is widened before its shift because a plain byte promotes to signed int, where
// 0x80 or more shifted by 24 would reach the sign bit.
inline uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline void put_be32(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

inline std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// The RAM block must come from the malloc family, because it is released with free rather than
// delete.
struct RamDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct HaltWatch {
  uint32_t begin, end;
  std::optional<uint32_t> moved_to;  // where the loader's move puts `begin`
};

struct EmulatorState {
  explicit EmulatorState(uint32_t bytes) : ram_bytes(bytes) {}
  uint32_t ram_bytes;
  // Null after construction; it must hold ram_bytes bytes before at(), word_at() or a run uses it.
  std::unique_ptr<uint8_t, RamDeleter> ram;
  Uart uart;
  uint32_t status = kDefaultStatus;
  Registers last;
  std::vector<std::pair<uint32_t, uint32_t>> trace_ranges;
  std::vector<TraceEvent> trace;
  std::vector<HaltWatch> halt_watches;
  std::vector<std::pair<uint32_t, uint32_t>> write_watches;
  std::vector<MemoryWrite> writes;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> cp0_reads;  // (reg, sel) to the value an mfc0 gets

  static bool in_kseg01(uint32_t address) { return address >= kKseg0Base && address < kKseg2Base; }
  // Summed in 64 bits, so a huge size cannot wrap round and pass. With 64 MiB of RAM, 4 bytes at
  // 0x83FFFFFC end exactly at the limit and fit; 4 bytes at 0x83FFFFFE do not.
  bool in_ram(uint32_t address, uint64_t size) const noexcept {
    return in_kseg01(address) && (address & kPhysicalMask) + size <= ram_bytes;
  }
  std::string ram_range_text() const {
    return hex(kKseg0Base) + " to " + hex(kKseg0Base + ram_bytes) + ", or " + hex(KSEG1_BASE) + " to " +
           hex(KSEG1_BASE + ram_bytes) + " uncached";
  }

  // For hooks, which must not throw through the emulator.
  std::optional<uint32_t> word_at(uint32_t address) const noexcept {
    if (!in_ram(address, 4)) return std::nullopt;
    return be32(ram.get() + (address & kPhysicalMask));
  }

  uint8_t* at(uint32_t address, size_t size) const {
    if (!in_kseg01(address)) throw std::out_of_range("emulator: " + hex(address) + " is not in kseg0 or kseg1");
    if (!in_ram(address, size))
      throw std::out_of_range("emulator: " + hex(address) + "+" + std::to_string(size) + " is outside RAM");
    return ram.get() + (address & kPhysicalMask);
  }

  // Scans RAM as it stands at the call, one aligned step of 4 from `begin` at a time. A hit at
  // offset 8 of a watch that begins at 0x80100000 and moves to 0x80200000 gives 0x80100008 and
  // 0x80200008; the second is not compared with memory, as the move may not have run yet. The set
  // drops duplicates from overlapping watches.
  std::vector<uint32_t> halt_addresses() const {
    std::set<uint32_t> found;
    for (const HaltWatch& w : halt_watches) {
      const uint8_t* bytes = at(w.begin, w.end - w.begin);
      for (uint32_t offset = 0; offset + 4 <= w.end - w.begin; offset += 4) {
        if (be32(bytes + offset) != kBranchToSelf) continue;
        found.insert(w.begin + offset);
        if (w.moved_to) found.insert(*w.moved_to + offset);
      }
    }
    return {found.begin(), found.end()};
  }
};

}  // namespace emu::detail
