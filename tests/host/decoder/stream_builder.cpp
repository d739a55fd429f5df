/*
 * Builds LZMA streams from single packets: StreamBuilder turns a packet into model decisions, and
 * RangeEncoder turns those into bytes. A packet picks its probability cells from the state and the
 * output length so far, so the bits must be coded before the state and the output move on, in the
 * order a decoder reads them. When a copy would start before the output, broken_ freezes the
 * expected output, while later packets still produce bits. Reading the stream flushes a copy of
 * the encoder, so packets can follow.
 */
#include "stream_builder.h"

#include <stdexcept>

#include "lzma_model.h"
#include "lzma_range_decoder.h"

namespace decoder_test {

using namespace lzma;

// ---- range encoder ----

void RangeEncoder::shift_low() {
  // A top byte of 0xFF without a carry can't go out yet, as a later carry would ripple through it.
  // cache_ holds the last undecided byte and cache_size_ counts it with the 0xFF bytes after it.
  // With cache_ 0x12, a count of 3 and a carry, the loop writes 0x13, 0x00, 0x00; without the
  // carry, 0x12, 0xFF, 0xFF.
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t pending = cache_;
    do {
      out_.push_back(static_cast<uint8_t>(pending + carry));
      pending = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  // The mask drops the top byte, now held in cache_ or counted as a pending 0xFF, and the carry
  // already added.
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

// The cell is the chance of a 0 bit and sets where the range is split; a 0 keeps the lower part. A
// cell at half of kProbabilityOne splits it evenly. The cell then moves toward the bit just coded,
// and a decoder must adapt its own copy alike.
void RangeEncoder::encode_bit(uint32_t& cell, uint32_t bit) {
  const uint32_t bound = (range_ >> kProbabilityBits) * cell;
  if (bit == 0) {
    range_ = bound;
    cell += (kProbabilityOne - cell) >> kAdaptShift;
  } else {
    low_ += bound;
    range_ -= bound;
    cell -= cell >> kAdaptShift;
  }
  normalize();
}

void RangeEncoder::normalize() {
  // Taken before the shifts, because a decoder normalises when it reads the next bit, not after
  // the last one.
  decoder_range_ = range_;
  while (range_ < kRangeTop) {
    range_ <<= 8;
    shift_low();
  }
}

// These bits use no cell: each halves the range, highest bit first, and a 1 takes the upper half.
void RangeEncoder::encode_direct_bits(uint32_t value, uint32_t count) {
  while (count-- != 0) {
    range_ >>= 1;
    if ((value >> count) & 1) low_ += range_;
    normalize();
  }
}

// The node number is a leading 1 followed by the bits coded so far, so tree[0] stays unused. Three
// bits of value 5 use cells 1, 3 and 6.
void RangeEncoder::encode_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value) {
  uint32_t node = 1;
  while (bits-- != 0) {
    const uint32_t bit = (value >> bits) & 1;
    encode_bit(tree[node], bit);
    node = (node << 1) | bit;
  }
}

// The same walk with the lowest bit first: three bits of value 6 use cells 1, 2 and 5.
void RangeEncoder::encode_reverse_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t k = 0; k < bits; ++k) {
    const uint32_t bit = (value >> k) & 1;
    encode_bit(tree[node], bit);
    node = (node << 1) | bit;
  }
}

std::vector<uint8_t> RangeEncoder::finish() const {
  RangeEncoder flushed = *this;
  // Five shifts push out the cached byte and the four bytes of low_.
  for (int i = 0; i < 5; ++i) flushed.shift_low();
  return flushed.out_;
}

// ---- packets ----

StreamBuilder::StreamBuilder(Settings settings)
    : settings_(settings), cells_(probability_cells(settings.lc, settings.lp), kProbabilityStart) {}

uint32_t StreamBuilder::position_state() const {
  return static_cast<uint32_t>(output_.size()) & ((1u << settings_.pb) - 1);
}

void StreamBuilder::literal(uint8_t byte) {
  const uint32_t pos = static_cast<uint32_t>(output_.size());
  rc_.encode_bit(cells_[cell::IsMatch + state_ * kPositionStatesMax + position_state()], 0);
  const uint32_t previous = output_.empty() ? 0 : output_.back();
  // The context joins the low lp bits of the position and the high lc bits of the previous byte.
  // With lp 2, lc 1, position 6 and previous byte 0x80 it is (2 << 1) + 1 = 5.
  const uint32_t context =
      ((pos & ((1u << settings_.lp) - 1)) << settings_.lc) + (previous >> (8 - settings_.lc));
  uint32_t* coder = &cells_[cell::Literal + context * kLiteralCoderSize];
  uint32_t symbol = 1;
  uint32_t bits = 8;
  if (state_ >= kFirstMatchState) {
    // After a packet the decoder refuses, the bytes no longer matter.
    uint32_t match_byte = broken_ ? 0 : output_.at(pos - reps_[0]);
    while (bits != 0) {
      --bits;
      const uint32_t match_bit = (match_byte >> bits) & 1;
      const uint32_t bit = (byte >> bits) & 1;
      rc_.encode_bit(coder[kMatchedLiteralTrees + (match_bit << 8) + symbol], bit);
      symbol = (symbol << 1) | bit;
      // The first differing bit is still coded with the matched trees; the plain loop takes over
      // from there with the same symbol. For byte 0x80 against 0xC0 the second bit differs, which
      // leaves 6 bits.
      if (bit != match_bit) break;
    }
  }
  while (bits != 0) {
    --bits;
    const uint32_t bit = (byte >> bits) & 1;
    rc_.encode_bit(coder[symbol], bit);
    symbol = (symbol << 1) | bit;
  }
  if (!broken_) output_.push_back(byte);
  state_ = state_after_literal(state_);
}

void StreamBuilder::literals(const std::vector<uint8_t>& bytes) {
  for (uint8_t byte : bytes) literal(byte);
}

void StreamBuilder::encode_length(uint32_t group, uint32_t length) {
  if (length < kMinCopyLength || length > kMaxLengthCode + kMinCopyLength) throw std::invalid_argument("length");
  uint32_t* lengths = &cells_[group];
  uint32_t code = length - kMinCopyLength;
  // Low and middle lengths have a tree per position state; the high ones share one tree. The code
  // is rebased before each later range.
  if (code < kLowLengths) {
    rc_.encode_bit(lengths[length_coder::Choice], 0);
    rc_.encode_bit_tree(lengths + length_coder::Low + position_state() * kLowLengths, kLowBits, code);
    return;
  }
  rc_.encode_bit(lengths[length_coder::Choice], 1);
  code -= kLowLengths;
  if (code < kMiddleLengths) {
    rc_.encode_bit(lengths[length_coder::Choice2], 0);
    rc_.encode_bit_tree(lengths + length_coder::Middle + position_state() * kMiddleLengths, kMiddleBits, code);
    return;
  }
  rc_.encode_bit(lengths[length_coder::Choice2], 1);
  rc_.encode_bit_tree(lengths + length_coder::High, kHighBits, code - kMiddleLengths);
}

void StreamBuilder::encode_distance(uint32_t length, uint32_t distance) {
  const uint32_t code = length - kMinCopyLength;
  const uint32_t to_position = code < kLengthToPositionStates ? code : kLengthToPositionStates - 1;
  uint32_t slot = 0;
  if (distance < kFirstModelledSlot) {
    slot = distance;
  } else {
    // The slot is the position of the top set bit, doubled, plus the bit below it: distance 10
    // (binary 1010) gives 6, and 12 (1100) gives 7. The branch above keeps zero away from
    // __builtin_clz, which is undefined for it.
    const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(distance));
    slot = (top << 1) | ((distance >> (top - 1)) & 1);
  }
  rc_.encode_bit_tree(&cells_[cell::PosSlot + (to_position << kPositionSlotBits)], kPositionSlotBits, slot);
  if (slot < kFirstModelledSlot) return;
  const uint32_t bits = distance_bits(slot);
  const uint32_t extra = distance - distance_base(slot);
  if (slot < kFirstAlignedSlot) {
    rc_.encode_reverse_bit_tree(&cells_[spec_pos_tree(slot)], bits, extra);
  } else {
    // Far distances send their upper extra bits unmodelled and model just the lowest kAlignBits.
    rc_.encode_direct_bits(extra >> kAlignBits, bits - kAlignBits);
    rc_.encode_reverse_bit_tree(&cells_[cell::Align], kAlignBits, extra & ((1u << kAlignBits) - 1));
  }
}

void StreamBuilder::copy(uint32_t length) {
  const uint64_t pos = output_.size();
  if (reps_[0] > pos) {
    broken_ = true;  // the decoder stops at the distance check
    return;
  }
  if (broken_) return;
  // Byte by byte, so a copy may overlap its own output: offset 1 and length 3 after "ab" append
  // "bbb".
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t byte = output_[output_.size() - reps_[0]];
    output_.push_back(byte);
  }
}

void StreamBuilder::match(uint32_t back_offset, uint32_t length) {
  rc_.encode_bit(cells_[cell::IsMatch + state_ * kPositionStatesMax + position_state()], 1);
  rc_.encode_bit(cells_[cell::IsRep + state_], 0);
  encode_length(cell::LenCoder, length);
  encode_distance(length, back_offset - 1);
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  reps_[0] = back_offset;
  state_ = state_after_match(state_);
  // Copying comes last because encode_length still needs the position state from before the match.
  copy(length);
}

// A match of the shortest length with the reserved distance. It leaves the state, the offsets and
// the output as they were.
void StreamBuilder::end_marker() {
  rc_.encode_bit(cells_[cell::IsMatch + state_ * kPositionStatesMax + position_state()], 1);
  rc_.encode_bit(cells_[cell::IsRep + state_], 0);
  encode_length(cell::LenCoder, kMinCopyLength);
  encode_distance(kMinCopyLength, kEndMarkerDistance);
}

void StreamBuilder::repeat(unsigned which, uint32_t length) {
  if (which > 3) throw std::invalid_argument("which");
  rc_.encode_bit(cells_[cell::IsMatch + state_ * kPositionStatesMax + position_state()], 1);
  rc_.encode_bit(cells_[cell::IsRep + state_], 1);
  rc_.encode_bit(cells_[cell::IsRepG0 + state_], which == 0 ? 0 : 1);
  if (which == 0) {
    rc_.encode_bit(cells_[cell::IsRep0Long + state_ * kPositionStatesMax + position_state()], 1);
  } else {
    rc_.encode_bit(cells_[cell::IsRepG1 + state_], which == 1 ? 0 : 1);
    if (which > 1) rc_.encode_bit(cells_[cell::IsRepG2 + state_], which == 2 ? 0 : 1);
    const uint32_t back = reps_[which];
    // Moves the chosen offset to the front: which = 2 turns a, b, c, d into c, a, b, d.
    for (unsigned i = which; i > 0; --i) reps_[i] = reps_[i - 1];
    reps_[0] = back;
  }
  encode_length(cell::RepLenCoder, length);
  state_ = state_after_repeat(state_);
  copy(length);
}

void StreamBuilder::short_repeat() {
  rc_.encode_bit(cells_[cell::IsMatch + state_ * kPositionStatesMax + position_state()], 1);
  rc_.encode_bit(cells_[cell::IsRep + state_], 1);
  rc_.encode_bit(cells_[cell::IsRepG0 + state_], 0);
  rc_.encode_bit(cells_[cell::IsRep0Long + state_ * kPositionStatesMax + position_state()], 0);
  state_ = state_after_short_repeat(state_);
  // Checking for an empty output is enough: reps_[0] starts at 1, and copy() marks the stream
  // broken when a new offset reaches too far.
  if (output_.empty()) broken_ = true;
  if (broken_) return;
  const uint8_t byte = output_[output_.size() - reps_[0]];
  output_.push_back(byte);
}

std::vector<uint8_t> StreamBuilder::data() const { return rc_.finish(); }

// The size field goes in as given and isn't checked against the output, so a test can declare a
// size that disagrees with the packets.
std::vector<uint8_t> StreamBuilder::file(uint64_t size_field, uint32_t dictionary_size) const {
  LzmaFile file;
  file.settings = settings_;
  file.dictionary_size = dictionary_size;
  file.unpacked_size = size_field;
  file.data = data();
  return file.bytes();
}

}  // namespace decoder_test
