// The main routine on the host board: header reading, the properties test and
// split, the size guard, the messages, the cache write-back and the hand-over.
// The decoder is a double that records what it was handed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "console_text.h"
#include "lzma_decode.h"
#include "main.h"

namespace {

// Copies of the globals as they stood when the decoder was called, so later changes to them cannot
// alter what a test sees.
struct DecoderCall {
  uint32_t unpacked_size;
  InputCursorWords cursor;
  DecoderSettingsWords settings;
};
std::vector<DecoderCall> decoder_calls;
DecodeResult decoder_result = DecodeSuccess;

}  // namespace

// Takes the decoder's place at link time, which is why it has C linkage and sits outside the
// unnamed namespace. It writes no output and returns whatever result the test has set.
extern "C" DecodeResult lzma_decode(uint32_t unpacked_size) {
  decoder_calls.push_back({unpacked_size, host::globals.InputCursor, host::globals.DecoderSettings});
  return decoder_result;
}

namespace {

// The four values differ, so two arguments that changed places would be noticed.
constexpr BootArguments kArguments{0x80000001u, 0u, 0xFFFFFFFFu, 0x12345678u};
const std::string kBanner = "\n\nQuorvex kernel loader for AR7XXX/AR9XXX\n";

// The parameters are not in stream order: the dictionary comes last here so that it can be
// defaulted to 8 MiB, but it is written before the size.
std::vector<uint8_t> header(uint8_t properties, uint32_t size_low, uint32_t size_high = 0,
                            uint32_t dictionary = 1u << 23) {
  std::vector<uint8_t> h = {properties};
  for (uint32_t word : {dictionary, size_low, size_high})
    for (int shift = 0; shift < 32; shift += 8) h.push_back(static_cast<uint8_t>(word >> shift));
  return h;
}

using console_text::on_the_wire;

// Each test builds a header, passes it to run() and then looks at the console, the recorded
// decoder calls and the board's globals. Tests that loop over cases call SetUp() themselves, as
// these records would otherwise pile up from one case to the next.
class MainRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset();
    // The double's records are this file's own, and host::reset() does not touch them.
    decoder_calls.clear();
    decoder_result = DecodeSuccess;
    // Stale values from before start-up cleared them must not matter.
    host::globals.UnpackedSize = 0xAAAAAAAAu;
  }

  enum class End { KernelStarted, Halted };

  // Runs the main routine over `stream` (header plus some data bytes).
  End run(std::vector<uint8_t> stream) {
    // Eight data bytes follow the header, so a 13-byte header makes a 21-byte stream and leaves 8
    // bytes for the decoder.
    stream.resize(stream.size() + 8, 0x5A);
    // The member keeps the bytes alive after run() returns, since the board's pointers and the
    // recorded cursor point into them.
    stream_ = stream;
    host::memory.stream_start = stream_.data();
    host::memory.stream_end = stream_.data() + stream_.size();
    // The host board throws where the target would jump to the kernel or stop, so one of these
    // exceptions is the expected way out and a plain return is a failure.
    try {
      unpack_and_start_kernel(kArguments.a0, kArguments.a1, kArguments.a2, kArguments.a3);
    } catch (const host::KernelStarted& started) {
      started_ = started;
      return End::KernelStarted;
    } catch (const host::Halted&) {
      return End::Halted;
    }
    ADD_FAILURE() << "the main routine returned";
    return End::Halted;
  }

  std::string console() const {
    const std::vector<uint8_t> bytes = host::uart_bytes();
    return std::string(bytes.begin(), bytes.end());
  }

  std::string prologue() const {
    // The notice is ours to word: take it from the console, one line after the banner.
    const std::string text = console();
    // The search starts behind the banner because the banner has line ends of its own. Adding 2
    // keeps both characters of the notice's line end.
    const size_t banner_end = on_the_wire(kBanner).size();
    return text.substr(0, text.find("\n\r", banner_end) + 2);
  }

  std::vector<uint8_t> stream_;
  std::optional<host::KernelStarted> started_;
};

// The properties byte 0x6D is 109 = 2 * 45 + 2 * 9 + 1, which gives pb 2, lp 2 and lc 1. The
// cursor must stand just past the 13 header bytes.
TEST_F(MainRoutine, BootsThroughToTheKernelWithTheBootArguments) {
  ASSERT_EQ(run(header(0x6D, 22399685)), End::KernelStarted);

  const std::string text = console();
  ASSERT_EQ(text.rfind(on_the_wire(kBanner), 0), 0u) << text;
  const std::string notice = prologue().substr(on_the_wire(kBanner).size());
  EXPECT_EQ(notice.find('%'), std::string::npos);
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1) << notice;
  EXPECT_EQ(text.substr(prologue().size()),
            on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n"));

  EXPECT_EQ(started_->entry, 0x80060000u);
  EXPECT_EQ(started_->args.a0, kArguments.a0);
  EXPECT_EQ(started_->args.a1, kArguments.a1);
  EXPECT_EQ(started_->args.a2, kArguments.a2);
  EXPECT_EQ(started_->args.a3, kArguments.a3);

  ASSERT_EQ(decoder_calls.size(), 1u);
  const DecoderCall& call = decoder_calls[0];
  EXPECT_EQ(call.unpacked_size, 22399685u);
  EXPECT_EQ(call.cursor.next, stream_.data() + 13);
  EXPECT_EQ(call.cursor.bytes_left, stream_.size() - 13);
  EXPECT_EQ(call.settings.lc, 1u);
  EXPECT_EQ(call.settings.lp, 2u);
  EXPECT_EQ(call.settings.pb, 2u);

  EXPECT_EQ(host::globals.InputCursor.next, stream_.data() + 13);
  EXPECT_EQ(host::globals.InputCursor.bytes_left, stream_.size() - 13);
  EXPECT_EQ(host::globals.UnpackedSize, 22399685u);
  EXPECT_EQ(host::globals.KernelLoadAddress, 0x80060000u);
}

struct Split {
  uint8_t properties;
  uint32_t lc, lp, pb;
};

// The byte packs (pb * 5 + lp) * 9 + lc. The cases sit where a digit rolls over: 8 is the largest
// lc alone, 9 carries into lp, 44 fills both and 45 carries into pb. The highest valid byte is 224
// = 4 * 45 + 4 * 9 + 8.
TEST_F(MainRoutine, SplitsThePropertiesByte) {
  for (const Split& s : std::vector<Split>{{0, 0, 0, 0}, {8, 8, 0, 0}, {9, 0, 1, 0}, {44, 8, 4, 0},
                                           {45, 0, 0, 1}, {93, 3, 0, 2}, {109, 1, 2, 2}, {224, 8, 4, 4}}) {
    SetUp();
    // The int conversion makes a failure print a number, as a uint8_t would be printed as a
    // character.
    ASSERT_EQ(run(header(s.properties, 100)), End::KernelStarted) << int{s.properties};
    const DecoderSettingsWords& got = host::globals.DecoderSettings;
    EXPECT_EQ((std::vector<uint32_t>{got.lc, got.lp, got.pb}), (std::vector<uint32_t>{s.lc, s.lp, s.pb}))
        << "properties " << int{s.properties};
  }
}

struct Refusal {
  const char* name;
  std::vector<uint8_t> stream;
  DecodeResult decoded;
  std::string message;  // after the notice
  bool decoder_runs;
};

TEST_F(MainRoutine, HaltsWithItsMessageOnABadStream) {
  const uint32_t max = layout::MaxUnpackedSize;
  // 225 is the first byte past the valid range, and max + 1 the first size past the limit. A
  // header with an unknown size has all bits set, so its low word fails the same range test.
  const std::vector<Refusal> refusals = {
      {"properties 225", header(225, 100), DecodeSuccess, "Incorrect LZMA stream properties!\n", false},
      {"properties 255", header(255, 100), DecodeSuccess, "Incorrect LZMA stream properties!\n", false},
      {"data error", header(0x5D, 100), DecodeDataError, "Decompressing kernel... failed, data error!\n", true},
      {"size 0", header(0x5D, 0), DecodeSuccess, "Unpacked kernel size out of range!\n", false},
      {"size past the loader", header(0x5D, max + 1), DecodeSuccess, "Unpacked kernel size out of range!\n", false},
      {"size unknown", header(0x5D, 0xFFFFFFFF, 0xFFFFFFFF), DecodeSuccess, "Unpacked kernel size out of range!\n",
       false},
  };
  for (const Refusal& r : refusals) {
    SetUp();
    decoder_result = r.decoded;
    ASSERT_EQ(run(r.stream), End::Halted) << r.name;
    EXPECT_EQ(console().substr(prologue().size()), on_the_wire(r.message + "\nSystem halted!\n")) << r.name;
    // A bad header must be refused before the decoder runs, while a data error can only come from
    // the decoder itself.
    EXPECT_EQ(decoder_calls.size(), r.decoder_runs ? 1u : 0u) << r.name;
    // No cache line may be touched on a refusal, as write-back belongs to the path that starts the
    // kernel.
    EXPECT_TRUE(host::cache_ops.empty()) << r.name;
  }
}

// A partly filled line counts as a whole one: 33 bytes need the lines at 0x80060000 and
// 0x80060020, hence four operations. The largest allowed size is the last case.
TEST_F(MainRoutine, WritesBackEveryLineOfTheDeclaredSize) {
  struct Lines {
    uint32_t size;
    uint32_t lines;
  };
  for (const Lines& c : std::vector<Lines>{{1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}, {layout::MaxUnpackedSize,
                                                                                       layout::MaxUnpackedSize / 32}}) {
    SetUp();
    ASSERT_EQ(run(header(0x5D, c.size)), End::KernelStarted);
    ASSERT_EQ(host::cache_ops.size(), 2 * c.lines) << "size " << c.size;
    for (uint32_t i = 0; i < c.lines; ++i) {
      const uint32_t line = 0x80060000u + 32 * i;
      // The data cache line goes first, because the instruction cache refills from memory and
      // could otherwise fetch what was there before the kernel was written.
      ASSERT_EQ(host::cache_ops[2 * i], (host::CacheOp{CACHE_OP_HIT_WRITEBACK_INV_D, line})) << "size " << c.size;
      ASSERT_EQ(host::cache_ops[2 * i + 1], (host::CacheOp{CACHE_OP_HIT_INVALIDATE_I, line})) << "size " << c.size;
    }
  }
}

// With a high word of 1 the header declares 2^32 + 33 bytes, yet 33 is what must be used: two
// cache lines, so four operations.
TEST_F(MainRoutine, TakesOnlyTheLowWordOfTheSizeAndIgnoresTheDictionary) {
  for (uint32_t dictionary : {0u, 4096u, 0xFFFFFFFFu}) {
    SetUp();
    ASSERT_EQ(run(header(0x6D, 33, 1, dictionary)), End::KernelStarted);
    ASSERT_EQ(decoder_calls.size(), 1u);
    EXPECT_EQ(decoder_calls[0].unpacked_size, 33u);
    EXPECT_EQ(host::globals.UnpackedSize, 33u);
    EXPECT_EQ(host::cache_ops.size(), 4u);
  }
}

}  // namespace
