// The probability table's layout and the decoder's state machine. Cell
// numbers are indices into the table; each group follows the one before it
// without a gap.
#pragma once
#include <stdint.h>

namespace lzma {

// ---- states: 0..6 after a literal, 7..11 after a match, repeat or short repeat ----
constexpr uint32_t kStates = 12;
constexpr uint32_t kFirstMatchState = 7;  // from here literals are matched
constexpr uint32_t state_after_literal(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}
// A plain literal comes from a state below 7 and a matched one from 7 up, so
// each kind's rule needs one compare only.
constexpr uint32_t state_after_plain_literal(uint32_t state) { return state < 4 ? 0 : state - 3; }
constexpr uint32_t state_after_matched_literal(uint32_t state) { return state < 10 ? state - 3 : state - 6; }
constexpr bool literal_rules_agree() {
  bool agree = true;
  for (uint32_t state = 0; state < kFirstMatchState; ++state)
    agree &= state_after_plain_literal(state) == state_after_literal(state);
  for (uint32_t state = kFirstMatchState; state < kStates; ++state)
    agree &= state_after_matched_literal(state) == state_after_literal(state);
  return agree;
}
static_assert(literal_rules_agree());
constexpr uint32_t state_after_match(uint32_t state) { return state < kFirstMatchState ? 7 : 10; }
constexpr uint32_t state_after_repeat(uint32_t state) { return state < kFirstMatchState ? 8 : 11; }
constexpr uint32_t state_after_short_repeat(uint32_t state) { return state < kFirstMatchState ? 9 : 11; }
// A match holds 0 or 3 while its length is decoded, where a repeat already
// holds 8 or 11: below 4, a distance follows. Adding kFirstMatchState to the
// held value then gives the state after the match.
constexpr uint32_t state_during_match_length(uint32_t state) { return state < kFirstMatchState ? 0 : 3; }
constexpr bool match_pending(uint32_t state) { return state < 4; }
static_assert(state_during_match_length(0) + kFirstMatchState == state_after_match(0) &&
              state_during_match_length(kFirstMatchState) + kFirstMatchState == state_after_match(kFirstMatchState));
static_assert(match_pending(state_during_match_length(kStates - 1)) && !match_pending(state_after_repeat(0)));

// Room for the largest pb, 4, whatever the stream's pb.
constexpr uint32_t kPositionStatesMax = 1u << 4;

// ---- lengths: copy lengths 2..273 as three trees ----
constexpr uint32_t kMinCopyLength = 2;
constexpr uint32_t kLowBits = 3, kMiddleBits = 3, kHighBits = 8;
constexpr uint32_t kLowLengths = 1u << kLowBits;
constexpr uint32_t kMiddleLengths = 1u << kMiddleBits;
constexpr uint32_t kHighLengths = 1u << kHighBits;
namespace length_coder {
constexpr uint32_t Choice = 0;  // 0 selects the low trees
constexpr uint32_t Choice2 = 1;  // 0 selects the middle trees, 1 the high tree
constexpr uint32_t Low = 2;  // one tree per position state
constexpr uint32_t Middle = Low + kPositionStatesMax * kLowLengths;
constexpr uint32_t High = Middle + kPositionStatesMax * kMiddleLengths;
constexpr uint32_t Size = High + kHighLengths;
}  // namespace length_coder
constexpr uint32_t kMaxLengthCode = kLowLengths + kMiddleLengths + kHighLengths - 1;  // 271

// ---- distances ----
constexpr uint32_t kLengthToPositionStates = 4;  // copy lengths 2, 3, 4 and 5 or more
constexpr uint32_t kPositionSlotBits = 6;
constexpr uint32_t kFirstModelledSlot = 4;  // slots below are the distance itself
constexpr uint32_t kFirstAlignedSlot = 14;  // from here: direct bits, then the Align tree
constexpr uint32_t kAlignBits = 4;
// Distances below this (those of slots 4 to 13) take all their low bits from SpecPos.
constexpr uint32_t kFullDistances = 1u << (kFirstAlignedSlot / 2);
// Slots from 4 on: the distances of a slot start at its base and take
// (slot >> 1) - 1 more bits.
constexpr uint32_t distance_bits(uint32_t slot) { return (slot >> 1) - 1; }
constexpr uint32_t distance_base(uint32_t slot) { return (2 | (slot & 1)) << distance_bits(slot); }
constexpr uint32_t kEndMarkerDistance = 0xFFFFFFFFu;  // its back offset wraps to 0

// ---- literals: one coder per context of lc + lp bits ----
constexpr uint32_t kLiteralCoderSize = 0x300;  // plain tree, then a tree per match bit
constexpr uint32_t kMatchedLiteralTrees = 0x100;

// ---- the table ----
namespace cell {
constexpr uint32_t IsMatch = 0;
constexpr uint32_t IsRep = IsMatch + kStates * kPositionStatesMax;
constexpr uint32_t IsRepG0 = IsRep + kStates;
constexpr uint32_t IsRepG1 = IsRepG0 + kStates;
constexpr uint32_t IsRepG2 = IsRepG1 + kStates;
constexpr uint32_t IsRep0Long = IsRepG2 + kStates;
constexpr uint32_t PosSlot = IsRep0Long + kStates * kPositionStatesMax;
constexpr uint32_t SpecPos = PosSlot + (kLengthToPositionStates << kPositionSlotBits);
constexpr uint32_t Align = SpecPos + kFullDistances - kFirstAlignedSlot;
constexpr uint32_t LenCoder = Align + (1u << kAlignBits);
constexpr uint32_t RepLenCoder = LenCoder + length_coder::Size;
constexpr uint32_t Literal = RepLenCoder + length_coder::Size;
}  // namespace cell

constexpr uint32_t probability_cells(uint32_t lc, uint32_t lp) {
  return cell::Literal + (kLiteralCoderSize << (lc + lp));
}

// The reverse trees of slots 4 to 13 lie in SpecPos in the slots' order, each
// of 2^bits - 1 nodes from node 1.
constexpr uint32_t spec_pos_tree(uint32_t slot) { return cell::SpecPos + distance_base(slot) - slot - 1; }

// A tree walk loads the cells of both children of a node before the node's
// bit is known, so the walk of a tree of `bits` bits from cell `tree` loads
// cells up to, not including, this one: a level below its leaves.
constexpr uint32_t tree_loads_end(uint32_t tree, uint32_t bits) { return tree + (2u << bits); }

// Those loads stay inside the table for every lc and lp: the groups' order
// puts every tree far enough below the end of the smallest table (lc + lp = 0)
// that even the unused cells a level down lie inside it.
constexpr bool tree_loads_stay_in_table() {
  constexpr uint32_t end = probability_cells(0, 0);
  bool inside = tree_loads_end(cell::Align, kAlignBits) <= end;
  const uint32_t length_groups[] = {cell::LenCoder, cell::RepLenCoder};
  for (uint32_t group : length_groups) {
    for (uint32_t position_state = 0; position_state < kPositionStatesMax; ++position_state) {
      inside &= tree_loads_end(group + length_coder::Low + position_state * kLowLengths, kLowBits) <= end;
      inside &= tree_loads_end(group + length_coder::Middle + position_state * kMiddleLengths, kMiddleBits) <= end;
    }
    inside &= tree_loads_end(group + length_coder::High, kHighBits) <= end;
  }
  for (uint32_t to_position = 0; to_position < kLengthToPositionStates; ++to_position)
    inside &= tree_loads_end(cell::PosSlot + (to_position << kPositionSlotBits), kPositionSlotBits) <= end;
  for (uint32_t slot = kFirstModelledSlot; slot < kFirstAlignedSlot; ++slot)
    inside &= tree_loads_end(spec_pos_tree(slot), distance_bits(slot)) <= end;
  return inside;
}
static_assert(tree_loads_stay_in_table(), "a tree walk would load cells past the end of the table");

static_assert(cell::SpecPos == 688 && cell::Align == 802 && cell::LenCoder == 818, "");
static_assert(length_coder::Size == 514 && cell::Literal == 1846, "1846 fixed cells");
static_assert(kMaxLengthCode == 271, "copy lengths up to 273");

}  // namespace lzma
