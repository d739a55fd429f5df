/*
 * Runs lzma_decode in host memory and hands back everything it wrote. LzmaFile::parse splits a
 * file into settings, sizes and data; run_decoder copies the data into an exactly sized block,
 * points the host's memory and globals at it and at fresh output and table blocks, decodes, and
 * checks the globals afterwards. Those globals are shared, so runs must not overlap.
 */
#include "decoder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "board.h"
#include "lzma_model.h"

namespace decoder_test {

Settings split_properties(uint8_t properties) {
  // The byte is lc + 9 * lp + 45 * pb: 93 gives lc 3, lp 0 and pb 2.
  return Settings{properties % 9u, properties / 9u % 5u, properties / 45u};
}

LzmaFile LzmaFile::parse(const std::vector<uint8_t>& file) {
  // The fixed offsets read below, up to byte 12, rely on this check.
  if (file.size() < layout::StreamHeaderSize) throw std::runtime_error("shorter than the .lzma header");
  LzmaFile parsed;
  parsed.settings = split_properties(file[0]);
  for (int i = 0; i < 4; ++i) parsed.dictionary_size |= uint32_t{file[1 + i]} << (8 * i);
  // Lowest byte first. The widening to 64 bits comes before the shift, which reaches 56.
  for (int i = 0; i < 8; ++i) parsed.unpacked_size |= uint64_t{file[5 + i]} << (8 * i);
  parsed.data.assign(file.begin() + layout::StreamHeaderSize, file.end());
  return parsed;
}

// Writes the fields in the order and byte order that parse reads, so a parsed file can be changed
// and put together again.
std::vector<uint8_t> LzmaFile::bytes() const {
  std::vector<uint8_t> file{settings.properties()};
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<uint8_t>(unpacked_size >> (8 * i)));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

DecodeRun run_decoder(const std::vector<uint8_t>& data, Settings settings, uint32_t unpacked_size,
                      uint32_t output_capacity) {
  const uint32_t cells = lzma::probability_cells(settings.lc, settings.lp);
  // Plain new[] of the exact sizes: the sanitizer's red zones sit right at both ends.
  std::unique_ptr<uint8_t[]> stream(new uint8_t[data.size()]);
  std::copy(data.begin(), data.end(), stream.get());
  std::unique_ptr<uint8_t[]> output(new uint8_t[output_capacity]);
  // A known fill, here and in the table, lets callers see which bytes the decoder left alone.
  std::fill_n(output.get(), output_capacity, kUntouched);
  std::unique_ptr<uint32_t[]> table(new uint32_t[cells]);
  std::fill_n(table.get(), cells, kTableFill);

  host::reset();
  host::memory.kernel_output = output.get();
  host::memory.probability_table = table.get();
  host::memory.stream_start = stream.get();
  host::memory.stream_end = stream.get() + data.size();
  Globals& globals = host::globals;
  globals.InputCursor.next = stream.get();
  globals.InputCursor.bytes_left = static_cast<uint32_t>(data.size());
  globals.DecoderSettings = {settings.lc, settings.lp, settings.pb};
  globals.UnpackedSize = unpacked_size;
  globals.KernelLoadAddress = layout::KernelLoadAddress;
  // Taken once all inputs are set, so later differences come from the decoder.
  const Globals before = globals;

  DecodeRun run;
  run.result = lzma_decode(unpacked_size);

  EXPECT_EQ(globals.InputCursor.next, before.InputCursor.next) << "the decoder moved InputCursor";
  EXPECT_EQ(globals.InputCursor.bytes_left, before.InputCursor.bytes_left) << "the decoder moved InputCursor";
  EXPECT_EQ(globals.DecoderSettings.lc, settings.lc);
  EXPECT_EQ(globals.DecoderSettings.lp, settings.lp);
  EXPECT_EQ(globals.DecoderSettings.pb, settings.pb);
  EXPECT_EQ(globals.UnpackedSize, before.UnpackedSize);
  EXPECT_EQ(globals.KernelLoadAddress, before.KernelLoadAddress);
  // The decoder is expected to set this one itself; the harness only supplies the table's address
  // in host::memory.
  EXPECT_EQ(globals.ProbabilityTablePointer, table.get());

  run.output.assign(output.get(), output.get() + output_capacity);
  run.table.assign(table.get(), table.get() + cells);
  // The blocks are freed on return, so the board must not keep pointers into them. The results
  // were copied out above.
  host::reset();
  return run;
}

DecodeRun run_decoder(const std::vector<uint8_t>& data, Settings settings, uint32_t unpacked_size) {
  // No spare room: a write past the bound leaves the block.
  return run_decoder(data, settings, unpacked_size, unpacked_size);
}

// Meant for files with a known size, since an unknown one has the bound 0xFFFFFFFF and would ask
// for an output of almost 4 GiB.
DecodeRun run_decoder(const LzmaFile& file) { return run_decoder(file.data, file.settings, file.size_bound()); }

std::vector<uint8_t> read_file(const std::string& path) {
  // Binary mode keeps line-end bytes unchanged on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace decoder_test
