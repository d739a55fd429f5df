// The main routine on the emulated board with small images: the cache lines
// for a given size, the failure paths with their exact console text, and what
// the header may hold without effect.
#include <gtest/gtest.h>

#include <functional>

#include "boot_expectations.h"
#include "test_images.h"

namespace {

using test_images::Bytes;

// The i >> 7 term keeps the bytes from repeating every 256: byte 0 is 0 but byte 256 is 2, so a
// block unpacked at the wrong offset shows up in a comparison.
Bytes pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
  return b;
}

// Stores the low byte first, as the stream header has it: 1100 becomes 4C 04 00 00. The caller
// must leave four bytes from at onwards.
void put_word_le(Bytes& b, size_t at, uint32_t word) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(word >> (8 * i));
}

// Each test gets its own directory, emulator and result. after_prologue and any_cache_op read what
// the boot left in the emulator, so boot has to come first.
class BootFixture : public ::testing::Test {
 protected:
  test_images::TempDir dir_{"main-routine-boot"};
  emu::Emulator emulator_;
  emu::RunResult result_;

  // Loads `image`, lets `patch` change the stream header in the loaded copy
  // (an image built by other means than the image build), boots it.
  void boot(const test_images::Image& image, const std::function<void(Bytes&)>& patch = {}) {
    const emu::LoadedImage loaded = emulator_.load_elf(image.boot_elf.string());
    if (patch) {
      // Symbols carry link addresses, while the ELF file is loaded elsewhere, so the header is
      // found by its offset from the link address. The patch must land before the boot, since the
      // loader reads its header during it.
      const uint32_t header_at = loaded.address + (image.symbol("StreamStart") - layout::LoaderLinkAddress);
      Bytes header = emulator_.read_bytes(header_at, 13);
      patch(header);
      emulator_.write(header_at, header.data(), header.size());
    }
    // The range spans the linked loader up to the stream, so any_cache_op would notice a cache
    // operation from other routines too, not just from the one that starts the kernel.
    emulator_.trace_range(layout::LoaderLinkAddress, image.symbol("StreamStart"));
    emu::RunLimits limits;
    limits.max_seconds = 60;
    result_ = emulator_.boot(loaded.entry, boot::kArguments, limits);
  }

  // Also checks the banner and the notice on the way, so every test that calls it covers them.
  std::string after_prologue() {
    const std::string console = emulator_.uart().text();
    return console.substr(boot::expect_prologue(console));
  }

  bool any_cache_op() const {
    for (const emu::TraceEvent& e : emulator_.trace())
      if (e.kind == emu::TraceEvent::Kind::Cache) return true;
    return false;
  }
};

class KernelLines : public BootFixture, public ::testing::WithParamInterface<uint32_t> {};

// The run stops at the kernel's entry, so the pattern bytes are never executed and
// result_.registers holds what the kernel would receive.
TEST_P(KernelLines, WritesBackEachLineThroughTheLastByte) {
  const Bytes kernel = pattern(GetParam());
  boot(test_images::build_from_kernel(dir_.path(), kernel));
  ASSERT_EQ(result_.reason, emu::StopReason::KernelEntered) << emu::to_string(result_.reason) << result_.fault;
  EXPECT_EQ(after_prologue(),
            boot::on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n"));
  boot::expect_kernel_lines(emulator_.trace(), GetParam());
  boot::expect_arguments(result_.registers);
  EXPECT_EQ(emulator_.read_bytes(layout::KernelLoadAddress, kernel.size()), kernel);
}

// The sizes sit on both sides of a line's end: 1 and 32 bytes need one line, 33 and 64 need two.
INSTANTIATE_TEST_SUITE_P(DeclaredSizes, KernelLines, ::testing::Values(1u, 32u, 33u, 64u),
                         [](const auto& info) { return "Size" + std::to_string(info.param); });

// stream makes the file the image is built from, and patch, which may be empty, then alters the
// header in the loaded copy. console is the text after the prologue, with plain newlines that
// on_the_wire converts.
struct Failure {
  const char* name;
  std::function<Bytes(const std::filesystem::path&)> stream;
  std::function<void(Bytes&)> patch;
  const char* console;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class FailurePath : public BootFixture, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailurePath, PrintsItsMessageAndHaltsWithoutWriteBackOrJump) {
  boot(test_images::build_from_stream(dir_.path(), GetParam().stream(dir_.path())), GetParam().patch);
  EXPECT_EQ(result_.reason, emu::StopReason::Halted) << emu::to_string(result_.reason) << result_.fault;
  EXPECT_FALSE(result_.kernel_entry);
  EXPECT_EQ(after_prologue(), boot::on_the_wire(GetParam().console));
  EXPECT_FALSE(any_cache_op());
}

Bytes small_stream(const std::filesystem::path& dir) { return test_images::lzma_alone(dir, pattern(4000), "-lc1 -lp2 -pb2"); }

// 225 is the first properties byte out of range, as the largest valid one is (4 * 5 + 4) * 9 + 8 =
// 224. The two size cases likewise sit just outside the accepted range, at zero and at one past
// MaxUnpackedSize.
INSTANTIATE_TEST_SUITE_P(
    Streams, FailurePath,
    ::testing::Values(
        Failure{"Properties225", small_stream, [](Bytes& h) { h[0] = 225; },
                "Incorrect LZMA stream properties!\n\nSystem halted!\n"},
        Failure{"Properties255", small_stream, [](Bytes& h) { h[0] = 255; },
                "Incorrect LZMA stream properties!\n\nSystem halted!\n"},
        Failure{"StreamCutShort",
                [](const std::filesystem::path& dir) {
                  Bytes s = small_stream(dir);
                  // The header survives the cut and still declares 4000 bytes, so the decoder runs
                  // out of input before it reaches that size.
                  s.resize(s.size() / 2);
                  return s;
                },
                {}, "Decompressing kernel... failed, data error!\n\nSystem halted!\n"},
        // All-ones data make the first packet a repeat at position 0, which no
        // stream may hold.
        Failure{"DamagedStream",
                [](const std::filesystem::path& dir) {
                  Bytes s = small_stream(dir);
                  std::fill(s.begin() + 13, s.end(), 0xFF);
                  return s;
                },
                {}, "Decompressing kernel... failed, data error!\n\nSystem halted!\n"},
        Failure{"UnpackedSizeZero", small_stream, [](Bytes& h) { put_word_le(h, 5, 0); },
                "Unpacked kernel size out of range!\n\nSystem halted!\n"},
        Failure{"UnpackedSizePastTheLoader", small_stream,
                [](Bytes& h) { put_word_le(h, 5, layout::MaxUnpackedSize + 1); },
                "Unpacked kernel size out of range!\n\nSystem halted!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// lc 8, lp 4 and pb 4 give properties byte 224, one below the first refused value, and need the
// largest probability table.
TEST_F(BootFixture, AcceptsTheLargestPropertiesByte) {
  const Bytes kernel = pattern(3000);
  boot(test_images::build_from_stream(dir_.path(), test_images::lzma_alone(dir_.path(), kernel, "-lc8 -lp4 -pb4")));
  ASSERT_EQ(result_.reason, emu::StopReason::KernelEntered) << emu::to_string(result_.reason) << result_.fault;
  EXPECT_EQ(emulator_.read_bytes(layout::KernelLoadAddress, kernel.size()), kernel);
}

TEST_F(BootFixture, EndMarkerBeforeTheDeclaredSizeStillWritesBackTheDeclaredSize) {
  const Bytes kernel = pattern(1000);
  // The encoder writes an unknown size with its end marker; declare more than it holds.
  Bytes stream = test_images::lzma_alone(dir_.path(), kernel, "-lc1 -lp2 -pb2 -eos");
  // The size field takes header bytes 5 to 12, low word first. Both words must be replaced,
  // because an unknown size is stored as all ones.
  put_word_le(stream, 5, 1000 + 100);
  put_word_le(stream, 9, 0);
  const test_images::Image image = test_images::build_from_stream(dir_.path(), stream);
  boot(image);
  ASSERT_EQ(result_.reason, emu::StopReason::KernelEntered) << emu::to_string(result_.reason) << result_.fault;
  EXPECT_EQ(after_prologue(),
            boot::on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n"));
  // 1100 bytes take 35 lines where the 1000 decoded ones would take 32, so the count shows which
  // size the loader used.
  boot::expect_kernel_lines(emulator_.trace(), 1100);
  EXPECT_EQ(emulator_.read_bytes(layout::KernelLoadAddress, kernel.size()), kernel);
  // Past the marker memory keeps what it held: there, the load copy of the loader image.
  const Bytes loader_bin = test_images::read_file(image.boot_elf.parent_path() / "loader.bin");
  EXPECT_EQ(emulator_.read_bytes(layout::KernelLoadAddress + 1000, 100), Bytes(loader_bin.begin() + 1000, loader_bin.begin() + 1100));
}

TEST_F(BootFixture, HighSizeWordAndDictionarySizeHaveNoEffect) {
  const Bytes kernel = pattern(777);
  const test_images::Image image = test_images::build_from_kernel(dir_.path(), kernel);
  // Read as 64 bits the size would now be 4294968073; the boot succeeds because the low word,
  // still 777, is the one that counts. The 25 lines checked below follow from it.
  boot(image, [](Bytes& h) {
    put_word_le(h, 1, 0);  // dictionary size
    put_word_le(h, 9, 1);  // high word of the size
  });
  ASSERT_EQ(result_.reason, emu::StopReason::KernelEntered) << emu::to_string(result_.reason) << result_.fault;
  boot::expect_kernel_lines(emulator_.trace(), 777);
  EXPECT_EQ(emulator_.read_bytes(layout::KernelLoadAddress, kernel.size()), kernel);
}

}  // namespace
