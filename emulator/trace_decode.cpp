/*
 * Classifies a raw instruction word by its bit fields alone, returning the operands as register
 * numbers, or nothing for a word the trace does not record.
 */
#include "trace_decode.h"

namespace emu {
namespace {

constexpr uint32_t kOpSpecial = 0x00, kOpCop0 = 0x10, kOpCache = 0x2F;
constexpr uint32_t kFunctSync = 0x0F;
constexpr uint32_t kCop0Mf = 0x00, kCop0Mt = 0x04;
constexpr uint32_t kEhb = 0x000000C0;  // sll $0, $0, 3

uint32_t field(uint32_t word, unsigned shift, unsigned bits) { return (word >> shift) & ((1u << bits) - 1); }

}  // namespace

std::optional<TracedInstruction> decode_traced(uint32_t word) {
  const uint32_t opcode = field(word, 26, 6);
  if (opcode == kOpCache) {
    // The cast sign-extends the low half: 0xFFE0 becomes -32.
    return TracedInstruction{TraceEvent::Kind::Cache, field(word, 16, 5), field(word, 21, 5),
                             static_cast<int16_t>(word & 0xFFFF)};
  }
  // Bits 25 to 11 must be zero, but bits 10 to 6 are not looked at, so a sync of whatever type
  // matches.
  if (opcode == kOpSpecial && field(word, 0, 6) == kFunctSync && field(word, 11, 15) == 0) {
    return TracedInstruction{TraceEvent::Kind::Sync};
  }
  if (word == kEhb) return TracedInstruction{TraceEvent::Kind::Ehb};
  // mtc0/mfc0: bits 10..3 are zero; anything else is another COP0 form.
  if (opcode == kOpCop0 && field(word, 3, 8) == 0) {
    const uint32_t rs = field(word, 21, 5);
    // Other values of this field are different COP0 moves and fall through to nullopt.
    if (rs == kCop0Mt || rs == kCop0Mf) {
      TracedInstruction t{rs == kCop0Mt ? TraceEvent::Kind::Cp0Write : TraceEvent::Kind::Cp0Read};
      t.rt = field(word, 16, 5);
      t.reg = field(word, 11, 5);
      t.sel = field(word, 0, 3);
      return t;
    }
  }
  return std::nullopt;
}

}  // namespace emu
