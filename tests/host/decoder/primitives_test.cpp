// The range decoder's primitives on worked numbers, the start of the range
// decoder, and the probability table's extent and start values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "decoder_harness.h"
#include "lzma_model.h"
#include "lzma_range_decoder.h"
#include "reference_encoders.h"

namespace decoder_test {
namespace {

using lzma::RangeDecoder;

// A range decoder over exactly `bytes` (a vector's own exact allocation), so a
// read past them is caught.
struct Input {
  explicit Input(std::vector<uint8_t> bytes) : data(std::move(bytes)) { data.shrink_to_fit(); }
  RangeDecoder decoder(uint32_t range, uint32_t code) const {
    return {range, code, data.data(), data.data() + data.size()};
  }
  std::vector<uint8_t> data;
};

struct BitCase {
  uint32_t range, code, cell;
  uint32_t bit, range_after, code_after, cell_after;
};

// Three ways to decode one bit with one cell: a decision, and the one bit of a
// tree walk either way round, which takes this build's shape of tree bits.
using BitDecoder = uint32_t (*)(RangeDecoder&, uint32_t& cell);
uint32_t decision_bit(RangeDecoder& rc, uint32_t& cell) {
  uint32_t bit = 2;
  EXPECT_TRUE(rc.decode_bit(cell, bit));
  return bit;
}
template <bool Reverse>
uint32_t one_bit_tree(RangeDecoder& rc, uint32_t& cell) {
  uint32_t tree[4] = {0, cell, 0, 0};  // the walk loads the children's cells too
  uint32_t value = 0;
  EXPECT_TRUE(Reverse ? rc.decode_reverse_bit_tree(tree, 1, value) : rc.decode_bit_tree(tree, 1, value));
  cell = tree[1];
  return value;
}

TEST(DecodeBit, WorkedNumbers) {
  const BitCase cases[] = {
      {0xFFFFFFFF, 0, 1024, 0, 0x7FFFFC00, 0, 1056},
      {0xFFFFFFFF, 0x7FFFFC00, 1024, 1, 0x800003FF, 0, 992},  // a code equal to the bound gives 1
      {0xFFFFFFFF, 0x7FFFFBFF, 1024, 0, 0x7FFFFC00, 0x7FFFFBFF, 1056},
      {0xFFFFFFFF, 0, 2017, 0, 0xFC1FF81F, 0, 2017},  // pinned at the top
      {0xFFFFFFFF, 0xFC20001E, 31, 1, 0xFC20001E, 0xFC20001E - 0x3DFFFE1, 31},  // pinned at the bottom
      {0x01000000, 0x00FFFFFF, 1000, 1, 0x00830000, 0x0082FFFF, 969},  // the range just at the top
  };
  const Input empty({});
  const std::pair<const char*, BitDecoder> ways[] = {
      {"decision", decision_bit}, {"tree", one_bit_tree<false>}, {"reverse tree", one_bit_tree<true>}};
  for (const auto& [way, decode] : ways) {
    for (const BitCase& c : cases) {
      SCOPED_TRACE(testing::Message() << way << ": code 0x" << std::hex << c.code << " cell " << std::dec << c.cell);
      RangeDecoder rc = empty.decoder(c.range, c.code);
      uint32_t cell = c.cell;
      EXPECT_EQ(decode(rc, cell), c.bit);
      EXPECT_EQ(rc.range, c.range_after);
      EXPECT_EQ(rc.code, c.code_after);
      EXPECT_EQ(cell, c.cell_after);
    }
  }
}

TEST(DecodeBit, NormalizesBeforeTheBound) {
  // With the byte shifted in first, code 0x7FFC1000 is below the bound
  // 0x7FFFFC00: a 0. A bound taken before the byte (0x7FFC00) would give a 1.
  const Input one({0x00});
  RangeDecoder rc = one.decoder(0x00FFFFFF, 0x007FFC10);
  uint32_t cell = 1024, bit = 2;
  ASSERT_TRUE(rc.decode_bit(cell, bit));
  EXPECT_EQ(rc.in, one.data.data() + 1);
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(rc.range, 0x7FFFFC00u);
}

TEST(NormalizeRange, ReadsOnlyBelowTheTop) {
  const Input none({});
  RangeDecoder at_top = none.decoder(1u << 24, 0x12345678);
  EXPECT_TRUE(at_top.normalize_range());
  EXPECT_EQ(at_top.range, 1u << 24);
  EXPECT_EQ(at_top.code, 0x12345678u);

  const Input one({0xAB});
  RangeDecoder below = one.decoder((1u << 24) - 1, 0x00345678);
  EXPECT_TRUE(below.normalize_range());
  EXPECT_EQ(below.range, 0xFFFFFF00u);
  EXPECT_EQ(below.code, 0x345678ABu);
  EXPECT_EQ(below.in, one.data.data() + 1);

  // Out of input: refused, nothing read.
  RangeDecoder exhausted = none.decoder((1u << 24) - 1, 0);
  EXPECT_FALSE(exhausted.normalize_range());
}

TEST(DecodeDirectBits, CodeEqualToTheHalvedRangeGivesOne) {
  const Input none({});
  struct Case {
    uint32_t code, value, code_after;
  } cases[] = {{0x10000000, 1, 0}, {0x0FFFFFFF, 0, 0x0FFFFFFF}};
  for (const Case& c : cases) {
    RangeDecoder rc = none.decoder(0x20000000, c.code);
    uint32_t value = 0;
    ASSERT_TRUE(rc.decode_direct_bits(1, value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(rc.range, 0x10000000u);
    EXPECT_EQ(rc.code, c.code_after);
  }
  // Most significant bit first, shifted in after what `value` held.
  RangeDecoder rc = none.decoder(0x80000000, 0x60000000);  // halves: 0x4..: 1, then 0x2..: 1, 0x1..: 0
  uint32_t value = 1;
  ASSERT_TRUE(rc.decode_direct_bits(3, value));
  EXPECT_EQ(value, 0b1110u);
}

TEST(RangeDecoderStart, TakesFiveBytesAndIgnoresTheFirst) {
  const Input five({0x99, 0x01, 0x02, 0x03, 0x04});
  RangeDecoder rc = five.decoder(0, 0);
  ASSERT_TRUE(rc.start());
  EXPECT_EQ(rc.code, 0x01020304u);
  EXPECT_EQ(rc.range, 0xFFFFFFFFu);
  EXPECT_EQ(rc.in, rc.end);

  for (size_t size = 0; size < lzma::kStartBytes; ++size) {
    const Input short_input(std::vector<uint8_t>(size, 0));
    RangeDecoder cut = short_input.decoder(0, 0);
    EXPECT_FALSE(cut.start()) << size << " bytes";
  }
}

// ---- the same through lzma_decode ----

TEST(DecoderSetUp, FewerThanFiveBytesIsADataErrorBeforeAnyOutput) {
  for (size_t size = 0; size < 5; ++size) {
    for (uint32_t bound : {0u, 4u}) {
      const DecodeRun run = run_decoder(std::vector<uint8_t>(size, 0), {}, bound);
      EXPECT_EQ(run.result, DecodeDataError) << size << " bytes, bound " << bound;
      EXPECT_EQ(run.output, std::vector<uint8_t>(bound, kUntouched));
    }
  }
}

TEST(DecoderSetUp, SizeZeroReadsTheStartAndSucceeds) {
  const DecodeRun run = run_decoder({0, 0, 0, 0, 0}, {}, 0);
  EXPECT_EQ(run.result, DecodeSuccess);
}

TEST(DecoderSetUp, FiveBytesStartButTheFirstByteNeededFails) {
  // Code 0: every bit is a 0 and halves the range, which falls below 1 << 24
  // within the first literal; the byte it then needs is missing.
  const DecodeRun run = run_decoder({0, 0, 0, 0, 0}, {}, 64);
  EXPECT_EQ(run.result, DecodeDataError);
  EXPECT_EQ(run.output, std::vector<uint8_t>(64, kUntouched));
  // One more byte completes that literal.
  const DecodeRun longer = run_decoder({0, 0, 0, 0, 0, 0}, {}, 64);
  EXPECT_EQ(longer.result, DecodeDataError);
  EXPECT_EQ(longer.output[0], 0x00);
}

TEST(DecoderSetUp, FirstStartByteTakesNoPart) {
  const std::vector<uint8_t> data = random_bytes(64, 3);
  std::vector<uint8_t> other = data;
  other[0] ^= 0xFF;
  const DecodeRun a = run_decoder(data, {}, 100, 100);
  const DecodeRun b = run_decoder(other, {}, 100, 100);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.output, b.output);
}

struct TableCase {
  uint32_t lc, lp, cells;
};

TEST(ProbabilityTable, ExtentAndStartValues) {
  const TableCase cases[] = {
      {0, 0, 2614}, {1, 2, 7990}, {3, 0, 7990}, {4, 0, 14134}, {2, 2, 14134}, {8, 4, 1846 + (768u << 12)}};
  for (const TableCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp);
    EXPECT_EQ(lzma::probability_cells(c.lc, c.lp), c.cells);
    // An empty stream: the table is filled, then the start fails. The table's
    // allocation is exactly its size, so a fill past it is caught.
    const DecodeRun run = run_decoder({}, {c.lc, c.lp, 4}, 1);
    EXPECT_EQ(run.result, DecodeDataError);
    ASSERT_EQ(run.table.size(), c.cells);
    EXPECT_EQ(std::count(run.table.begin(), run.table.end(), 1024u), static_cast<long>(c.cells));
    EXPECT_EQ(run.output[0], kUntouched);
  }
}

}  // namespace
}  // namespace decoder_test
