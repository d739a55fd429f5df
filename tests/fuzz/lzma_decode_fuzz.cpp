// libFuzzer target: a .lzma header and data. The header gives the settings
// and the size bound; the stream, the output and the table are each exactly
// sized, so the sanitizers catch any access outside them.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>

#include "board.h"
#include "lzma_decode.h"
#include "lzma_model.h"

namespace {
// Keeps each run short: bigger bounds find nothing new.
constexpr uint32_t kMaxOutput = 1u << 20;
// Above lc + lp = 8 the table alone takes up to 12 MiB to fill, so the run
// stays fast only with little output.
constexpr uint32_t kWideContexts = 8;
constexpr uint32_t kMaxWideOutput = 1u << 12;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < layout::StreamHeaderSize || bytes[0] >= 9 * 5 * 5) return -1;
  const uint32_t properties = bytes[0];
  const uint32_t lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
  uint32_t bound = 0;
  for (int i = 0; i < 4; ++i) bound |= uint32_t{bytes[5 + i]} << (8 * i);
  bound = std::min(bound, lc + lp > kWideContexts ? kMaxWideOutput : kMaxOutput);  // an unknown size, too

  const size_t data_size = size - layout::StreamHeaderSize;
  std::unique_ptr<uint8_t[]> stream(new uint8_t[data_size]);
  std::copy(bytes + layout::StreamHeaderSize, bytes + size, stream.get());
  std::unique_ptr<uint8_t[]> output(new uint8_t[bound]);
  std::unique_ptr<uint32_t[]> table(new uint32_t[lzma::probability_cells(lc, lp)]);

  host::reset();
  host::memory.kernel_output = output.get();
  host::memory.probability_table = table.get();
  host::globals.InputCursor.next = stream.get();
  host::globals.InputCursor.bytes_left = static_cast<uint32_t>(data_size);
  host::globals.DecoderSettings = {lc, lp, pb};
  const DecodeResult result = lzma_decode(bound);
  if (result != DecodeSuccess && result != DecodeDataError) __builtin_trap();
  if (host::globals.InputCursor.next != stream.get()) __builtin_trap();
  return 0;
}
