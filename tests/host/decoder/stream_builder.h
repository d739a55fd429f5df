// A small LZMA encoder of our own for exact packet sequences, including the
// ones no sound encoder writes (a match at pos 0, slots 62 and 63, ...). It
// keeps the same model as the decoder and tracks what a decoder should write.
#pragma once
#include <stdint.h>

#include <vector>

#include "decoder_harness.h"

namespace decoder_test {

class RangeEncoder {
 public:
  void encode_bit(uint32_t& cell, uint32_t bit);
  void encode_direct_bits(uint32_t value, uint32_t count);
  void encode_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value);
  void encode_reverse_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value);
  // The bytes so far and the flush that ends a stream; more bits may follow.
  std::vector<uint8_t> finish() const;
  // The range a decoder holds after the last bit: the encoder's before it normalised.
  uint32_t decoder_range() const { return decoder_range_; }

 private:
  void normalize();
  void shift_low();
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t decoder_range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  std::vector<uint8_t> out_;
};

class StreamBuilder {
 public:
  explicit StreamBuilder(Settings settings = {});

  void literal(uint8_t byte);
  void literals(const std::vector<uint8_t>& bytes);
  // `back_offset` is the new rep0: 1 names the byte written last.
  void match(uint32_t back_offset, uint32_t length);
  void repeat(unsigned which, uint32_t length);  // which: rep0..rep3
  void short_repeat();
  void end_marker();

  // The data bytes after the header, and the header and data as a file, for
  // the packets so far; more packets may follow.
  std::vector<uint8_t> data() const;
  std::vector<uint8_t> file(uint64_t size_field, uint32_t dictionary_size = 1u << 23) const;

  // What a decoder writes for the packets so far (before any bad packet).
  const std::vector<uint8_t>& expected() const { return output_; }
  uint32_t decoder_range() const { return rc_.decoder_range(); }
  uint32_t state() const { return state_; }
  const uint32_t* reps() const { return reps_; }
  Settings settings() const { return settings_; }

 private:
  uint32_t position_state() const;
  void encode_length(uint32_t group, uint32_t length);
  void encode_distance(uint32_t length, uint32_t distance);
  void copy(uint32_t length);

  Settings settings_;
  std::vector<uint32_t> cells_;
  RangeEncoder rc_;
  std::vector<uint8_t> output_;
  uint32_t state_ = 0;
  uint32_t reps_[4] = {1, 1, 1, 1};
  bool broken_ = false;  // a packet the decoder must refuse was written
};

}  // namespace decoder_test
