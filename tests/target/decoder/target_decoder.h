// The cross-built lzma_decode, called on the emulated board with a stream
// placed in RAM, next to the host build's run of the same stream.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder_harness.h"
#include "emulator.h"
#include "test_images.h"

namespace target_decoder {

struct TargetRun {
  emu::StopReason stop;
  uint32_t result;               // v0
  std::vector<uint8_t> output;   // bound bytes from the kernel load address
  std::vector<uint32_t> globals; // the eight words of GlobalsBlock afterwards
};

// Loads the loader image of `image` at its link address, points InputCursor
// at `data` (placed above the largest probability table) and calls lzma_decode.
TargetRun run_on_target(const test_images::Image& image, const std::vector<uint8_t>& data,
                      decoder_test::Settings settings, uint32_t bound, uint64_t max_instructions);

// The target run gives what the host run gives: the same result and the same
// bytes where the host wrote, and RAM untouched where it did not.
void expect_same_as_host(const TargetRun& target, const decoder_test::DecodeRun& host,
                         const std::vector<uint8_t>& data, decoder_test::Settings settings);

}  // namespace target_decoder
