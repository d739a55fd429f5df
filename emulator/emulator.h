// The emulated board: a MIPS32 big-endian CPU (74Kf model) on Unicorn with RAM
// from physical 0, the SoC UART, and a boot-firmware stand-in that loads an
// ELF image and enters it with four boot arguments.
//
// Addresses in this interface are CPU virtual addresses (kseg0 0x8xxxxxxx or
// kseg1 0xAxxxxxxx); the emulator maps them to physical RAM itself.
//
// Every run (boot or call) starts a fresh CPU on the emulator's memory, so what a
// test writes between runs is always what the CPU sees, and the hooks of a run
// are in place before its first instruction.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout.h"

namespace emu {

namespace detail {
struct EmulatorState;
}

constexpr uint32_t kDefaultRamBytes = 64u << 20;
// RAM the loader has not written holds this pattern, so that "cleared" and
// "untouched" can really be told apart.
constexpr uint32_t kFillWord = 0xDEADBEEFu;
// Where the kernel is entered, and where a run ends as KernelEntered.
constexpr uint32_t kKernelEntry = layout::KernelLoadAddress;
// `b .` with its delay slot: how the loader and the demo kernel halt.
constexpr uint32_t kBranchToSelf = 0x1000FFFFu;
// The return address Emulator::call gives the callee; never executed.
constexpr uint32_t kCallReturnAddress = 0x80001000u;
// Status at entry unless a test sets another: CU0 and BEV set, and ERL
// still set from reset.
constexpr uint32_t kDefaultStatus = 0x10400004u;

// What general registers other than zero, a0..a3 (and sp, ra, t9 of a call)
// hold when a run starts, so that a stray use of one shows.
constexpr uint32_t entry_register_pattern(unsigned reg) { return 0xA5A50000u | reg; }

struct Registers {
  std::array<uint32_t, 32> gpr{};  // $0..$31 (a0..a3 are 4..7, sp is 29, ra is 31)
  uint32_t pc = 0;
  uint32_t status = 0;  // CP0 Status, the one CP0 register Unicorn reads back
};

enum class StopReason {
  KernelEntered,    // execution reached kKernelEntry after the loader had run
  Halted,           // a branch-to-self loop
  AddressReached,   // RunLimits::stop_at, or the return of a call
  InstructionLimit,
  TimeLimit,
  Fault,            // an emulation error, or a UART access of the wrong kind
};
const char* to_string(StopReason reason);

// What the trace decodes from instructions executed inside the traced ranges.
struct TraceEvent {
  enum class Kind { Cache, Sync, Cp0Write, Cp0Read, Ehb } kind;
  uint32_t pc = 0;
  uint32_t op = 0;       // Cache: the operation (0x15 Hit_Writeback_Inv_D, 0x10 Hit_Invalidate_I)
  uint32_t address = 0;  // Cache: base register + offset
  uint32_t reg = 0;      // Cp0Write / Cp0Read: register number
  uint32_t sel = 0;      //   and select
  uint32_t value = 0;    //   value written / value read
};

// One store the CPU made into a watched range.
struct MemoryWrite {
  uint32_t address;  // virtual, as the CPU addressed it
  uint32_t size;     // 1, 2 or 4 bytes
  uint32_t value;    // the bytes stored, as a big-endian number
  bool operator==(const MemoryWrite&) const = default;
};

struct Uart {
  std::vector<uint32_t> thr;  // every 32-bit word written to THR, in order
  uint64_t lsr_reads = 0;
  // Answers the n-th LSR read (from 0); when empty, 0x60 (THRE and TEMT set).
  std::function<uint32_t(uint64_t n)> lsr;
  std::vector<std::string> faults;  // any other register, or a width other than 32 bits
  bool live = false;                // echo each THR byte to stdout as it arrives
  std::string text() const;         // the low 8 bits of every THR word
};

// The longest time limit a run takes (about 11.6 days); boot and call refuse
// a longer one, a negative one or one that is not a number.
constexpr double kMaxRunSeconds = 1e6;

struct RunLimits {
  uint64_t max_instructions = 0;  // 0: none; counted per translated block, so it may overshoot by a block
  double max_seconds = 0;         // 0: none; the whole run, kernel included
  std::optional<uint32_t> stop_at;
  bool stop_at_kernel_entry = true;  // false: record the entry and run the kernel on
  double kernel_max_seconds = 0;     // 0: none; the kernel's part of the run alone
  bool count_instructions = false;   // fill RunResult::instructions (a block hook: a little slower)
};

struct RunResult {
  StopReason reason = StopReason::Fault;
  Registers registers;                     // at the stop
  std::optional<Registers> kernel_entry;   // at the jump into the kernel, if it happened
  double kernel_entry_seconds = 0;         //   and how long the run had taken until then
  std::string fault;                       // what went wrong, for Fault
  double seconds = 0;
  uint64_t instructions = 0;               // with count_instructions or max_instructions
};

struct LoadedImage {
  uint32_t entry;    // e_entry, or the address given to load_elf
  uint32_t address;  // where the (first) segment was put
  uint32_t size;     // its length
};

class Emulator {
 public:
  explicit Emulator(uint32_t ram_bytes = kDefaultRamBytes);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // ---- memory (big-endian words); outside RAM throws std::out_of_range ----
  void write(uint32_t address, const void* data, size_t size);
  void read(uint32_t address, void* data, size_t size) const;
  std::vector<uint8_t> read_bytes(uint32_t address, size_t size) const;
  uint32_t read_word(uint32_t address) const;
  void write_word(uint32_t address, uint32_t word);
  void fill(uint32_t address, size_t size, uint32_t word);
  // How deep a run used a stack that grows down to `top` - `size` and held
  // `fill` in every word before it (RAM that nothing wrote holds kFillWord):
  // the bytes from the lowest word that holds something else up to `top`, 0
  // if none does. `top` and `size` are multiples of 4.
  uint32_t stack_depth(uint32_t top, uint32_t size, uint32_t fill = kFillWord) const;

  // ---- the boot firmware stand-in ----
  // Loads the loadable segments at their addresses, or the first at
  // `load_address` and the others shifted with it. Throws std::runtime_error,
  // naming the file and leaving memory as it was, for a file that is not a
  // sound big-endian MIPS ELF32 executable or whose segments do not fit in RAM.
  // Branch-to-self words in the loaded bytes are watched as halts, both where
  // they were loaded and where the loader's move to its link address puts them.
  LoadedImage load_elf(const std::string& path, std::optional<uint32_t> load_address = {});
  // Boot arguments in a0..a3, Status as set_status left it, then run from `entry`.
  RunResult boot(uint32_t entry, const std::array<uint32_t, 4>& args, const RunLimits& limits = {});

  // Calls the function at `function` as O32 code would: the first four words in
  // a0..a3, the rest on the stack above a 16-byte argument area, sp given, and a
  // return address at which the call ends (StopReason::AddressReached, v0 in gpr[2]).
  RunResult call(uint32_t function, const std::vector<uint32_t>& args, uint32_t sp,
                 const RunLimits& limits = {});

  // ---- registers set before a run ----
  void set_status(uint32_t status);  // CP0 Status at entry
  // What a traced mfc0 of CP0 register `reg`, select `sel`, reads: for the
  // registers Unicorn cannot set (Config above all), so that code can meet the
  // values a boot firmware leaves. Takes effect in traced ranges only.
  void set_cp0_read(uint32_t reg, uint32_t sel, uint32_t value);
  Registers registers() const;       // as the last run left them

  // ---- observation ----
  Uart& uart();  // kept across runs, like the real UART's output
  // Trace cache operations, sync, ehb and CP0 accesses executed in [begin, end).
  // Per-instruction hooks: keep the ranges to the code under test. The trace
  // is cleared at the start of every run.
  void trace_range(uint32_t begin, uint32_t end);
  const std::vector<TraceEvent>& trace() const;
  // Also watch [begin, end) for branch-to-self halts (load_elf does this itself).
  void watch_halts(uint32_t begin, uint32_t end);
  // Record every CPU store into [begin, end) (virtual addresses), in the order
  // made; like the trace, the record is cleared at the start of every run.
  void watch_writes(uint32_t begin, uint32_t end);
  const std::vector<MemoryWrite>& writes() const;

 private:
  std::unique_ptr<detail::EmulatorState> state_;
};

// The symbol table of an ELF file: name to value (e.g. from loader.elf).
std::map<std::string, uint32_t> read_elf_symbols(const std::string& path);

}  // namespace emu
