// The range decoder and its primitives. Every member is forced inline: the
// decoder keeps range, code and both pointers in registers for the whole run,
// and no bit costs a call.
//
// Each primitive returns false when it needs a byte that the stream does not
// hold; the caller must stop at once, before it writes anything more.
#pragma once
#include <stdint.h>

#define LZMA_ALWAYS_INLINE inline __attribute__((always_inline))

namespace lzma {

// The value whole in one register where it is used: for an address with a
// constant part (the table's place is one), which the compiler would
// otherwise keep apart and add again at every use in a loop.
template <typename T>
LZMA_ALWAYS_INLINE T in_register(T value) {
  asm("" : "+r"(value));
  return value;
}

// A cell holds the chance that the next bit is 0, in units of 1/2048.
constexpr uint32_t kProbabilityBits = 11;
constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;
constexpr uint32_t kProbabilityStart = kProbabilityOne / 2;
// Starting at one half, adapting by 1/32 of the distance keeps every cell in
// 31..2017, so a cell is never 0 and the bound never overflows.
constexpr uint32_t kAdaptShift = 5;
constexpr uint32_t kAdaptBias = (1u << kAdaptShift) - 1;
// Below this the range takes one more byte. Every decision leaves the range
// at 2^-11 * 31 of its value or more, so one byte always restores it.
constexpr uint32_t kRangeTop = 1u << 24;
// The first byte is shifted out of the 32-bit code and never looked at.
constexpr uint32_t kStartBytes = 5;
// Tree walks, the literals' included, branch on each bit by default, the
// target's shape; the host builds them branch-free by defining
// LZMA_BRANCH_FREE_TREE_BITS to 1. These bits are hard to predict: on the host
// the mispredicted branches cost more than the branch-free bit's extra
// instructions (the branching shape unpacks the demo kernel at about half
// the speed), while on the target, where instructions per unpacked byte is
// the speed figure we can measure, the branch-free walks take twice as many
// (127.6 instead of 61.5 on the demo kernel).
#ifndef LZMA_BRANCH_FREE_TREE_BITS
#define LZMA_BRANCH_FREE_TREE_BITS 0
#endif
constexpr bool kBranchFreeTreeBits = LZMA_BRANCH_FREE_TREE_BITS != 0;

struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
  const uint8_t* end;  // nothing at or past it is ever read

  LZMA_ALWAYS_INLINE bool start() {
    code = 0;
    for (uint32_t i = 0; i < kStartBytes; ++i) {
      if (in == end) return false;
      code = (code << 8) | *in++;
    }
    range = 0xFFFFFFFFu;
    return true;
  }

  // A single test, not a loop (see kRangeTop).
  LZMA_ALWAYS_INLINE bool normalize_range() {
    if (range < kRangeTop) {
      if (in == end) return false;
      range <<= 8;
      code = (code << 8) | *in++;
    }
    return true;
  }

  // For decisions: the caller branches on the bit anyway, so this branches too.
  LZMA_ALWAYS_INLINE bool decode_bit(uint32_t& cell, uint32_t& bit) {
    if (!normalize_range()) return false;
    const uint32_t probability = cell;
    const uint32_t bound = (range >> kProbabilityBits) * probability;
    if (code < bound) {
      range = bound;
      cell = probability + ((kProbabilityOne - probability) >> kAdaptShift);
      bit = 0;
    } else {
      range -= bound;
      code -= bound;
      cell = probability - (probability >> kAdaptShift);
      bit = 1;
    }
    return true;
  }

  // ---- tree walks ----
  // Both shapes walk a tree from node 1 (the root; the bits so far behind a
  // leading 1) to its leaves.

  // The target's shape branches on each bit, and keeps a node as the byte
  // offset of its cell from the tree's cell 0 (kCellBytes × node): the next
  // node is twice the offset, one cell more for a 1, and no bit pays for
  // scaling an index into an address. `on_one` runs in the branch of a 1,
  // for a caller that acts on the bit where it is known.
  static constexpr uint32_t kCellBytes = sizeof(uint32_t);
  static LZMA_ALWAYS_INLINE uint32_t& cell_at(uint32_t* tree, uint32_t at) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(tree) + at);
  }
  template <typename OnOne>
  LZMA_ALWAYS_INLINE bool branching_tree_step(uint32_t* tree, uint32_t& at, OnOne on_one) {
    if (!normalize_range()) return false;
    uint32_t& cell = cell_at(tree, at);
    const uint32_t probability = cell;
    const uint32_t bound = (range >> kProbabilityBits) * probability;
    at *= 2;
    if (code < bound) {
      range = bound;
      cell = probability + ((kProbabilityOne - probability) >> kAdaptShift);
    } else {
      range -= bound;
      code -= bound;
      cell = probability - (probability >> kAdaptShift);
      at += kCellBytes;
      on_one();
    }
    return true;
  }
  LZMA_ALWAYS_INLINE bool branching_tree_step(uint32_t* tree, uint32_t& at) {
    return branching_tree_step(tree, at, [] {});
  }

  // The host's shape: one bit without a branch. The caller has normalised
  // and passes the cell's value, loaded ahead, and the cells of both
  // children, which the bit picks from for the next step. Masks, and two
  // selects on separate copies of the bit, keep the compiler from merging
  // them back into a branch.
  LZMA_ALWAYS_INLINE uint32_t tree_bit(uint32_t& cell, uint32_t& probability, uint32_t zero_child,
                                       uint32_t one_child) {
    const uint32_t bound = (range >> kProbabilityBits) * probability;
    const uint32_t zero = code < bound;
    uint32_t zero_copy = zero;
    asm("" : "+r"(zero_copy));
    const uint32_t one_mask = zero - 1;
    range = zero ? bound : range - bound;
    code -= bound & one_mask;
    // Moves the cell 1/32 of the way to 2048 for a 0 and to 31 for a 1: the
    // arithmetic shift towards 31 rounds as the unsigned one does towards 0.
    const int32_t target = static_cast<int32_t>(kProbabilityOne - (one_mask & (kProbabilityOne - kAdaptBias)));
    cell = probability + static_cast<uint32_t>((target - static_cast<int32_t>(probability)) >> kAdaptShift);
    probability = zero_copy ? zero_child : one_child;
    return 1 - zero;
  }

  // The host's step from `node` to the next node, loading both children's
  // cells before the bit is known, which takes the load off the path from
  // one bit to the next. The last level loads cells a level below the tree
  // (see tree_loads_end).
  LZMA_ALWAYS_INLINE uint32_t tree_step(uint32_t* tree, uint32_t& node, uint32_t& probability) {
    const uint32_t one = tree_bit(tree[node], probability, tree[2 * node], tree[2 * node + 1]);
    node = 2 * node + one;
    return one;
  }

  // Most significant bit first. `tree` is the tree's cell 0, which takes no
  // part; the result is below 2^bits.
  LZMA_ALWAYS_INLINE bool decode_bit_tree(uint32_t* tree, uint32_t bits, uint32_t& value) {
    if constexpr (kBranchFreeTreeBits) {
      const uint32_t leaf = 1u << bits;
      uint32_t node = 1;
      uint32_t probability = tree[1];
      while (node < leaf) {
        if (!normalize_range()) return false;
        tree_step(tree, node, probability);
      }
      value = node - leaf;
    } else {
      const uint32_t leaf = kCellBytes << bits;
      uint32_t at = kCellBytes;
      tree = in_register(tree);
      do {
        if (!branching_tree_step(tree, at)) return false;
      } while (at < leaf);
      value = (at - leaf) / kCellBytes;
    }
    return true;
  }

  // Least significant bit first; ORs the bits into `value`, whose low `bits`
  // bits must be clear. `bits` is 1 or more.
  LZMA_ALWAYS_INLINE bool decode_reverse_bit_tree(uint32_t* tree, uint32_t bits, uint32_t& value) {
    if constexpr (kBranchFreeTreeBits) {
      uint32_t node = 1;
      uint32_t probability = tree[1];
      for (uint32_t k = 0; k < bits; ++k) {
        if (!normalize_range()) return false;
        value |= tree_step(tree, node, probability) << k;
      }
    } else {
      uint32_t at = kCellBytes;
      const uint32_t end = 1u << bits;
      uint32_t bit = 1;
      do {
        if (!branching_tree_step(tree, at, [&] { value |= bit; })) return false;
        bit <<= 1;
      } while (bit != end);
    }
    return true;
  }

  // Bits of probability one half, most significant first, shifted into
  // `value`; in the target's shape each branches on its bit as well.
  LZMA_ALWAYS_INLINE bool decode_direct_bits(uint32_t count, uint32_t& value) {
    do {
      if (!normalize_range()) return false;
      range >>= 1;
      if constexpr (kBranchFreeTreeBits) {
        const uint32_t one = code >= range;
        code -= range & (0u - one);
        value = (value << 1) | one;
      } else {
        value <<= 1;
        if (code >= range) {
          code -= range;
          value |= 1;
        }
      }
    } while (--count != 0);
    return true;
  }
};

}  // namespace lzma
