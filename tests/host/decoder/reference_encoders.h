// Two independent encoders used as tools, and sample inputs for them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "decoder_harness.h"

namespace decoder_test {

// liblzma's .lzma encoder: always an unknown size (all ones) and an end marker.
// Refuses lc + lp above 4.
std::vector<uint8_t> liblzma_encode(const std::vector<uint8_t>& input, Settings settings,
                                    uint32_t dictionary_size);

// The LZMA SDK's command-line encoder, lzma_alone, run in a temporary folder:
// the real size in the header, and an end marker only when asked.
std::vector<uint8_t> lzma_alone_encode(const std::vector<uint8_t>& input, Settings settings,
                                       uint32_t dictionary_log, bool end_marker);

// liblzma's .lzma decoder as a reference; throws on an error.
std::vector<uint8_t> liblzma_decode(const std::vector<uint8_t>& file);

// Writes `size` into the header's 8-byte size field.
void set_header_size(std::vector<uint8_t>& file, uint64_t size);

// ---- inputs ----
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
// Words, repeated phrases, runs and random stretches: every packet kind.
std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed);
std::vector<uint8_t> repeated_byte(size_t size, uint8_t byte);

}  // namespace decoder_test
