/*
 * Executes one boot or call on a newly opened Unicorn CPU that works directly on the emulator's
 * RAM. The time limits are checked first, then the Run constructor sets up memory, registers and
 * hooks, the caller's register values replace the fill patterns, and leg() emulates until
 * something ends it. Hooks append to the trace, write record and UART kept in EmulatorState, and
 * end the run through stop(). A run that reaches the kernel can go on with a second leg on the
 * same CPU. Destroying the Run saves the final registers in the state.
 */
#include "run.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "layout.h"
#include "trace_decode.h"

namespace emu::detail {
namespace {

constexpr uint32_t kUartWindow = 0x1000;  // Unicorn maps whole 4 KiB pages
constexpr uint32_t kUartLsrTemt = 0x40;
constexpr uint32_t kUartLsrDefault = UART_LSR_THRE | kUartLsrTemt;  // idle
// `until` for uc_emu_start: no instruction is ever fetched from an odd address.
constexpr uint64_t kNeverReached = 0xFFFFFFFEu;
// The kernel's halts are looked for in its first page only: cheap, and where
// the demo kernel keeps its spin.
constexpr uint32_t kKernelHaltWindow = 0x1000;

std::string uc_failure(uc_err err, const char* what) {
  return std::string("unicorn: ") + what + ": " + uc_strerror(err);
}

// Before the run starts, where an exception still reaches the caller cleanly.
void check_uc(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(uc_failure(err, what));
}

// Relies on Unicorn numbering $0 to $31 consecutively.
inline int gpr_id(unsigned reg) { return UC_MIPS_REG_0 + static_cast<int>(reg); }

struct EngineCloser {
  // A failed close leaves nothing to undo, and a destructor has no one to tell.
  void operator()(uc_engine* uc) const { static_cast<void>(uc_close(uc)); }
};

// One run on a fresh CPU: its hooks, its stop reason, its clock.
class Run {
 public:
  Run(EmulatorState& state, const RunLimits& limits, std::optional<uint32_t> call_return = {})
      : state_(state), limits_(limits), call_return_(call_return) {
    check_uc(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_), "open");
    engine_.reset(uc_);
    // The model has to be chosen before memory is mapped, because Unicorn builds the CPU on first
    // real use and refuses a change after that.
    check_uc(uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_74KF), "cpu model");
    // Unicorn uses this host block itself instead of a copy, so what the CPU stores is still there
    // when the engine has closed.
    check_uc(uc_mem_map_ptr(uc_, 0, state.ram_bytes, UC_PROT_ALL, state.ram.get()), "map RAM");
    check_uc(uc_mmio_map(uc_, UART_PHYSICAL_BASE, kUartWindow, uart_read, this, uart_write, this), "map UART");
    for (unsigned reg = 1; reg < 32; ++reg) set_gpr(reg, entry_register_pattern(reg));
    uint32_t status = state.status;
    check_uc(uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &status), "Status");
    state.trace.clear();
    add_hooks();
  }
  // The engine is still open here, since members are destroyed only after this body, so the
  // registers can be read one last time.
  ~Run() { state_.last = registers(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void set_gpr(unsigned reg, uint32_t value) { check_uc(uc_reg_write(uc_, gpr_id(reg), &value), "register"); }

  RunResult run(uint32_t entry) {
    start_ = std::chrono::steady_clock::now();
    RunResult result;
    result.reason = leg(entry, limits_.max_seconds);
    if (result.reason == StopReason::KernelEntered) {
      // Taken before run_kernel() resumes the CPU and overwrites these values.
      result.kernel_entry = registers();
      result.kernel_entry_seconds = elapsed();
      if (!limits_.stop_at_kernel_entry) result.reason = run_kernel();
    }
    // A traced mfc0 may have been the last traced instruction, with no later hook to complete it.
    // This has to come before the registers are read, because it may still write one.
    finish_pending_read();
    result.registers = registers();
    result.fault = fault_;
    if (unicorn_fault_) {  // whatever the run reached, its figures cannot be trusted
      result.reason = StopReason::Fault;
      result.fault = *unicorn_fault_;
    }
    result.seconds = elapsed();
    result.instructions = instructions_;
    return result;
  }

 private:
  EmulatorState& state_;
  RunLimits limits_;
  std::optional<uint32_t> call_return_;
  uc_engine* uc_ = nullptr;
  std::unique_ptr<uc_engine, EngineCloser> engine_;  // closes uc_, also when set-up throws
  std::chrono::steady_clock::time_point start_;
  // Why the current leg ended; empty while it runs, and cleared again before the kernel's leg.
  std::optional<StopReason> stop_;
  std::string fault_;
  std::optional<std::string> unicorn_fault_;  // the first Unicorn call that failed once the run was under way
  bool skip_kernel_entry_ = false;  // the run itself starts there: that is no jump into the kernel
  bool in_kernel_ = false;
  uint64_t instructions_ = 0;
  struct PendingRead {
    // An index into the trace, not a pointer, because the vector may reallocate as it grows.
    size_t event;
    uint32_t rt;
    std::optional<uint32_t> value;  // from set_cp0_read
  };
  std::optional<PendingRead> pending_read_;  // a traced mfc0: its value shows at the next instruction

  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  // Once the run is under way (in hooks above all, which must not throw
  // through the emulator): a failed call becomes the run's fault and stops it.
  bool checked(uc_err err, const char* what) noexcept {
    if (err == UC_ERR_OK) return true;
    if (!unicorn_fault_) {
      // Set before stop() is called, which ends the recursion: if uc_emu_stop fails too, the
      // nested checked() finds this filled and just returns false.
      unicorn_fault_ = uc_failure(err, what);
      stop(StopReason::Fault, *unicorn_fault_);
    }
    return false;
  }

  Registers registers() noexcept {
    Registers r;
    for (unsigned reg = 0; reg < 32; ++reg) checked(uc_reg_read(uc_, gpr_id(reg), &r.gpr[reg]), "read a register");
    checked(uc_reg_read(uc_, UC_MIPS_REG_PC, &r.pc), "read pc");
    checked(uc_reg_read(uc_, UC_MIPS_REG_CP0_STATUS, &r.status), "read Status");
    return r;
  }
  uint32_t gpr(unsigned reg) noexcept {
    uint32_t value = 0;
    checked(uc_reg_read(uc_, gpr_id(reg), &value), "read a register");
    return value;
  }

  void stop(StopReason reason, std::string fault = {}) noexcept {
    if (stop_) return;  // the first reason wins
    stop_ = reason;
    fault_ = std::move(fault);
    checked(uc_emu_stop(uc_), "stop");
  }

  // Registers a static member as a Unicorn callback, with this Run as its user data; that is the
  // Run* each hook takes last. Unicorn's bounds are both inclusive, so callers with a half-open
  // range pass end - 1.
  template <auto Callback>
  uc_err hook(int type, uint64_t begin, uint64_t end) {
    uc_hook handle;
    return uc_hook_add(uc_, &handle, type, reinterpret_cast<void*>(Callback), this, begin, end);
  }

  void add_hooks() {
    check_uc(hook<&Run::on_kernel_entry>(UC_HOOK_CODE, kKernelEntry, kKernelEntry), "hook the kernel entry");
    // The addresses come from RAM as it is now, so code loaded earlier is covered without the
    // caller listing its halts.
    for (uint32_t address : state_.halt_addresses())
      check_uc(hook<&Run::on_halt>(UC_HOOK_CODE, address, address), "hook a halt");
    for (std::optional<uint32_t> at : {limits_.stop_at, call_return_})
      if (at) check_uc(hook<&Run::on_stop_at>(UC_HOOK_CODE, *at, *at), "hook the stop address");
    // The end > begin test matters: an empty range at 0x80001000 would turn into begin 0x80001000
    // and end 0x80000FFF, which Unicorn takes as a hook on every address.
    for (auto [begin, end] : state_.trace_ranges)
      if (end > begin) check_uc(hook<&Run::on_traced>(UC_HOOK_CODE, begin, end - 1), "hook a traced range");
    if (limits_.count_instructions || limits_.max_instructions)  // begin > end: everywhere
      check_uc(hook<&Run::on_block_counted>(UC_HOOK_BLOCK, 1, 0), "hook the instruction count");
    state_.writes.clear();
    for (auto [begin, end] : state_.write_watches)
      if (end > begin) check_uc(hook<&Run::on_write>(UC_HOOK_MEM_WRITE, begin, end - 1), "hook a watched range");
  }

  // Emulates from `entry` until a hook stops it, time runs out or Unicorn reports an error, and
  // returns which it was. The order of the checks below sets the priority: a hook's reason comes
  // before Unicorn's own error.
  StopReason leg(uint32_t entry, double max_seconds) {
    skip_kernel_entry_ = entry == kKernelEntry;
    // Unicorn takes microseconds: 0.5 becomes 500000, and 0 stays 0, which means no timeout. The
    // largest accepted limit gives 1e12, well within 64 bits.
    const auto timeout_us = static_cast<uint64_t>(max_seconds * 1e6);
    const uc_err err = uc_emu_start(uc_, entry, kNeverReached, timeout_us, 0);
    if (stop_) return *stop_;
    if (err != UC_ERR_OK) {
      fault_ = std::string(uc_strerror(err)) + " at pc " + hex(registers().pc);
      return StopReason::Fault;
    }
    // Unicorn returns UC_ERR_OK after a timeout as well, so it has to be asked whether one
    // happened.
    size_t timed_out = 0;
    if (!checked(uc_query(uc_, UC_QUERY_TIMEOUT, &timed_out), "query the timeout")) return StopReason::Fault;
    if (timed_out) return StopReason::TimeLimit;
    fault_ = "emulation ended at pc " + hex(registers().pc) + " for no known reason";
    return StopReason::Fault;
  }

  // Resumed after a hook's stop, never after a timeout's: that would replay code.
  StopReason run_kernel() {
    // The kernel's leg starts at the very address that ended the first one. This flag keeps
    // on_kernel_entry from stopping it again, and without the reset of stop_ any later stop would
    // be ignored and leg() would return KernelEntered once more.
    in_kernel_ = true;
    stop_.reset();
    // A block hook is enough here, since a branch to itself begins a new block each time round and
    // so arrives with its own address.
    if (!checked(hook<&Run::on_halt>(UC_HOOK_BLOCK, kKernelEntry, kKernelEntry + kKernelHaltWindow - 1),
                 "hook the kernel's halts") ||
        !checked(uc_ctl_remove_cache(uc_, kKernelEntry, kKernelEntry + kKernelHaltWindow),  // retranslate with the hook
                 "drop the kernel's translated code"))
      return StopReason::Fault;
    // The tighter of the two limits applies. With max_seconds 10 and 4 seconds used, a kernel
    // limit of 8 becomes 6, one of 5 stays 5, and 0 (none) becomes 6.
    double seconds = limits_.kernel_max_seconds;
    if (limits_.max_seconds > 0) {
      const double left = limits_.max_seconds - elapsed();
      // Must return here, because a limit of 0 handed to leg() would mean no limit at all.
      if (left <= 0) return StopReason::TimeLimit;
      if (seconds == 0 || left < seconds) seconds = left;
    }
    return leg(kKernelEntry, seconds);
  }

  // ---- hooks ----
  static void on_kernel_entry(uc_engine*, uint64_t, uint32_t, Run* run) {
    if (run->in_kernel_) return;
    // Lets only the first pass through; a later jump back to the entry address counts as entering
    // the kernel.
    if (run->skip_kernel_entry_) {
      run->skip_kernel_entry_ = false;
      return;
    }
    run->stop(StopReason::KernelEntered);
  }
  static void on_halt(uc_engine*, uint64_t address, uint32_t, Run* run) {
    // What was loaded there may have been overwritten since, by the kernel.
    if (run->state_.word_at(static_cast<uint32_t>(address)) == kBranchToSelf) run->stop(StopReason::Halted);
  }
  static void on_stop_at(uc_engine*, uint64_t, uint32_t, Run* run) { run->stop(StopReason::AddressReached); }
  static void on_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, Run* run) {
    // Keeps just the bytes stored: for a 1-byte store the mask is 0xFF, so 0xFFFFFF80 is recorded
    // as 0x80. Widths of 32 bits and up take the full mask without shifting.
    const uint32_t bits = 8 * static_cast<uint32_t>(size);
    const auto mask = static_cast<uint32_t>(bits >= 32 ? ~0ull : (1ull << bits) - 1);
    run->state_.writes.push_back(
        {static_cast<uint32_t>(address), static_cast<uint32_t>(size), static_cast<uint32_t>(value) & mask});
  }
  static void on_block_counted(uc_engine*, uint64_t, uint32_t size, Run* run) {
    // MIPS32 instructions are 4 bytes, so a 40-byte block adds 10. The count carries on through
    // the kernel's leg, and a block is counted whole even if the run stops inside it.
    run->instructions_ += size / 4;
    if (run->limits_.max_instructions && run->instructions_ >= run->limits_.max_instructions)
      run->stop(StopReason::InstructionLimit);
  }
  static void on_traced(uc_engine*, uint64_t address, uint32_t, Run* run) {
    // Comes first because the code below reads registers: after `mfc0 t0` with a value from
    // set_cp0_read, a following `mtc0 t0` must be traced with that value.
    run->finish_pending_read();
    const auto pc = static_cast<uint32_t>(address);
    const std::optional<uint32_t> word = run->state_.word_at(pc);
    const std::optional<TracedInstruction> t = word ? decode_traced(*word) : std::nullopt;
    if (!t) return;
    TraceEvent e{t->kind, pc};
    switch (t->kind) {
      case TraceEvent::Kind::Cache:
        e.op = t->op;
        // Unsigned addition wraps as the CPU's does: base 0x80001000 with offset -32 gives
        // 0x80000FE0.
        e.address = run->gpr(t->base) + static_cast<uint32_t>(t->offset);
        break;
      case TraceEvent::Kind::Cp0Write:
      case TraceEvent::Kind::Cp0Read:
        e.reg = t->reg;
        e.sel = t->sel;
        // The hook runs before the instruction, so an mtc0 already has its source value, while an
        // mfc0's result does not exist yet and is left to finish_pending_read().
        if (t->kind == TraceEvent::Kind::Cp0Write) e.value = run->gpr(t->rt);
        break;
      default: break;
    }
    run->state_.trace.push_back(e);
    if (t->kind == TraceEvent::Kind::Cp0Read) {
      const auto given = run->state_.cp0_reads.find({t->reg, t->sel});
      run->pending_read_ = PendingRead{run->state_.trace.size() - 1, t->rt, std::nullopt};
      if (given != run->state_.cp0_reads.end()) run->pending_read_->value = given->second;
    }
  }
  void finish_pending_read() {
    if (!pending_read_) return;
    // Register $0 is hardwired to zero, so a supplied value is not written to it and the event
    // then records 0.
    if (pending_read_->value && pending_read_->rt != 0)
      checked(uc_reg_write(uc_, gpr_id(pending_read_->rt), &*pending_read_->value), "write a register");
    // Read back from the register, so the trace shows what the code gets, whether supplied or
    // real.
    state_.trace[pending_read_->event].value = gpr(pending_read_->rt);
    pending_read_.reset();
  }

  // ---- the UART ----
  static uint64_t uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Run* run = static_cast<Run*>(user);
    Uart& uart = run->state_.uart;
    if (offset != UART_LSR_OFFSET || size != 4) {
      run->uart_fault("read", offset, size, "");
      return 0;
    }
    // The callback gets the count before this read, starting at 0. The counter lives in the Uart,
    // so it continues across runs.
    const uint64_t n = uart.lsr_reads++;
    return uart.lsr ? uart.lsr(n) : kUartLsrDefault;
  }
  static void uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Run* run = static_cast<Run*>(user);
    Uart& uart = run->state_.uart;
    if (offset != UART_THR_OFFSET || size != 4) {
      run->uart_fault("write", offset, size, " of " + hex(value));
      return;
    }
    // The whole word is kept, though only its low byte is echoed below.
    uart.thr.push_back(static_cast<uint32_t>(value));
    if (uart.live) {
      std::fputc(static_cast<int>(value & 0xFF), stdout);
      // Flushed per byte so that output without a newline shows at once.
      std::fflush(stdout);
    }
  }
  void uart_fault(const char* access, uint64_t offset, unsigned size, const std::string& value) {
    const std::string text = "UART: " + std::to_string(size) + "-byte " + access + value + " at " +
                             hex(UART_BASE + offset) +
                             " in the code block from " + hex(registers().pc);  // the pc is only kept per block
    // Every bad access is listed here, but stop() keeps only the first reason, so the run's own
    // fault text may come from an earlier event.
    state_.uart.faults.push_back(text);
    stop(StopReason::Fault, text);
  }
};


}  // namespace

// The limits are checked before a Run exists, so a rejected call leaves the previous trace, write
// record and registers untouched.
RunResult run(EmulatorState& state, const RunLimits& limits, const RunStart& start) {
  for (double seconds : {limits.max_seconds, limits.kernel_max_seconds}) {
    if (seconds >= 0 && seconds <= kMaxRunSeconds) continue;  // NaN fails both
    char text[120];
    std::snprintf(text, sizeof text, "emulator: a time limit of %g seconds is not 0 (none) to %.0f", seconds,
                  kMaxRunSeconds);
    throw std::invalid_argument(text);
  }
  Run r(state, limits, start.call_return);
  // Applied after the constructor's patterns, so only registers the caller gave a value change; $0
  // is skipped.
  for (unsigned reg = 1; reg < 32; ++reg)
    if (start.gpr[reg]) r.set_gpr(reg, *start.gpr[reg]);
  return r.run(start.entry);
}

}  // namespace emu::detail
