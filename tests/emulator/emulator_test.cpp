// The emulated board on small hand-assembled programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator.h"

namespace {

// ---- a few MIPS32 encodings ----
enum Reg : uint32_t { zero = 0, v0 = 2, a0 = 4, a1, a2, a3, t0 = 8, t1, t2, t3, sp = 29, ra = 31 };
// Assembles short MIPS programs word by word, puts them in the emulated board's RAM, runs them and
// examines the registers, memory and records left behind. The encoders here supply the words; the
// fixture's `program` stores them and registers the range for halt detection, and its `boot` runs
// from an entry address with four fixed arguments and a time limit. Settings such as traces, write
// watches and UART answers are made on the emulator before the run, and their records read after
// it. Programs that should halt end in a branch to itself.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(0x0F, 0, rt, imm); }
// The processor sign-extends the immediate, and i_type keeps its low 16 bits so that a negative
// one does not spill into the register fields: addiu(t2, zero, -23) is 0x240AFFE9.
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, static_cast<uint32_t>(imm)); }
constexpr uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x23, base, rt, static_cast<uint32_t>(offset)); }
constexpr uint32_t lbu(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x24, base, rt, static_cast<uint32_t>(offset)); }
constexpr uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x2B, base, rt, static_cast<uint32_t>(offset)); }
constexpr uint32_t sh(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x29, base, rt, static_cast<uint32_t>(offset)); }
constexpr uint32_t sb(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x28, base, rt, static_cast<uint32_t>(offset)); }
// The cache operation takes the place of the rt register number in the encoding.
constexpr uint32_t cache(uint32_t op, int32_t offset, uint32_t base) { return i_type(0x2F, base, op, static_cast<uint32_t>(offset)); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
constexpr uint32_t jr(uint32_t rs) { return rs << 21 | 0x08; }
// A beq of register zero with itself. The offset counts words from the delay slot behind the
// branch, so b(-1) jumps to itself and b(-2) to the instruction before it. The slot must be
// filled, hence the kNop after each branch and jump.
constexpr uint32_t b(int32_t words) { return i_type(0x04, 0, 0, static_cast<uint32_t>(words)); }
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd, uint32_t sel) { return 0x40800000u | rt << 16 | rd << 11 | sel; }
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd, uint32_t sel) { return 0x40000000u | rt << 16 | rd << 11 | sel; }
// EHB is encoded as a shift of register zero by 3, a nop being the same shift by 0, so a decoder
// has to look at the shift amount to tell them apart.
constexpr uint32_t kSync = 0x0000000F, kEhb = 0x000000C0, kNop = 0;

constexpr uint32_t kCode = 0x80100000;
// Four different words, so arguments that land in the wrong registers are noticed.
constexpr std::array<uint32_t, 4> kArgs{0x11, 0x22222222, 0x80000000, 0xFFFFFFFF};

class EmulatorTest : public ::testing::Test {
 protected:
  // Writes the program at `at` and watches it for halts.
  void program(uint32_t at, const std::vector<uint32_t>& words) {
    // Plain RAM writes, so a program can be placed over an earlier one between two runs.
    for (size_t i = 0; i < words.size(); ++i) emulator_.write_word(at + 4 * static_cast<uint32_t>(i), words[i]);
    emulator_.watch_halts(at, at + 4 * static_cast<uint32_t>(words.size()));
  }
  emu::RunResult boot(uint32_t entry, emu::RunLimits limits = {}) {
    // Replaces a limit of 0 by 10 seconds, so a program that fails to halt ends with TimeLimit
    // instead of holding up the tests. `limits` is a copy; the caller's object is unchanged.
    if (limits.max_seconds == 0) limits.max_seconds = 10;
    return emulator_.boot(entry, kArgs, limits);
  }
  emu::Emulator emulator_;
};

TEST_F(EmulatorTest, MemoryIsFilledAndSeenThroughBothSegments) {
  // The first word of RAM, the kernel's address, and the last word of the 64 MiB.
  for (uint32_t a : {0x80000000u, 0x80060000u, 0x83FFFFFCu}) EXPECT_EQ(emulator_.read_word(a), emu::kFillWord);
  emulator_.write_word(0x80001000, 0x01020304);
  // 0xA0001000 is the uncached kseg1 address of the same physical word as 0x80001000.
  EXPECT_EQ(emulator_.read_word(0xA0001000), 0x01020304u);
  EXPECT_EQ(emulator_.read_bytes(0x80001001, 2), (std::vector<uint8_t>{0x02, 0x03}));
  // The seven bytes run from 0x80002001 to 0x80002007. Were the pattern to start afresh at the
  // first byte, the word at 0x80002004 would read 0x0DCAFEF0 rather than 0xCAFEF00D.
  emulator_.fill(0x80002001, 7, 0xCAFEF00D);  // keeps the pattern's phase to the address
  EXPECT_EQ(emulator_.read_word(0x80002004), 0xCAFEF00Du);
  EXPECT_EQ(emulator_.read_bytes(0x80002000, 1), std::vector<uint8_t>{0xDE});  // not written
}

// The stack covers kTop - kSize up to but not including kTop. Depth is measured from the lowest
// changed word, even if words above it are untouched: changes at 8, 40 and 12 below the top give
// 40.
TEST_F(EmulatorTest, StackDepthRunsFromTheLowestChangedWordToTheTop) {
  constexpr uint32_t kTop = 0x80200000, kSize = 64, kFill = 0x5AA5C33Cu;
  const struct {
    std::vector<uint32_t> changed;
    uint32_t depth;
  } cases[] = {
      {{}, 0},
      {{kTop - 4}, 4},
      {{kTop - kSize}, kSize},
      {{kTop - 8, kTop - 40, kTop - 12}, 40},
      {{kTop, kTop - kSize - 4}, 0},  // just above and just below the stack
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Refills 16 bytes on either side of the stack as well, which clears the marks of the previous
    // case, including those just outside.
    emulator_.fill(kTop - kSize - 16, kSize + 32, kFill);
    for (uint32_t at : cases[i].changed) emulator_.write_word(at, ~kFill);
    EXPECT_EQ(emulator_.stack_depth(kTop, kSize, kFill), cases[i].depth);
  }
  // RAM that nothing wrote holds the board's fill word, the default.
  EXPECT_EQ(emulator_.stack_depth(0x80300000, kSize), 0u);
}

TEST_F(EmulatorTest, AccessOutsideRamThrows) {
  EXPECT_THROW(emulator_.read_word(0x84000000), std::out_of_range);      // past 64 MiB
  // Begins inside RAM, but its last two bytes would be at 0x84000000 and beyond, so checking the
  // start address alone is not enough.
  EXPECT_THROW(emulator_.read_word(0x83FFFFFE), std::out_of_range);      // straddles the end
  EXPECT_THROW(emulator_.write_word(0x00001000, 0), std::out_of_range);  // kuseg: mapped, not RAM
  EXPECT_THROW(emulator_.read_word(0xC0000000), std::out_of_range);      // kseg2
}

TEST_F(EmulatorTest, UartRecordsWholeThrWordsAndAnswersLsrFromThePattern) {
  // The callback gets the number of earlier LSR reads, so the first read returns 0xDF and later
  // ones 0x20.
  emulator_.uart().lsr = [](uint64_t n) { return n == 0 ? 0xDFu : 0x20u; };
  program(kCode, {lui(t1, 0xB802), addiu(t2, zero, -23), sw(t2, 0, t1), lw(t3, 0x14, t1), lw(a1, 0x14, t1),
                  b(-1), kNop});
  const emu::RunResult r = boot(kCode);
  ASSERT_EQ(r.reason, emu::StopReason::Halted) << r.fault;
  // Storing -23 sends the whole word 0xFFFFFFE9. The record keeps all 32 bits, while text() takes
  // the low byte, 0xE9.
  EXPECT_EQ(emulator_.uart().thr, std::vector<uint32_t>{0xFFFFFFE9u});
  EXPECT_EQ(emulator_.uart().text(), "\xE9");
  EXPECT_EQ(emulator_.uart().lsr_reads, 2u);
  EXPECT_EQ(r.registers.gpr[t3], 0xDFu);
  EXPECT_EQ(r.registers.gpr[a1], 0x20u);
  EXPECT_TRUE(emulator_.uart().faults.empty());
}

struct UartMisuse {
  const char* name;
  uint32_t access;  // on t1 = 0xB8020000
};
// Reuses the emulator fixture and adds the parameter through the interface class, which has no
// Test base of its own.
class UartMisuseTest : public EmulatorTest, public ::testing::WithParamInterface<UartMisuse> {};
// The byte and halfword rows aim at the low end of the big-endian register word, offset 3 or 2 for
// THR and 0x17 for LSR. They would reach the character or status bits, and are still faults
// because of their width. The word rows fault because of the register or the direction.
INSTANTIATE_TEST_SUITE_P(Accesses, UartMisuseTest,
                         ::testing::Values(UartMisuse{"ByteToThr", sb(t2, 3, t1)},
                                           UartMisuse{"HalfwordToThr", sh(t2, 2, t1)},
                                           UartMisuse{"WordToLcr", sw(t2, 0x0C, t1)},
                                           UartMisuse{"ByteFromLsr", lbu(t3, 0x17, t1)},
                                           UartMisuse{"WordFromRbr", lw(t3, 0, t1)},
                                           UartMisuse{"WordFromMsr", lw(t3, 0x18, t1)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(UartMisuseTest, IsAFault) {
  // The access is followed by a watched halt, so a misuse that went unnoticed would end as Halted
  // and fail the test.
  program(kCode, {lui(t1, 0xB802), addiu(t2, zero, 0x41), GetParam().access, b(-1), kNop});
  const emu::RunResult r = boot(kCode);
  EXPECT_EQ(r.reason, emu::StopReason::Fault);
  ASSERT_EQ(emulator_.uart().faults.size(), 1u);
  EXPECT_EQ(r.fault, emulator_.uart().faults[0]);
  EXPECT_TRUE(emulator_.uart().thr.empty());
}

TEST_F(EmulatorTest, EndsAtAWatchedHaltOrAtTheTimeLimit) {
  program(kCode, {addiu(t0, zero, 1), b(-1), kNop});
  emu::RunResult r = boot(kCode);
  EXPECT_EQ(r.reason, emu::StopReason::Halted);
  EXPECT_EQ(r.registers.pc, kCode + 4);
  EXPECT_EQ(r.registers.gpr[t0], 1u);

  // The watched range is the 12 bytes of the first program, so this loop at +0x100 lies outside
  // it.
  emulator_.write_word(kCode + 0x100, b(-1));  // not watched: only time ends it
  emulator_.write_word(kCode + 0x104, kNop);
  emu::RunLimits limits;
  limits.max_seconds = 0.2;
  r = emulator_.boot(kCode + 0x100, kArgs, limits);
  EXPECT_EQ(r.reason, emu::StopReason::TimeLimit);
  EXPECT_EQ(r.registers.pc, kCode + 0x100);
}

TEST_F(EmulatorTest, EndsAtTheInstructionLimit) {
  // b(-2) goes back to the addiu, which makes a round of three instructions: addiu, branch and
  // delay slot.
  program(kCode, {addiu(t0, t0, 1), b(-2), kNop});  // a counting loop, never halting
  emu::RunLimits limits;
  limits.max_instructions = 3000;
  const emu::RunResult r = boot(kCode, limits);
  EXPECT_EQ(r.reason, emu::StopReason::InstructionLimit);
  EXPECT_GE(r.instructions, 3000u);
  // The run may overshoot the limit, but by less than one round.
  EXPECT_LT(r.instructions, 3000u + 3);
  // 3000 instructions are 1000 rounds, give or take one depending on where in a round the run
  // stopped. t0 starts with its entry pattern, which is subtracted.
  EXPECT_NEAR(r.registers.gpr[t0] - emu::entry_register_pattern(t0), 1000.0, 1.0);
}

TEST_F(EmulatorTest, RefusesTimeLimitsThatAreNotANumberOfSecondsItCanWait) {
  program(kCode, {b(-1), kNop});
  for (double bad : {-1.0, std::nan(""), HUGE_VAL, 1e300, emu::kMaxRunSeconds * 2}) {
    // Two separate limits, each with one bad field, so that the check of one cannot hide a missing
    // check of the other.
    emu::RunLimits whole, kernel;
    whole.max_seconds = bad;
    kernel.kernel_max_seconds = bad;
    EXPECT_THROW(emulator_.boot(kCode, kArgs, whole), std::invalid_argument) << bad;
    EXPECT_THROW(emulator_.call(kCode, {}, 0x80200000, kernel), std::invalid_argument) << bad;
  }
  emu::RunLimits longest;
  // The maximum itself is allowed. The program halts at once, so the test does not wait for it.
  longest.max_seconds = emu::kMaxRunSeconds;
  EXPECT_EQ(emulator_.boot(kCode, kArgs, longest).reason, emu::StopReason::Halted);
}

TEST_F(EmulatorTest, StopsAtAGivenAddressBeforeItRuns) {
  program(kCode, {addiu(t0, zero, 1), addiu(t1, zero, 2), b(-1), kNop});
  emu::RunLimits limits;
  limits.stop_at = kCode + 4;
  const emu::RunResult r = boot(kCode, limits);
  EXPECT_EQ(r.reason, emu::StopReason::AddressReached);
  EXPECT_EQ(r.registers.pc, kCode + 4);
  EXPECT_EQ(r.registers.gpr[t0], 1u);
  // t1 still holds its entry pattern, which proves that the instruction at the stop address has
  // not run.
  EXPECT_EQ(r.registers.gpr[t1], emu::entry_register_pattern(t1));
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.registers.gpr[a0 + i], kArgs[i]);
}

TEST_F(EmulatorTest, CallPassesArgumentsBeyondFourOnTheStack) {
  // The fifth and sixth arguments are read at sp + 16 and sp + 20, because the calling convention
  // reserves the first 16 bytes for the callee to save a0 to a3.
  program(kCode, {lw(t0, 16, sp), lw(t1, 20, sp), addu(v0, a0, a1), addu(v0, v0, a2), addu(v0, v0, a3),
                  addu(v0, v0, t0), addu(v0, v0, t1), jr(ra), kNop});
  const uint32_t stack = 0x80200000;
  const emu::RunResult r = emulator_.call(kCode, {1, 20, 300, 4000, 50000, 600000}, stack);
  ASSERT_EQ(r.reason, emu::StopReason::AddressReached) << r.fault;
  EXPECT_EQ(r.registers.pc, emu::kCallReturnAddress);
  // Each argument supplies one decimal digit of the sum, so a lost, repeated or shifted argument
  // can be read from the wrong digit.
  EXPECT_EQ(r.registers.gpr[v0], 654321u);
  EXPECT_EQ(r.registers.gpr[sp], stack);
  EXPECT_EQ(emulator_.read_word(stack + 12), emu::kFillWord);  // the argument area is the callee's
}

TEST_F(EmulatorTest, KernelEntryIsAJumpTo0x80060000NotTheStartThere) {
  program(kCode, {lui(t0, 0x8006), jr(t0), kNop});
  emulator_.write_word(emu::kKernelEntry, b(-1));  // not watched: found in the kernel's first page
  emulator_.write_word(emu::kKernelEntry + 4, kNop);

  emu::RunResult r = boot(kCode);
  EXPECT_EQ(r.reason, emu::StopReason::KernelEntered);
  EXPECT_EQ(r.registers.pc, emu::kKernelEntry);
  // An assertion, not an expectation, because the loop below dereferences the record.
  ASSERT_TRUE(r.kernel_entry);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.kernel_entry->gpr[a0 + i], kArgs[i]);

  emu::RunLimits run_on;
  // The run now carries on into the kernel and halts there, yet the registers at the moment of
  // entry are still recorded.
  run_on.stop_at_kernel_entry = false;
  r = boot(kCode, run_on);
  EXPECT_EQ(r.reason, emu::StopReason::Halted);
  EXPECT_TRUE(r.kernel_entry);
  EXPECT_EQ(r.registers.pc, emu::kKernelEntry);

  // Entered at 0x80060000 itself, the first arrival is the image's start.
  program(emu::kKernelEntry, {lui(t0, 0x8010), addiu(t0, t0, 0x100), jr(t0), kNop});
  program(kCode + 0x100, {b(-1), kNop});
  // Uses the default limits, which stopped the first run above at the kernel's address. Here the
  // run goes on to the jump target 0x80100100 and records no kernel entry.
  r = boot(emu::kKernelEntry);
  EXPECT_EQ(r.reason, emu::StopReason::Halted);
  EXPECT_EQ(r.registers.pc, kCode + 0x100);
  EXPECT_FALSE(r.kernel_entry);
}

TEST_F(EmulatorTest, TraceDecodesCacheSyncEhbAndCp0Accesses) {
  constexpr uint32_t kConfig = 16;
  // Fixes what mfc0 returns for this register. The program copies the value to t1 and writes it to
  // another register, so it is seen in the register file and in two trace events.
  emulator_.set_cp0_read(kConfig, 0, 0x12345678);
  program(kCode, {lui(t2, 0x8123), cache(0x15, 0x20, t2), cache(0x10, -4, t2), kSync, mfc0(t0, kConfig, 0),
                  addu(t1, t0, zero), mtc0(t1, 11, 0), mtc0(zero, 18, 1), kEhb, b(-1), kNop});
  emulator_.trace_range(kCode, kCode + 0x100);
  const emu::RunResult r = boot(kCode);
  ASSERT_EQ(r.reason, emu::StopReason::Halted) << r.fault;
  EXPECT_EQ(r.registers.gpr[t1], 0x12345678u);

  using K = emu::TraceEvent::Kind;
  const auto& t = emulator_.trace();
  // lui, addu and the branch leave no event, so seven remain: two cache operations, a sync, one
  // CP0 read, two CP0 writes and the EHB. The size is asserted because the lines below index up to
  // 6.
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].kind, K::Cache);
  EXPECT_EQ(t[0].op, 0x15u);
  EXPECT_EQ(t[0].address, 0x81230020u);
  EXPECT_EQ(t[1].op, 0x10u);
  // The negative offset borrows from the upper half: 0x81230000 - 4 is 0x8122FFFC.
  EXPECT_EQ(t[1].address, 0x8122FFFCu);
  EXPECT_EQ(t[2].kind, K::Sync);
  EXPECT_EQ(t[3].kind, K::Cp0Read);
  EXPECT_EQ(t[3].reg, kConfig);
  EXPECT_EQ(t[3].value, 0x12345678u);
  EXPECT_EQ(t[4].kind, K::Cp0Write);
  EXPECT_EQ(t[4].reg, 11u);
  EXPECT_EQ(t[4].value, 0x12345678u);
  EXPECT_EQ(t[5].reg, 18u);
  EXPECT_EQ(t[5].sel, 1u);
  EXPECT_EQ(t[5].value, 0u);
  EXPECT_EQ(t[6].kind, K::Ehb);
  // The EHB is the ninth word of the program, at index 8.
  EXPECT_EQ(t[6].pc, kCode + 8 * 4);
}

TEST_F(EmulatorTest, StatusIsSetAtEntry) {
  // Has to be set before the run. The program reads CP0 register 12, Status, so the value is
  // checked both as the code sees it and in the final registers.
  emulator_.set_status(0x1040FF00);
  program(kCode, {mfc0(t0, 12, 0), addu(t1, t0, zero), b(-1), kNop});
  const emu::RunResult r = boot(kCode);
  EXPECT_EQ(r.registers.gpr[t1], 0x1040FF00u);
  EXPECT_EQ(r.registers.status, 0x1040FF00u);
}

TEST_F(EmulatorTest, WatchedWritesAreRecordedInOrderWithTheirSizes) {
  constexpr uint32_t kWatched = 0x80200000;
  // Stores of each width in the range, one to each side of it, and one
  // through kseg1 into it.
  program(kCode, {lui(t0, 0x8020), lui(t1, 0xA020), addiu(t2, zero, -2), lui(t3, 0x1234), addiu(t3, t3, 0x5678),
                  sw(t3, 8, t0), sb(t2, 3, t0), sh(t2, 14, t0), sw(t3, -4, t0), sw(t3, 16, t0), sw(t2, 4, t1),
                  b(-1), kNop});
  emulator_.watch_writes(kWatched, kWatched + 16);
  ASSERT_EQ(boot(kCode).reason, emu::StopReason::Halted);
  // The order is that of the program, not of the addresses. Values are cut to the width of the
  // store: t2 holds 0xFFFFFFFE, of which sb records 0xFE and sh 0xFFFE. The stores at -4 and +16
  // touch the range's two sides and must not appear.
  const std::vector<emu::MemoryWrite> expected = {
      {kWatched + 8, 4, 0x12345678}, {kWatched + 3, 1, 0xFE}, {kWatched + 14, 2, 0xFFFE}};
  EXPECT_EQ(emulator_.writes(), expected);
  // kseg1 is another virtual address for the same RAM: not watched.
  EXPECT_EQ(emulator_.read_word(kWatched + 4), 0xFFFFFFFEu);
  // A new run starts a new record.
  program(kCode, {b(-1), kNop});
  ASSERT_EQ(boot(kCode).reason, emu::StopReason::Halted);
  EXPECT_TRUE(emulator_.writes().empty());
}

TEST(ElfTest, RejectsWhatIsNotABigEndianMipsExecutable) {
  const std::string path = ::testing::TempDir() + "/not-an-elf";
  // The literal is split because E is a hexadecimal digit and would otherwise extend the \x7F
  // escape. The unnamed stream closes at the end of the statement, so the file is complete before
  // it is read. The magic is right here, and the bytes after it are not a valid header.
  std::ofstream(path) << "\x7F" "ELF this is not";
  emu::Emulator emulator;
  EXPECT_THROW(emulator.load_elf(path), std::runtime_error);
  EXPECT_THROW(emu::read_elf_symbols(path), std::runtime_error);
  EXPECT_THROW(emulator.load_elf(path + ".missing"), std::runtime_error);
}

}  // namespace
