/*
 * Produces compressed streams for the decoder tests, and the plain inputs they are made from. One
 * route drives liblzma in memory, where encoding and decoding share a single loop over an
 * initialised stream; the other passes files through an external command in a temporary folder.
 * Tool failures surface as std::runtime_error, so a caller never mistakes a partial result for a
 * stream. The input generators take a seed, which lets a test name its data by size and number.
 */
#include "reference_encoders.h"

#include <lzma.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace decoder_test {

namespace {

// Takes over a stream already set up as encoder or decoder and releases it on both the normal and
// the error exit, so callers must not call lzma_end themselves.
std::vector<uint8_t> run_lzma_stream(lzma_stream& stream, const std::vector<uint8_t>& input) {
  // Only a first guess, but never zero even for empty input, so the doubling below always makes
  // room.
  std::vector<uint8_t> output(input.size() + input.size() / 2 + 4096);
  stream.next_in = input.data();
  stream.avail_in = input.size();
  for (;;) {
    if (stream.total_out == output.size()) output.resize(output.size() * 2);
    // Set again on each round because resize() may have moved the buffer; total_out is the offset
    // that survives the move.
    stream.next_out = output.data() + stream.total_out;
    stream.avail_out = output.size() - stream.total_out;
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) break;
    // Truncated input ends here as well: once liblzma can make no more progress it returns
    // LZMA_BUF_ERROR, so the loop cannot spin forever.
    if (ret != LZMA_OK) {
      lzma_end(&stream);
      throw std::runtime_error("liblzma failed with code " + std::to_string(ret));
    }
  }
  output.resize(stream.total_out);
  lzma_end(&stream);
  return output;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::vector<uint8_t> liblzma_encode(const std::vector<uint8_t>& input, Settings settings,
                                    uint32_t dictionary_size) {
  lzma_options_lzma options;
  // Returns true on failure. The preset fills in the match finder and the other fields that are
  // not overwritten below.
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("no liblzma preset 6");
  options.dict_size = dictionary_size;
  options.lc = settings.lc;
  options.lp = settings.lp;
  options.pb = settings.pb;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) throw std::runtime_error("liblzma refused the settings");
  return run_lzma_stream(stream, input);
}

std::vector<uint8_t> liblzma_decode(const std::vector<uint8_t>& file) {
  lzma_stream stream = LZMA_STREAM_INIT;
  // UINT64_MAX means no memory limit, so a large dictionary size in the header is not refused on
  // that account.
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) throw std::runtime_error("liblzma decoder");
  return run_lzma_stream(stream, file);
}

std::vector<uint8_t> lzma_alone_encode(const std::vector<uint8_t>& input, Settings settings,
                                       uint32_t dictionary_log, bool end_marker) {
  // mkdtemp writes the unique name over the X's, so this must be a writable array. Each call gets
  // its own folder, and parallel tests do not collide.
  char folder_template[] = "/tmp/decoder-test.XXXXXX";
  if (!mkdtemp(folder_template)) throw std::runtime_error("mkdtemp");
  const std::filesystem::path folder = folder_template;
  write_file(folder / "in", input);
  const std::string command = "lzma_alone e '" + (folder / "in").string() + "' '" + (folder / "out").string() +
                              "' -lc" + std::to_string(settings.lc) + " -lp" + std::to_string(settings.lp) +
                              " -pb" + std::to_string(settings.pb) + " -d" + std::to_string(dictionary_log) +
                              (end_marker ? " -eos" : "") + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::vector<uint8_t> output;
  if (status == 0) output = read_file((folder / "out").string());
  // The output is read before the folder goes, and the status is reported only after, so a failed
  // command leaves no folder behind.
  std::filesystem::remove_all(folder);
  if (status != 0) throw std::runtime_error("lzma_alone failed: " + command);
  return output;
}

void set_header_size(std::vector<uint8_t>& file, uint64_t size) {
  // Little-endian, after the properties byte and the 4-byte dictionary size: 5000 is stored as 88
  // 13 and six zero bytes. at() throws if the file is too short.
  for (int i = 0; i < 8; ++i) file.at(5 + i) = static_cast<uint8_t>(size >> (8 * i));
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"kernel ", "loader ", "boot ", "cache ", "line ", "the ", "a ",
                                       "stream ", "range ", "match\n", "0x80060000 ", "mips "};
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes;
  // No piece below is longer than 400 bytes and each starts below `size`, so the vector never
  // reallocates while it grows.
  bytes.reserve(size + 600);
  while (bytes.size() < size) {
    const uint32_t pick = generator() % 16;
    if (pick < 9) {
      const char* word = kWords[generator() % std::size(kWords)];
      while (*word) bytes.push_back(static_cast<uint8_t>(*word++));
    } else if (pick < 12 && bytes.size() > 64) {
      // An earlier phrase again, near or far.
      const size_t length = 2 + generator() % 300;
      // The source may run into bytes this loop is adding: with 100 bytes and from = 98, the last
      // two repeat over and over. Each push keeps from + i inside the vector.
      const size_t from = generator() % (bytes.size() - 1);
      for (size_t i = 0; i < length; ++i) bytes.push_back(bytes[from + i]);
    } else if (pick < 14) {
      // Picks 9 to 11 also land here while there are 64 bytes or fewer to copy from.
      bytes.insert(bytes.end(), 1 + generator() % 400, static_cast<uint8_t>(generator()));
    } else {
      for (uint32_t i = generator() % 64; i != 0; --i) bytes.push_back(static_cast<uint8_t>(generator()));
    }
  }
  // The last piece may overshoot; cut it to the exact size.
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> repeated_byte(size_t size, uint8_t byte) { return std::vector<uint8_t>(size, byte); }

}  // namespace decoder_test
