// Hand-made packet sequences: what no sound encoder writes (packets at pos 0,
// offsets past the output, slots 62 and 63), the cuts at the size, the end
// marker, the final test, and long random sequences of every packet kind.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "decoder_harness.h"
#include "stream_builder.h"

namespace decoder_test {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Nothing after the first `written` bytes of the output was touched.
void expect_untouched_from(const DecodeRun& run, size_t written) {
  for (size_t i = written; i < run.output.size(); ++i) ASSERT_EQ(run.output[i], kUntouched) << "byte " << i;
}

struct BadPacketCase {
  const char* name;
  std::function<void(StreamBuilder&)> packets;
};

TEST(BadPackets, EndInADataErrorWithNothingMoreWritten) {
  const BadPacketCase cases[] = {
      {"short repeat at pos 0", [](StreamBuilder& s) { s.short_repeat(); }},
      {"repeat of rep0 at pos 0", [](StreamBuilder& s) { s.repeat(0, 2); }},
      {"repeat of rep1 at pos 0", [](StreamBuilder& s) { s.repeat(1, 2); }},
      {"repeat of rep2 at pos 0", [](StreamBuilder& s) { s.repeat(2, 5); }},
      {"repeat of rep3 at pos 0", [](StreamBuilder& s) { s.repeat(3, 273); }},
      {"match at pos 0", [](StreamBuilder& s) { s.match(1, 2); }},
      {"rep0 one past pos", [](StreamBuilder& s) { s.literals(bytes_of("abc")), s.match(4, 3); }},
      // The largest offsets: the unsigned distance check refuses them as well,
      // and nothing is read before the output's first byte.
      {"slot 62, lowest", [](StreamBuilder& s) { s.literals(bytes_of("abcd")), s.match(0x80000001u, 2); }},
      {"slot 62, highest", [](StreamBuilder& s) { s.literals(bytes_of("abcd")), s.match(0xC0000000u, 9); }},
      {"slot 63, lowest", [](StreamBuilder& s) { s.literals(bytes_of("abcd")), s.match(0xC0000001u, 18); }},
      {"slot 63, one below the end marker",
       [](StreamBuilder& s) { s.literals(bytes_of("abcd")), s.match(0xFFFFFFFFu, 273); }},
      // The offset is checked after the length, for a repeat too.
      {"repeat at pos 0 with the longest length", [](StreamBuilder& s) { s.repeat(0, 273); }},
  };
  for (const BadPacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder stream;
    c.packets(stream);
    const size_t written = stream.expected().size();
    stream.literals(bytes_of("never written"));
    const DecodeRun run = run_decoder(stream.data(), {}, 64);
    EXPECT_EQ(run.result, DecodeDataError);
    EXPECT_TRUE(std::equal(stream.expected().begin(), stream.expected().begin() + written, run.output.begin()));
    expect_untouched_from(run, written);
  }
}

struct GoodPacketCase {
  const char* name;
  std::function<void(StreamBuilder&)> packets;
  std::string output;
};

TEST(GoodPackets, DecodeAsBuilt) {
  const GoodPacketCase cases[] = {
      {"rep0 equal to pos copies from the first byte",
       [](StreamBuilder& s) { s.literals(bytes_of("abc")), s.match(3, 5); }, "abcabcab"},
      {"distance 1 and the longest length repeats the last byte",
       [](StreamBuilder& s) { s.literal('x'), s.match(1, 273); }, std::string(274, 'x')},
      {"an overlapping copy repeats its last rep0 bytes",
       [](StreamBuilder& s) { s.literals(bytes_of("ab")), s.match(2, 7); }, "ababababa"},
      {"short repeat at pos 1", [](StreamBuilder& s) { s.literal('q'), s.short_repeat(); }, "qq"},
      {"repeats rotate the offsets",
       [](StreamBuilder& s) {
         s.literals(bytes_of("0123456789"));
         s.match(10, 2);  // reps 10 1 1 1
         s.match(3, 2);   // reps 3 10 1 1
         s.match(5, 2);   // reps 5 3 10 1
         s.repeat(2, 2);  // rep2 = 10: reps 10 5 3 1
         s.repeat(3, 2);  // rep3 = 1: reps 1 10 5 3
         s.repeat(1, 3);  // rep1 = 10: reps 10 1 5 3
         s.repeat(0, 2);  // rep0 = 10: unchanged
         s.short_repeat();
       },
       "0123456789" "01" "90" "90" "67" "77" "019" "09" "0"},
      {"matched literal after a match", [](StreamBuilder& s) { s.literals(bytes_of("xyz")), s.match(3, 3), s.literal('A'); },
       "xyzxyzA"},
  };
  for (const GoodPacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder stream;
    c.packets(stream);
    ASSERT_EQ(stream.expected(), bytes_of(c.output)) << "the fixture itself";
    const uint32_t size = static_cast<uint32_t>(c.output.size());
    const DecodeRun run = run_decoder(stream.data(), {}, size);
    EXPECT_EQ(run.result, DecodeSuccess);
    EXPECT_EQ(run.output, bytes_of(c.output));
  }
}

// Back offsets around the copy's word size, with copy lengths from below a
// word to three words and more: a word that reads bytes its own copy has not
// written yet shows in the output.
TEST(GoodPackets, ShortBackOffsetsWithShortLengths) {
  for (uint32_t back = 1; back <= 9; ++back) {
    SCOPED_TRACE(testing::Message() << "back offset " << back);
    StreamBuilder stream;
    stream.literals(bytes_of("0123456789"));
    for (uint32_t length = 2; length <= 13; ++length) {
      stream.match(back, length);
      stream.literal(static_cast<uint8_t>('a' + length));
    }
    const DecodeRun run = run_decoder(stream.data(), {}, static_cast<uint32_t>(stream.expected().size()));
    EXPECT_EQ(run.result, DecodeSuccess);
    EXPECT_EQ(run.output, stream.expected());
  }
}

TEST(SizeBound, CopyIsCutAtTheSize) {
  for (uint32_t length : {2u, 9u, 10u, 17u, 18u, 273u}) {
    StreamBuilder stream;
    stream.literals(bytes_of("abcd"));
    stream.match(4, length);
    stream.literals(bytes_of("tail"));
    const std::vector<uint8_t> data = stream.data();
    // Every bound inside the copy: it stops there without an error, and the
    // output's allocation ends there too.
    for (uint32_t bound = 5; bound < 4 + length; ++bound) {
      const DecodeRun run = run_decoder(data, {}, bound);
      EXPECT_EQ(run.result, DecodeSuccess) << "length " << length << " bound " << bound;
      EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), stream.expected().begin()));
    }
  }
}

TEST(EndMarker, EndsDecodingBeforeTheSize) {
  StreamBuilder stream({1, 2, 2});
  stream.literals(bytes_of("hello"));
  stream.match(5, 5);
  stream.end_marker();
  const DecodeRun run = run_decoder(stream.data(), {1, 2, 2}, 20);
  EXPECT_EQ(run.result, DecodeSuccess);
  EXPECT_TRUE(std::equal(stream.expected().begin(), stream.expected().end(), run.output.begin()));
  expect_untouched_from(run, 10);
}

TEST(EndMarker, AsTheFirstPacketWritesNothing) {
  StreamBuilder stream;
  stream.end_marker();
  const DecodeRun run = run_decoder(stream.data(), {}, 8);
  EXPECT_EQ(run.result, DecodeSuccess);
  expect_untouched_from(run, 0);
}

// Builds literal streams until one leaves the decoder's range on the side asked for.
StreamBuilder literal_stream_ending(bool range_below_top, bool end_marker) {
  for (uint32_t count = 1; count < 2000; ++count) {
    StreamBuilder stream;
    std::mt19937 generator(count);
    for (uint32_t i = 0; i < count; ++i) stream.literal(static_cast<uint8_t>(generator()));
    if (end_marker) stream.end_marker();
    if ((stream.decoder_range() < (1u << 24)) == range_below_top) return stream;
  }
  throw std::runtime_error("no such stream");
}

TEST(FinalTest, NeedsTheSpareByteOnlyWhenTheRangeIsBelowTheTop) {
  for (bool end_marker : {false, true}) {
    SCOPED_TRACE(end_marker ? "ends with the end marker" : "ends at the size");
    {
      StreamBuilder stream = literal_stream_ending(true, end_marker);
      const std::vector<uint8_t> expected = stream.expected();
      std::vector<uint8_t> data = stream.data();
      const uint32_t bound = static_cast<uint32_t>(expected.size()) + (end_marker ? 1 : 0);
      const DecodeRun spare = run_decoder(data, {}, bound);
      EXPECT_EQ(spare.result, DecodeSuccess);
      // The spare byte is never read, yet without it the output is complete and the test fails.
      data.pop_back();
      const DecodeRun cut = run_decoder(data, {}, bound);
      EXPECT_EQ(cut.result, DecodeDataError);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cut.output.begin()));
    }
    {
      StreamBuilder stream = literal_stream_ending(false, end_marker);
      std::vector<uint8_t> data = stream.data();
      const uint32_t bound = static_cast<uint32_t>(stream.expected().size()) + (end_marker ? 1 : 0);
      EXPECT_EQ(run_decoder(data, {}, bound).result, DecodeSuccess);
      data.pop_back();
      EXPECT_EQ(run_decoder(data, {}, bound).result, DecodeDataError) << "every byte is read";
    }
  }
}

// Long seeded sequences of every packet kind, so that every state meets every
// kind of packet, with lengths over all three length trees.
void random_packets(StreamBuilder& stream, uint32_t packets, uint32_t seed) {
  std::mt19937 generator(seed);
  auto length = [&] {
    const uint32_t pick = generator() % 8;
    return pick < 4 ? 2 + pick : pick < 6 ? 2 + generator() % 16 : 2 + generator() % 272;
  };
  stream.literal(static_cast<uint8_t>(generator()));
  for (uint32_t i = 0; i < packets; ++i) {
    const uint32_t pos = static_cast<uint32_t>(stream.expected().size());
    switch (generator() % 6) {
      case 0:
      case 1:
        stream.literal(static_cast<uint8_t>(generator() % 4));  // often equal to the match byte
        break;
      case 2: {
        const uint32_t pick = generator() % 3;
        const uint32_t back = pick == 0 ? 1 + generator() % 4 : pick == 1 ? 1 + generator() % 200 : 1 + generator() % pos;
        stream.match(back < pos ? back : pos, length());
        break;
      }
      case 3:
      case 4:
        stream.repeat(generator() % 4, length());
        break;
      default:
        stream.short_repeat();
    }
  }
}

TEST(RandomPackets, DecodeAsBuiltForEverySetting) {
  const Settings settings[] = {{0, 0, 0}, {3, 0, 2}, {1, 2, 2}, {8, 4, 4}, {0, 4, 4}, {8, 0, 1}, {5, 3, 3}};
  uint32_t seed = 1;
  for (const Settings& s : settings) {
    SCOPED_TRACE(testing::Message() << "lc " << s.lc << " lp " << s.lp << " pb " << s.pb);
    StreamBuilder stream(s);
    random_packets(stream, 4000, seed++);
    const std::vector<uint8_t> expected = stream.expected();
    const DecodeRun run = run_decoder(stream.data(), s, static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(run.result, DecodeSuccess);
    EXPECT_TRUE(run.output == expected);
  }
}

// The fixture itself: taking its stream flushes a copy of the encoder, so a
// stream taken twice is the same and packets may follow.
TEST(StreamBuilderFixture, TakingTheStreamLeavesTheEncoderAsItWas) {
  StreamBuilder stream;
  stream.literals(bytes_of("abc"));
  const std::vector<uint8_t> first = stream.data();
  EXPECT_EQ(stream.data(), first);
  stream.match(3, 4);
  const DecodeRun run = run_decoder(stream.data(), {}, 7);
  EXPECT_EQ(run.result, DecodeSuccess);
  EXPECT_EQ(run.output, bytes_of("abcabca"));
}

}  // namespace
}  // namespace decoder_test
