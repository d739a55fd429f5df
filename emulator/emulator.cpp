/*
 * Gives callers an emulated board: it owns the RAM, places images and data in it, sets the
 * starting registers and reports what a run left behind. Everything is kept in one EmulatorState,
 * which boot and call pass to detail::run. Memory must be filled and watches set before a run, and
 * results such as the stack depth, trace and writes are read after it. Addresses are the board's
 * own and go through the state's at() to reach host memory, where words are kept big-endian.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "emulator_state.h"
#include "elf.h"
#include "emulator.h"
#include "layout.h"
#include "run.h"

namespace emu {

using detail::be32;
using detail::EmulatorState;
using detail::put_be32;

namespace {
// General register numbers of the MIPS o32 convention: first argument, function address for PIC
// code, stack pointer and return address.
constexpr unsigned kA0 = 4, kT9 = 25, kSp = 29, kRa = 31;
}

const char* to_string(StopReason reason) {
  switch (reason) {
    case StopReason::KernelEntered: return "kernel entered";
    case StopReason::Halted: return "halted";
    case StopReason::AddressReached: return "address reached";
    case StopReason::InstructionLimit: return "instruction limit";
    case StopReason::TimeLimit: return "time limit";
    case StopReason::Fault: return "fault";
  }
  return "?";
}

// Each recorded entry is a whole word, of which only the low byte is the character.
std::string Uart::text() const {
  std::string s;
  s.reserve(thr.size());
  for (uint32_t word : thr) s += static_cast<char>(word & 0xFF);
  return s;
}

Emulator::Emulator(uint32_t ram_bytes) : state_(std::make_unique<EmulatorState>(ram_bytes)) {
  // The multiple of 4 KiB is also what aligned_alloc below asks for, as its size must be a
  // multiple of its alignment.
  if (ram_bytes == 0 || ram_bytes % 4096 != 0 || ram_bytes > UART_PHYSICAL_BASE)
    throw std::invalid_argument("emulator: RAM must be a non-zero multiple of 4 KiB below the UART");
  state_->ram.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, ram_bytes)));
  if (!state_->ram) throw std::bad_alloc();
  // Gives all RAM a known pattern, so that words a program has changed can be told from untouched
  // ones, as stack_depth does.
  fill(detail::kKseg0Base, ram_bytes, kFillWord);
}

Emulator::~Emulator() = default;

void Emulator::write(uint32_t address, const void* data, size_t size) {
  // An empty transfer returns without looking up the address, so any address will do with size 0.
  if (size) std::copy_n(static_cast<const uint8_t*>(data), size, state_->at(address, size));
}
void Emulator::read(uint32_t address, void* data, size_t size) const {
  if (size) std::copy_n(state_->at(address, size), size, static_cast<uint8_t*>(data));
}
std::vector<uint8_t> Emulator::read_bytes(uint32_t address, size_t size) const {
  std::vector<uint8_t> bytes(size);
  read(address, bytes.data(), size);
  return bytes;
}
uint32_t Emulator::read_word(uint32_t address) const { return be32(state_->at(address, 4)); }
void Emulator::write_word(uint32_t address, uint32_t word) { put_be32(state_->at(address, 4), word); }
void Emulator::fill(uint32_t address, size_t size, uint32_t word) {
  uint8_t* p = state_->at(address, size);
  uint8_t pattern[4];
  put_be32(pattern, word);
  // The pattern keeps its phase to the address, so a word-aligned read always sees `word`.
  size_t i = 0;
  // Goes byte by byte up to a word boundary. From an address that ends in 2, the first byte
  // written is pattern[2]. After that the blocks, which start with pattern[0], are in phase.
  for (; i < size && (address + i) % 4 != 0; ++i) p[i] = pattern[(address + i) % 4];
  uint8_t block[4096];  // whole blocks at a time: RAM is tens of MiB
  for (size_t j = 0; j < sizeof block; ++j) block[j] = pattern[j % 4];
  for (; i + sizeof block <= size; i += sizeof block) std::memcpy(p + i, block, sizeof block);
  for (; i < size; ++i) p[i] = pattern[(address + i) % 4];
}

// Scans upwards from the lowest address of the stack area, so the first word that differs from
// fill marks the deepest use. With size 4096 and the first changed word at offset 4000, the result
// is 96; an untouched area gives 0.
uint32_t Emulator::stack_depth(uint32_t top, uint32_t size, uint32_t fill) const {
  const uint8_t* words = state_->at(top - size, size);
  for (uint32_t offset = 0; offset + 4 <= size; offset += 4)
    if (be32(words + offset) != fill) return size - offset;
  return 0;
}

LoadedImage Emulator::load_elf(const std::string& path, std::optional<uint32_t> load_address) {
  const elf::File file = elf::read(path, state_->ram_bytes);
  // The arithmetic is modulo 2^32, so moving down works too: from 0x80060000 to 0x80040000 the
  // shift is 0xFFFE0000, and a segment at 0x80070000 lands at 0x80050000. front() exists because
  // the ELF reader refuses a file without loadable segments.
  const uint32_t shift = load_address ? *load_address - file.segments.front().address : 0;
  // All placed before any is written, so that a refused image leaves memory as it was.
  for (const elf::Segment& s : file.segments) {
    const uint32_t at = s.address + shift;
    if (!s.bytes.empty() && !state_->in_ram(at, s.bytes.size()))
      throw std::runtime_error(path + ": a segment of " + std::to_string(s.bytes.size()) +
                               " bytes would be loaded at " + detail::hex(at) + ", not inside the board's RAM (" +
                               state_->ram_range_text() + ")");
  }
  for (const elf::Segment& s : file.segments) {
    const auto size = static_cast<uint32_t>(s.bytes.size());
    if (size == 0) continue;
    write(s.address + shift, s.bytes.data(), size);
    std::optional<uint32_t> moved;
    // Only the first segment can carry the link address in its watch, and only when it was placed
    // somewhere else.
    if (&s == &file.segments.front() && s.address + shift != layout::LoaderLinkAddress)
      moved = layout::LoaderLinkAddress;
    state_->halt_watches.push_back({s.address + shift, s.address + shift + size, moved});
  }
  const elf::Segment& first = file.segments.front();
  // With a load address, execution starts at that address, the beginning of the first segment, and
  // the file's own entry point is not used.
  return {load_address ? *load_address : file.entry, first.address + shift,
          static_cast<uint32_t>(first.bytes.size())};
}

RunResult Emulator::boot(uint32_t entry, const std::array<uint32_t, 4>& args, const RunLimits& limits) {
  detail::RunStart start;
  start.entry = entry;
  // The arguments go into a0 to a3, registers 4 to 7.
  for (unsigned i = 0; i < 4; ++i) start.gpr[kA0 + i] = args[i];
  return detail::run(*state_, limits, start);
}

// Runs a single function as a C caller would: four arguments in registers, the rest on the stack.
// The caller chooses sp and must leave room above it for the stacked ones.
RunResult Emulator::call(uint32_t function, const std::vector<uint32_t>& args, uint32_t sp,
                      const RunLimits& limits) {
  // The fifth argument goes right at the start of the stack argument area, the sixth 4 bytes above
  // it, and so on.
  for (size_t i = 4; i < args.size(); ++i)
    write_word(sp + layout::StackArgumentArea + 4 * static_cast<uint32_t>(i - 4), args[i]);
  detail::RunStart start;
  start.entry = function;
  // Registers without an argument are set to 0, so a run does not depend on leftovers.
  for (unsigned i = 0; i < 4; ++i) start.gpr[kA0 + i] = i < args.size() ? args[i] : 0;
  start.gpr[kSp] = sp;
  // The same address goes into call_return below, so the function's return through ra can be
  // recognised as the end of the call.
  start.gpr[kRa] = kCallReturnAddress;
  start.gpr[kT9] = function;  // as PIC callers leave it
  start.call_return = kCallReturnAddress;
  return detail::run(*state_, limits, start);
}

void Emulator::set_status(uint32_t status) { state_->status = status; }
void Emulator::set_cp0_read(uint32_t reg, uint32_t sel, uint32_t value) { state_->cp0_reads[{reg, sel}] = value; }
Registers Emulator::registers() const { return state_->last; }
Uart& Emulator::uart() { return state_->uart; }
void Emulator::trace_range(uint32_t begin, uint32_t end) {
  // The pointer is thrown away: at() is called for its check that the range is in RAM. An empty
  // range skips it. The two watch functions below do the same.
  if (end > begin) state_->at(begin, end - begin);
  state_->trace_ranges.emplace_back(begin, end);
}
const std::vector<TraceEvent>& Emulator::trace() const { return state_->trace; }
void Emulator::watch_halts(uint32_t begin, uint32_t end) {
  if (end > begin) state_->at(begin, end - begin);
  state_->halt_watches.push_back({begin, end, std::nullopt});
}

void Emulator::watch_writes(uint32_t begin, uint32_t end) {
  if (end > begin) state_->at(begin, end - begin);
  state_->write_watches.emplace_back(begin, end);
}
const std::vector<MemoryWrite>& Emulator::writes() const { return state_->writes; }

std::map<std::string, uint32_t> read_elf_symbols(const std::string& path) {
  // The whole file goes through the reader's checks against the default RAM size, so it must be a
  // loadable executable even though only its symbols are wanted.
  return elf::read(path, kDefaultRamBytes).symbols;
}

}  // namespace emu
