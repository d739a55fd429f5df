// Round trips: streams from xz-utils' liblzma and from the LZMA SDK's
// lzma_alone decode back to their input, over settings, dictionaries and inputs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "decoder_harness.h"
#include "reference_encoders.h"

namespace decoder_test {
namespace {

// The last two kinds differ in the end-marker flag passed to lzma_alone_encode. The test takes
// Liblzma streams to end with a marker as well.
enum class Encoder { Liblzma, LzmaAlone, LzmaAloneEndMarker };

// The bytes come from a function, so the test body makes them when its case runs, and listing the
// cases stays cheap.
struct Input {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

const Input kEmpty{"empty", [] { return std::vector<uint8_t>{}; }};
const Input kOneByte{"one_byte", [] { return std::vector<uint8_t>{0x42}; }};
// Long copies at distance 1, the longest copy length again and again.
const Input kRun{"run_of_one_byte", [] { return repeated_byte(100000, 0xEE); }};
const Input kRandom{"random", [] { return random_bytes(40000, 7); }};
const Input kMixed{"mixed", [] { return mixed_bytes(150000, 11); }};
const Input kMixedLong{"mixed_long", [] { return mixed_bytes(600000, 12); }};

struct Case {
  Encoder encoder;
  Settings settings;
  uint32_t dictionary_log;
  Input input;
};

// GoogleTest wants a distinct name of letters, digits and underscores for each case, so the name
// spells out the parameters, such as liblzma_lc3_lp0_pb2_d20_empty. Two cases with the same
// parameters would clash.
std::string case_name(const testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  const char* encoder = c.encoder == Encoder::Liblzma     ? "liblzma"
                        : c.encoder == Encoder::LzmaAlone ? "lzma_alone"
                                                          : "lzma_alone_eos";
  return std::string(encoder) + "_lc" + std::to_string(c.settings.lc) + "_lp" + std::to_string(c.settings.lp) +
         "_pb" + std::to_string(c.settings.pb) + "_d" + std::to_string(c.dictionary_log) + "_" + c.input.name;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  // Every lc, lp and pb with each encoder (liblzma refuses lc + lp above 4).
  for (uint32_t lc = 0; lc <= 8; ++lc) {
    // The remainders vary lp and pb along with lc without a full cross product: lc 7 gives lp 2
    // and pb 4. The limit below leaves lc 0, 1 and 2 for liblzma, whose sums are 0, 2 and 4.
    const uint32_t lp = lc % 5, pb = (lc + 2) % 5;
    if (lc + lp <= 4) all.push_back({Encoder::Liblzma, {lc, lp, pb}, 16, kMixed});
    all.push_back({Encoder::LzmaAlone, {lc, lp, pb}, 16, kMixed});
  }
  for (uint32_t lp = 0; lp <= 4; ++lp) {
    // With lc at 0, lp can go up to 4 within liblzma's limit. The lzma_alone cases go to lc 8 with
    // lp 4, the largest literal table the format has.
    all.push_back({Encoder::Liblzma, {0, lp, 4 - lp}, 20, kMixed});
    all.push_back({Encoder::LzmaAloneEndMarker, {8, lp, lp}, 20, kMixed});
  }
  for (uint32_t pb = 0; pb <= 4; ++pb) all.push_back({Encoder::LzmaAlone, {3, 0, pb}, 23, kMixed});
  // The demo kernel's settings.
  all.push_back({Encoder::LzmaAlone, {1, 2, 2}, 23, kMixedLong});
  all.push_back({Encoder::Liblzma, {1, 2, 2}, 23, kMixedLong});
  // Small dictionaries over long inputs.
  all.push_back({Encoder::LzmaAlone, {3, 0, 2}, 12, kMixedLong});
  all.push_back({Encoder::Liblzma, {3, 0, 2}, 12, kMixedLong});
  // Edge inputs.
  for (const Input& input : {kEmpty, kOneByte, kRun, kRandom}) {
    all.push_back({Encoder::Liblzma, {3, 0, 2}, 20, input});
    all.push_back({Encoder::LzmaAlone, {3, 0, 2}, 20, input});
    all.push_back({Encoder::LzmaAloneEndMarker, {0, 4, 0}, 20, input});
  }
  return all;
}

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, OutputEqualsInput) {
  const Case& c = GetParam();
  const std::vector<uint8_t> input = c.input.make();
  // liblzma_encode takes the dictionary in bytes, lzma_alone_encode as a power of two.
  std::vector<uint8_t> file = c.encoder == Encoder::Liblzma
                                  ? liblzma_encode(input, c.settings, 1u << c.dictionary_log)
                                  : lzma_alone_encode(input, c.settings, c.dictionary_log,
                                                      c.encoder == Encoder::LzmaAloneEndMarker);
  set_header_size(file, input.size());
  const LzmaFile lzma = LzmaFile::parse(file);
  ASSERT_EQ(lzma.settings.properties(), c.settings.properties());

  const DecodeRun run = run_decoder(lzma);
  EXPECT_EQ(run.result, DecodeSuccess);
  EXPECT_TRUE(run.output == input) << "output differs from the input";

  // A plain LzmaAlone stream has no marker, so given more room the decoder would read on past its
  // last packet.
  if (c.encoder != Encoder::LzmaAlone) {
    // With room for one more byte the end marker ends decoding, and that byte stays untouched.
    const uint32_t bound = static_cast<uint32_t>(input.size()) + 1;
    // The extra byte also gives an empty input a bound of 1, so back() has a byte to look at.
    const DecodeRun past = run_decoder(lzma.data, lzma.settings, bound);
    EXPECT_EQ(past.result, DecodeSuccess);
    EXPECT_EQ(past.output.back(), kUntouched);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), past.output.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, RoundTrip, testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace decoder_test
