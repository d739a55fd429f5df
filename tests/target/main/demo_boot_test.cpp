// One boot of the demo image, from the boot firmware's jump to the demo
// kernel's report, checked from every side.
#include <gtest/gtest.h>

#include "boot_expectations.h"
#include "demo_kernel.h"
#include "test_images.h"

namespace {

using test_images::Bytes;

// The boot runs once in SetUpTestSuite and the tests only read what it left, so they can run in
// any order. A test that changed the emulator would break that.
class DemoBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new test_images::Image(test_images::demo_image());
    kernel_ = new Bytes(test_images::read_file(test_images::demo_kernel()));
    emulator_ = new emu::Emulator();
    const emu::LoadedImage loaded = emulator_->load_elf(image_->boot_elf.string());
    // Tracing is confined to this routine because expect_kernel_lines counts the cache operations
    // of the whole trace and accepts no sync in it.
    emulator_->trace_range(image_->symbol("unpack_and_start_kernel"), image_->end_of("unpack_and_start_kernel"));
    emu::RunLimits limits;
    // The run goes on into the demo kernel, so its report reaches the console; kernel_entry keeps
    // the registers from the moment of the jump.
    limits.stop_at_kernel_entry = false;
    limits.max_seconds = 900;
    limits.kernel_max_seconds = 30;
    result_ = new emu::RunResult(emulator_->boot(loaded.entry, boot::kArguments, limits));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete emulator_;
    delete kernel_;
    delete image_;
  }

  static test_images::Image* image_;
  static Bytes* kernel_;
  static emu::Emulator* emulator_;
  static emu::RunResult* result_;
};

test_images::Image* DemoBoot::image_;
Bytes* DemoBoot::kernel_;
emu::Emulator* DemoBoot::emulator_;
emu::RunResult* DemoBoot::result_;

TEST_F(DemoBoot, ConsoleShowsTheWholeBootThenTheKernel) {
  ASSERT_TRUE(result_->kernel_entry) << emu::to_string(result_->reason) << " " << result_->fault;
  const std::string console = emulator_->uart().text();
  const size_t after_prologue = boot::expect_prologue(console);
  const std::string loader_part =
      boot::on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
  // The loader's text must start right where the prologue ends, and the next check takes the rest
  // of the console, so extra output anywhere fails.
  EXPECT_EQ(console.substr(after_prologue, loader_part.size()), loader_part);
  // The demo kernel's own line: its arguments and a checksum of what it found unpacked.
  EXPECT_EQ(console.substr(after_prologue + loader_part.size()),
            boot::on_the_wire(emu::demo_kernel_report(boot::kArguments, kernel_->data(), kernel_->size())));
  EXPECT_TRUE(emulator_->uart().faults.empty());
  std::printf("emulated demo boot: kernel entered after %.1f s\n", result_->kernel_entry_seconds);
}

TEST_F(DemoBoot, KernelIsEnteredWithTheBootArgumentsAndTheFirstStackPointer) {
  // The set-up does not check how the boot ended, so this must hold before kernel_entry is
  // dereferenced.
  ASSERT_TRUE(result_->kernel_entry);
  const emu::Registers& at_entry = *result_->kernel_entry;
  EXPECT_EQ(at_entry.pc, layout::KernelLoadAddress);
  boot::expect_arguments(at_entry);
  // Register 29 is the MIPS stack pointer; the 16 bytes above it are the four-word argument area a
  // caller provides.
  EXPECT_EQ(at_entry.gpr[29], image_->symbol("StackTop") - 16);
}

TEST_F(DemoBoot, UnpackedImageEqualsTheKernelFile) {
  ASSERT_TRUE(result_->kernel_entry);
  ASSERT_EQ(kernel_->size(), 22399685u);
  EXPECT_TRUE(emulator_->read_bytes(layout::KernelLoadAddress, kernel_->size()) == *kernel_);
}

TEST_F(DemoBoot, GlobalsHoldWhatTheHeaderReadingLeft) {
  const uint32_t globals = image_->symbol("GlobalsBlock");
  const uint32_t stream_start = image_->symbol("StreamStart"), stream_end = image_->symbol("StreamEnd");
  // The cursor stands just past the 13 header bytes, as the decoder does not store its own
  // progress here. The settings 1, 2, 2 come from properties byte 0x6D, which is 109: 109 % 9 = 1,
  // 109 / 9 % 5 = 2 and 109 / 45 = 2.
  const std::vector<uint32_t> expected = {
      stream_end - stream_start - 13, stream_start + 13, 1, 2, 2, image_->symbol("StackTop"),
      static_cast<uint32_t>(kernel_->size()), layout::KernelLoadAddress};
  std::vector<uint32_t> words;
  for (uint32_t offset = 0; offset < layout::GlobalsSize; offset += 4)
    words.push_back(emulator_->read_word(globals + offset));
  EXPECT_EQ(words, expected);
}

TEST_F(DemoBoot, CachesAreWrittenBackOverEveryLineOfTheKernel) {
  ASSERT_TRUE(result_->kernel_entry);
  // For 22399685 bytes this expects 699991 lines of 32 bytes, the last one partly filled, with two
  // operations each.
  boot::expect_kernel_lines(emulator_->trace(), static_cast<uint32_t>(kernel_->size()));
}

TEST_F(DemoBoot, StackStaysShallowAndLeavesItsTopSixteenBytesAlone) {
  const uint32_t stack_top = image_->symbol("StackTop");
  const uint32_t depth = emulator_->stack_depth(stack_top, layout::LoaderStackSize);
  // An intact fill word shows that nothing else was stored in the argument area above the first
  // stack pointer.
  for (uint32_t at = stack_top - 16; at < stack_top; at += 4) EXPECT_EQ(emulator_->read_word(at), emu::kFillWord);
  EXPECT_LT(depth, 1024u) << "the stack came within 7 KiB of the globals";
  std::printf("deepest stack use: %u bytes below StackTop\n", depth);
}

}  // namespace
