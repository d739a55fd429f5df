// Streams that foreign decoders refuse but this one must take: the header's
// dictionary size and the size's high word play no part, bytes after a
// known-size stream are never looked at, and lc + lp may exceed 4.
#include <gtest/gtest.h>

#include "decoder_harness.h"
#include "reference_encoders.h"
#include "stream_builder.h"

namespace decoder_test {
namespace {

TEST(HeaderFields, DictionarySizeSmallerThanTheDistancesUsed) {
  // Copies from up to 600 KB back, far beyond 4096.
  const std::vector<uint8_t> input = mixed_bytes(600000, 21);
  // Log 20 gives the encoder a 1 MiB dictionary, larger than the whole input, so it may use any
  // distance the input offers. Only the header field is lowered afterwards; the coded data stays
  // as it was.
  std::vector<uint8_t> file = lzma_alone_encode(input, {3, 0, 2}, 20, false);
  for (uint32_t dictionary : {0u, 4096u}) {
    LzmaFile lzma = LzmaFile::parse(file);
    lzma.dictionary_size = dictionary;
    const DecodeRun run = run_decoder(LzmaFile::parse(lzma.bytes()));
    EXPECT_EQ(run.result, DecodeSuccess) << "dictionary " << dictionary;
    EXPECT_TRUE(run.output == input);
  }
}

TEST(HeaderFields, FarMatchBeyondAnyDictionary) {
  // A hand-made match reaching back to the first byte across 1 MiB.
  StreamBuilder stream;
  stream.literals({'F', 'i', 'r', 's', 't'});
  stream.literal('.');
  stream.match(1, 273);
  // Every repeat keeps distance 1 and adds 273 dots: 5 + 1 + 273 + 3840 * 273 = 1048599 bytes, 23
  // more than 1 MiB.
  for (int i = 0; i < 3840; ++i) stream.repeat(0, 273);
  const uint32_t pos = static_cast<uint32_t>(stream.expected().size());
  // A distance equal to pos is the largest valid one and lands on byte 0. pos is read beforehand
  // because match() makes expected() grow.
  stream.match(pos, 5);
  const std::vector<uint8_t> file = stream.file(pos + 5, 4096);
  const DecodeRun run = run_decoder(LzmaFile::parse(file));
  EXPECT_EQ(run.result, DecodeSuccess);
  EXPECT_TRUE(run.output == stream.expected());
  // Checked against the literal text too, so an error shared by the builder's expected() and the
  // decoder would still show.
  EXPECT_EQ(std::string(run.output.end() - 5, run.output.end()), "First");
}

TEST(HeaderFields, OnlyTheSizesLowWordCounts) {
  const std::vector<uint8_t> input = mixed_bytes(5000, 22);
  LzmaFile lzma = LzmaFile::parse(lzma_alone_encode(input, {1, 2, 2}, 16, false));
  // The size becomes 0x100001388; size_bound() narrows it to 0x1388, which is 5000 again.
  lzma.unpacked_size |= uint64_t{1} << 32;
  const DecodeRun run = run_decoder(LzmaFile::parse(lzma.bytes()));
  EXPECT_EQ(run.result, DecodeSuccess);
  EXPECT_TRUE(run.output == input);
}

TEST(TrailingBytes, AfterAKnownSizeStreamAreNeverExamined) {
  const std::vector<uint8_t> input = mixed_bytes(5000, 23);
  for (bool end_marker : {false, true}) {
    std::vector<uint8_t> file = lzma_alone_encode(input, {3, 0, 2}, 16, end_marker);
    // With the real size in the header, an end marker lies beyond the bound too, just like the
    // trailers added below.
    set_header_size(file, input.size());
    const LzmaFile lzma = LzmaFile::parse(file);
    for (const std::vector<uint8_t>& trailer :
         {std::vector<uint8_t>{0x00}, std::vector<uint8_t>(100, 0xFF), random_bytes(4096, 5)}) {
      // A fresh copy for each trailer keeps them from piling up; the header's size stays at 5000.
      LzmaFile longer = lzma;
      longer.data.insert(longer.data.end(), trailer.begin(), trailer.end());
      const DecodeRun run = run_decoder(longer);
      EXPECT_EQ(run.result, DecodeSuccess);
      EXPECT_TRUE(run.output == input);
    }
  }
}

TEST(LiteralContexts, WideSettingsThatLiblzmaRefuses) {
  const std::vector<uint8_t> input = mixed_bytes(30000, 24);
  // The sums lc + lp are 12, 5, 5 and 5: both maxima together, then one step over liblzma's limit
  // of 4 in three different splits.
  for (const Settings& settings : {Settings{8, 4, 4}, Settings{5, 0, 0}, Settings{4, 1, 2}, Settings{1, 4, 0}}) {
    SCOPED_TRACE(testing::Message() << "lc " << settings.lc << " lp " << settings.lp);
    const std::vector<uint8_t> file = lzma_alone_encode(input, settings, 16, false);
    // Confirms the premise of the test: the exception comes once liblzma has read the properties
    // byte.
    EXPECT_THROW(liblzma_decode(file), std::runtime_error) << "liblzma takes it after all";
    const DecodeRun run = run_decoder(LzmaFile::parse(file));
    EXPECT_EQ(run.result, DecodeSuccess);
    EXPECT_TRUE(run.output == input);
  }
}

}  // namespace
}  // namespace decoder_test
