// The LZMA decoder. It writes the unpacked image straight to its final place,
// and that image is its only window: matches and matched literals read the
// bytes already written, so a back offset is bounded by pos alone.
//
// Invariant at the head of every packet: 1 <= rep0..rep3 <= pos once a match
// or repeat has run (each back offset is either the start value 1 or passed
// the distance check), so reading out[pos - rep0] never leaves the output.
#include "lzma_decode.h"

#include "board.h"
#include "lzma_model.h"
#include "lzma_range_decoder.h"

using namespace lzma;

// The copy's word: 32 bits on every build (64-bit words gain the host
// nothing), at any address, and it may alias the output's bytes.
struct __attribute__((packed, may_alias)) CopyWord {
  uint32_t bytes;
};

// Copies `left` bytes in words, the last one ending at the copy's end and so
// rewriting some bytes of the one before with the same values: the whole copy
// takes no byte loop. Needs a back offset of a word or more, so that the last
// word too reads only bytes already final. Does nothing, and says so, for a
// copy of a word or less: the word loop then always runs, with its one test
// at its end.
static inline __attribute__((always_inline)) bool copy_words(uint8_t* to, const uint8_t* from, uint32_t left) {
  if (left <= sizeof(CopyWord)) return false;
  // The words before the last one end where the loop meets them exactly, so
  // that its test is one compare.
  uint8_t* const last = to + left - sizeof(CopyWord);
  uint8_t* const words_end = to + (left - 1) / sizeof(CopyWord) * sizeof(CopyWord);
  const uint32_t back = static_cast<uint32_t>(to - from);
  do {
    reinterpret_cast<CopyWord*>(to)->bytes = reinterpret_cast<const CopyWord*>(from)->bytes;
    to += sizeof(CopyWord);
    from += sizeof(CopyWord);
  } while (to != words_end);
  reinterpret_cast<CopyWord*>(last)->bytes = reinterpret_cast<const CopyWord*>(last - back)->bytes;
  return true;
}

// A step that ran out of input ends the run before anything more is written.
#define TAKE(step)              \
  do {                          \
    if (!(step)) goto data_error; \
  } while (0)
#define BIT(cell)                          \
  ({                                       \
    uint32_t bit_;                         \
    TAKE(rc.decode_bit((cell), bit_));     \
    bit_;                                  \
  })

extern "C" DecodeResult lzma_decode(uint32_t unpacked_size) {
  Globals& globals = board::globals();
  uint32_t* const probabilities = board::probability_table();
  uint8_t* const out = board::kernel_output();
  const uint32_t lc = globals.DecoderSettings.lc;
  const uint32_t lp = globals.DecoderSettings.lp;
  const uint32_t pb = globals.DecoderSettings.pb;
  const uint8_t* const in = globals.InputCursor.next;
  const uint32_t in_count = globals.InputCursor.bytes_left;
  globals.ProbabilityTablePointer = probabilities;

  const uint32_t position_mask = (1u << pb) - 1;
  const uint32_t literal_position_mask = (1u << lp) - 1;
  const uint32_t literal_mask = (literal_position_mask << 8) | 0xFF;
  const uint32_t literal_shift = 8 - lc;
  uint32_t* const literal_coders = in_register(probabilities + cell::Literal);
  const uint32_t cells = probability_cells(lc, lp);
  for (uint32_t i = 0; i < cells; ++i) probabilities[i] = kProbabilityStart;

  RangeDecoder rc{0, 0, in, in + in_count};
  uint32_t state = 0;
  uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
  uint32_t pos = 0;
  uint32_t previous_byte = 0;
  TAKE(rc.start());

  while (pos < unpacked_size) {
    const uint32_t position_state = pos & position_mask;
    if (BIT(probabilities[cell::IsMatch + state * kPositionStatesMax + position_state]) == 0) {
      // The coder of ((pos & literal-position mask) << lc) + (previous byte >> (8 - lc)),
      // in one shift: the previous byte in the low 8 bits, pos's bits above it.
      const uint32_t context = (((pos << 8) | previous_byte) & literal_mask) >> literal_shift;
      uint32_t* const coder = literal_coders + context * kLiteralCoderSize;
      uint32_t symbol = 1;
      if constexpr (kBranchFreeTreeBits) {
        // A matched literal follows the match byte's bits, from bit 7 down, in
        // the trees above 0x100 while they agree: `offset` is 0x100 until the
        // first bit that differs, then 0, and the walk goes on in the plain
        // tree. A plain literal is the walk with `offset` 0 from the start. The
        // match byte sits one bit up, so that its bit 8 is the next bit's.
        // Both children's cells are loaded before the bit is known, each from
        // the tree that its bit would lead to. By the last level the match
        // byte has shifted in zeros, so the unused loads there reach no
        // further than the coder's last cell.
        uint32_t match_byte = 0;
        uint32_t offset = 0;
        if (state >= kFirstMatchState) {
          match_byte = static_cast<uint32_t>(out[pos - rep0]) << 1;
          offset = kMatchedLiteralTrees;
        }
        static_assert(kMatchedLiteralTrees + 2 * 0xFF + 1 < kLiteralCoderSize);
        uint32_t probability = coder[offset + (match_byte & offset) + symbol];
        do {
          TAKE(rc.normalize_range());
          const uint32_t offset_if_one = match_byte & offset;
          const uint32_t offset_if_zero = offset ^ offset_if_one;
          uint32_t& cell = coder[offset + offset_if_one + symbol];
          match_byte <<= 1;
          const uint32_t zero_child = coder[offset_if_zero + (match_byte & offset_if_zero) + 2 * symbol];
          const uint32_t one_child = coder[offset_if_one + (match_byte & offset_if_one) + 2 * symbol + 1];
          const uint32_t one_mask = 0u - rc.tree_bit(cell, probability, zero_child, one_child);
          offset = offset_if_zero ^ ((offset_if_zero ^ offset_if_one) & one_mask);
          symbol = 2 * symbol - one_mask;
        } while (symbol < 0x100);
        state = state_after_literal(state);
      } else {
        // Walks of their own, so that a plain bit pays nothing for the
        // matched form: a matched literal follows the match byte's bits, from
        // bit 7 down, in the trees above 0x100 while they agree, and from the
        // first bit that differs walks the plain tree. Nodes are byte offsets
        // (see RangeDecoder::branching_tree_step); a walk ends at the first leaf.
        constexpr uint32_t kCellBytes = RangeDecoder::kCellBytes;
        constexpr uint32_t kLeaf = 0x100 * kCellBytes;
        uint32_t at = symbol * kCellBytes;
        if (state >= kFirstMatchState) {
          state = state_after_matched_literal(state);
          // Bit 7 of the match byte at kLeaf: the match bit is then the byte
          // offset of its tree above the first matched one.
          static_assert(kLeaf == kMatchedLiteralTrees * kCellBytes);
          uint32_t match = static_cast<uint32_t>(out[pos - rep0]) * (kLeaf >> 7);
          for (;;) {
            const uint32_t match_bit = match & kLeaf;
            match <<= 1;
            TAKE(rc.branching_tree_step(coder + kMatchedLiteralTrees + match_bit / kCellBytes, at));
            if (at >= kLeaf) goto literal_done;
            // The bit just decoded, the new node's last cell, against the match bit.
            if ((at & kCellBytes) != match_bit / (kLeaf / kCellBytes)) break;
          }
          do TAKE(rc.branching_tree_step(coder, at));
          while (at < kLeaf);
        } else {
          state = state_after_plain_literal(state);
          // All eight bits: two to a pass halves the loop's tests.
          do {
            TAKE(rc.branching_tree_step(coder, at));
            TAKE(rc.branching_tree_step(coder, at));
          } while (at < kLeaf);
        }
      literal_done:
        symbol = at / kCellBytes;
      }
      previous_byte = symbol & 0xFF;
      out[pos++] = static_cast<uint8_t>(previous_byte);
      continue;
    }

    uint32_t length_group;
    if (BIT(probabilities[cell::IsRep + state]) == 0) {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      state = state_during_match_length(state);
      length_group = cell::LenCoder;
    } else {
      if (BIT(probabilities[cell::IsRepG0 + state]) == 0) {
        if (BIT(probabilities[cell::IsRep0Long + state * kPositionStatesMax + position_state]) == 0) {
          // Short repeat: one byte at rep0. The loop head has checked pos against the size.
          if (pos == 0) goto data_error;
          state = state_after_short_repeat(state);
          previous_byte = out[pos - rep0];
          out[pos++] = static_cast<uint8_t>(previous_byte);
          continue;
        }
      } else {
        uint32_t back;
        if (BIT(probabilities[cell::IsRepG1 + state]) == 0) {
          back = rep1;
        } else {
          if (BIT(probabilities[cell::IsRepG2 + state]) == 0) {
            back = rep2;
          } else {
            back = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = back;
      }
      state = state_after_repeat(state);
      length_group = cell::RepLenCoder;
    }

    // Length: one tree walk serves the low, middle and high trees.
    uint32_t* const lengths = probabilities + length_group;
    uint32_t* tree;
    uint32_t tree_bits;
    uint32_t length;
    if (BIT(lengths[length_coder::Choice]) == 0) {
      tree = lengths + length_coder::Low + position_state * kLowLengths;
      tree_bits = kLowBits;
      length = 0;
    } else if (BIT(lengths[length_coder::Choice2]) == 0) {
      tree = lengths + length_coder::Middle + position_state * kMiddleLengths;
      tree_bits = kMiddleBits;
      length = kLowLengths;
    } else {
      tree = lengths + length_coder::High;
      tree_bits = kHighBits;
      length = kLowLengths + kMiddleLengths;
    }
    {
      uint32_t code;
      TAKE(rc.decode_bit_tree(tree, tree_bits, code));
      length += code;
    }

    if (match_pending(state)) {
      const uint32_t to_position = length < kLengthToPositionStates ? length : kLengthToPositionStates - 1;
      uint32_t slot;
      TAKE(rc.decode_bit_tree(probabilities + cell::PosSlot + (to_position << kPositionSlotBits),
                              kPositionSlotBits, slot));
      uint32_t distance = slot;
      if (slot >= kFirstModelledSlot) {
        uint32_t bits = distance_bits(slot);
        distance = distance_base(slot);
        uint32_t* reverse_tree;
        if (slot < kFirstAlignedSlot) {
          reverse_tree = probabilities + spec_pos_tree(slot);
        } else {
          uint32_t direct = 0;
          TAKE(rc.decode_direct_bits(bits - kAlignBits, direct));
          distance += direct << kAlignBits;
          reverse_tree = probabilities + cell::Align;
          bits = kAlignBits;
        }
        TAKE(rc.decode_reverse_bit_tree(reverse_tree, bits, distance));
      }
      rep0 = distance + 1;
      if (distance == kEndMarkerDistance) goto finish;
      state += kFirstMatchState;
    }

    // Distance check, unsigned: the huge offsets of slots 62 and 63 fail it too.
    if (rep0 > pos) goto data_error;

    // The result of a byte-by-byte ascending copy: an overlapping copy repeats
    // its last rep0 bytes. With rep0 of a word or more, each word read
    // lies wholly in bytes already written, so whole words give that result
    // too. A copy that reaches the size is cut there without error.
    {
      uint32_t left = length + kMinCopyLength;
      if (left > unpacked_size - pos) left = unpacked_size - pos;
      const uint8_t* from = out + (pos - rep0);
      uint8_t* to = out + pos;
      pos += left;
      // Back offsets below a word, and copies of a word or less, take the byte loop.
      if (rep0 < sizeof(CopyWord) || !copy_words(to, from, left)) {
        const uint8_t* const end = to + left;
        do *to++ = *from++;
        while (to != end);
      }
      previous_byte = out[pos - 1];
    }
  }

finish:
  // A range below 1 << 24 needs one more byte before any further bit, and a
  // stream without that byte was cut short, although every byte asked for is
  // written. The byte itself is not read: nothing is decoded after this.
  if (rc.range < kRangeTop && rc.in == rc.end) return DecodeDataError;
  return DecodeSuccess;

data_error:
  return DecodeDataError;
}
