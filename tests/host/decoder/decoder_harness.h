// Runs the host build of lzma_decode on a stream, with the stream, the output
// and the probability table each in an allocation of exactly its size, so the
// sanitizers catch one byte read past the stream, one byte written past the
// output, or one read before the output's first byte.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "lzma_decode.h"

namespace decoder_test {

constexpr uint8_t kUntouched = 0xA5;  // output bytes the decoder has not written
constexpr uint32_t kTableFill = 0xDEADBEEFu;

struct Settings {
  uint32_t lc = 3, lp = 0, pb = 2;
  uint8_t properties() const { return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc); }
};
Settings split_properties(uint8_t properties);

// A classic .lzma file: 13-byte header, then the range-coded data.
struct LzmaFile {
  Settings settings;
  uint32_t dictionary_size = 0;
  uint64_t unpacked_size = 0;
  std::vector<uint8_t> data;

  static LzmaFile parse(const std::vector<uint8_t>& file);
  std::vector<uint8_t> bytes() const;
  uint32_t size_bound() const { return static_cast<uint32_t>(unpacked_size); }
};

struct DecodeRun {
  DecodeResult result = DecodeDataError;
  std::vector<uint8_t> output;  // the whole output region after the run
  std::vector<uint32_t> table;  // the probability table after the run
};

// `output_capacity` is the size of the output region; by default the bound.
// Fails the running test if the decoder touched a global it must not.
DecodeRun run_decoder(const std::vector<uint8_t>& data, Settings settings, uint32_t unpacked_size,
                      uint32_t output_capacity);
DecodeRun run_decoder(const std::vector<uint8_t>& data, Settings settings, uint32_t unpacked_size);
DecodeRun run_decoder(const LzmaFile& file);

std::vector<uint8_t> read_file(const std::string& path);

}  // namespace decoder_test
