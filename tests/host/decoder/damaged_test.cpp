// Damaged streams end in success or a data error, never in a fault: the
// sanitizers and the exactly sized allocations catch any access outside the
// stream, the output or the table.
#include <gtest/gtest.h>

#include <random>

#include "decoder_harness.h"
#include "reference_encoders.h"

namespace decoder_test {
namespace {

// The output is a prefix of `input`, then untouched bytes.
void expect_prefix_then_untouched(const DecodeRun& run, const std::vector<uint8_t>& input) {
  size_t i = 0;
  while (i < input.size() && run.output[i] == input[i]) ++i;
  for (; i < run.output.size(); ++i) ASSERT_EQ(run.output[i], kUntouched) << "byte " << i;
}

TEST(Truncation, EveryCutOfAKnownSizeStreamIsADataError) {
  const std::vector<uint8_t> input = mixed_bytes(6000, 31);
  for (const Settings& settings : {Settings{3, 0, 2}, Settings{1, 2, 2}}) {
    const LzmaFile file = LzmaFile::parse(lzma_alone_encode(input, settings, 16, false));
    // Decoding reads every byte, or every byte but one with the range below
    // the top at the end, so each cut needs a byte that is missing.
    for (size_t length = 0; length < file.data.size(); ++length) {
      const std::vector<uint8_t> cut(file.data.begin(), file.data.begin() + length);
      const DecodeRun run = run_decoder(cut, file.settings, file.size_bound());
      ASSERT_EQ(run.result, DecodeDataError) << "cut to " << length << " of " << file.data.size();
      expect_prefix_then_untouched(run, input);
    }
  }
}

TEST(Truncation, EveryCutOfAnEndMarkerStreamWithRoomToSpare) {
  const std::vector<uint8_t> input = mixed_bytes(4000, 32);
  LzmaFile file = LzmaFile::parse(liblzma_encode(input, {0, 4, 4}, 1u << 16));
  const uint32_t bound = static_cast<uint32_t>(input.size()) + 100;
  for (size_t length = 0; length < file.data.size(); ++length) {
    const std::vector<uint8_t> cut(file.data.begin(), file.data.begin() + length);
    const DecodeRun run = run_decoder(cut, file.settings, bound);
    ASSERT_EQ(run.result, DecodeDataError) << "cut to " << length;
    expect_prefix_then_untouched(run, input);
  }
}

TEST(BitFlips, EndInSuccessOrADataError) {
  const std::vector<uint8_t> input = mixed_bytes(3000, 33);
  struct Source {
    Settings settings;
    bool end_marker;
  };
  for (const Source& source : {Source{{3, 0, 2}, false}, Source{{5, 3, 4}, true}, Source{{0, 0, 0}, true}}) {
    const LzmaFile file = LzmaFile::parse(lzma_alone_encode(input, source.settings, 16, source.end_marker));
    std::mt19937 generator(static_cast<uint32_t>(source.settings.properties()));
    uint32_t errors = 0;
    for (int flip = 0; flip < 1500; ++flip) {
      std::vector<uint8_t> damaged = file.data;
      const uint32_t flips = 1 + generator() % 3;
      for (uint32_t i = 0; i < flips; ++i) damaged[generator() % damaged.size()] ^= uint8_t(1u << (generator() % 8));
      // Room past the size shows a decoder that writes beyond its bound.
      const uint32_t bound = static_cast<uint32_t>(input.size());
      const DecodeRun run = run_decoder(damaged, file.settings, bound, bound + 300);
      ASSERT_TRUE(run.result == DecodeSuccess || run.result == DecodeDataError);
      for (size_t i = bound; i < run.output.size(); ++i) ASSERT_EQ(run.output[i], kUntouched);
      errors += run.result == DecodeDataError;
    }
    EXPECT_GT(errors, 0u) << "not one flip was caught";
  }
}

}  // namespace
}  // namespace decoder_test
