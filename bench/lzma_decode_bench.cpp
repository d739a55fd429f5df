// Decodes one .lzma stream with the host build of lzma_decode and with
// liblzma's decoder, several runs each, and prints the median speeds in MB/s
// of output and their ratio.
//
//   lzma_decode_bench STREAM.lzma [RUNS]
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "board.h"
#include "lzma_decode.h"
#include "lzma_model.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "lzma_decode_bench: cannot read %s\n", path);
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the two decoders in turn, once untimed to warm caches and pages, then
// `runs` timed rounds: the machine is shared, and a change of load then
// touches both alike rather than one decoder's runs alone.
template <typename Ours, typename Theirs>
void time_in_turn(int runs, Ours ours, Theirs theirs, std::vector<double>& ours_s, std::vector<double>& theirs_s) {
  ours();
  theirs();
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    ours();
    ours_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    theirs();
    theirs_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lzma_decode_bench STREAM.lzma [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const std::vector<uint8_t> file = read_file(argv[1]);
  if (file.size() < layout::StreamHeaderSize) {
    std::fprintf(stderr, "lzma_decode_bench: %s is shorter than a .lzma header\n", argv[1]);
    return 2;
  }
  const uint32_t properties = file[0];
  const uint32_t lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= uint32_t{file[5 + i]} << (8 * i);

  // Touched once before timing, as the target's RAM is there already.
  std::vector<uint8_t> ours(size, 0), theirs(size, 0);
  std::vector<uint32_t> table(lzma::probability_cells(lc, lp));

  bool ours_ok = true;
  const auto ours_run = [&] {
    host::memory.kernel_output = ours.data();
    host::memory.probability_table = table.data();
    host::globals.InputCursor.next = file.data() + layout::StreamHeaderSize;
    host::globals.InputCursor.bytes_left = static_cast<uint32_t>(file.size() - layout::StreamHeaderSize);
    host::globals.DecoderSettings = {lc, lp, pb};
    ours_ok &= lzma_decode(size) == DecodeSuccess;
  };

  bool theirs_ok = true;
  const auto theirs_run = [&] {
    lzma_stream stream = LZMA_STREAM_INIT;
    theirs_ok &= lzma_alone_decoder(&stream, UINT64_MAX) == LZMA_OK;
    stream.next_in = file.data();
    stream.avail_in = file.size();
    stream.next_out = theirs.data();
    stream.avail_out = theirs.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    theirs_ok &= (ret == LZMA_STREAM_END || ret == LZMA_OK) && stream.total_out == size;
    lzma_end(&stream);
  };

  std::vector<double> ours_times, theirs_times;
  time_in_turn(runs, ours_run, theirs_run, ours_times, theirs_times);
  const double ours_s = median(ours_times);
  const double theirs_s = median(theirs_times);

  const double mb = size / 1e6;
  std::printf("lzma_decode: %u bytes unpacked (lc=%u lp=%u pb=%u), median of %d runs\n", size, lc, lp, pb, runs);
  std::printf("  ours (in place)   %8.1f MB/s  %7.1f ms%s\n", mb / ours_s, ours_s * 1e3, ours_ok ? "" : "  FAILED");
  std::printf("  liblzma %-9s %8.1f MB/s  %7.1f ms%s\n", lzma_version_string(), mb / theirs_s, theirs_s * 1e3,
              theirs_ok ? "" : "  FAILED");
  std::printf("  ratio             %8.2fx (goal: 1.4x or more)\n", theirs_s / ours_s);
  if (!ours_ok || !theirs_ok || ours != theirs) {
    std::printf("  outputs differ or a decoder failed\n");
    return 1;
  }
  return 0;
}
