// Shared by the image build's tests: small streams, a snapshot of a folder
// tree, and the odd paths that must reach the build as data.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_images.h"

namespace image_tests {

using test_images::Bytes;

// A classic .lzma header followed by `data_bytes` bytes. The image build only
// reads the header, so the data need not decode.
Bytes stream_with(uint8_t properties, uint32_t size_low, uint32_t size_high, size_t data_bytes);

// Every entry under `root` by relative path: a file's size and a hash of its
// bytes, a folder, a link's target or another kind, so that two snapshots
// differ when anything was added, removed or written.
using Tree = std::map<std::string, std::string>;
Tree tree_of(const std::filesystem::path& root);

// A path text and what a parser's quoting, escapes or expansion would make of
// it. The case's input sits at TEXT-in/TEXT.lzma (and TEXT.bin, raw), beside
// the same for each swallowed form, each with its own bytes.
struct OddPath {
  const char* name;
  std::string text;
  std::vector<std::string> swallowed;
  bool through_make;  // one of the few that make image is run on as well
};
void PrintTo(const OddPath& odd, std::ostream* os);

struct OddPathFiles {
  std::string stream;  // relative to the root, as a user would type it
  std::string raw;
  std::string stream_out;  // TEXT-out/boot-TEXT.elf
  std::string raw_out;     // TEXT-raw/boot-TEXT.elf
  Bytes stream_bytes;
  size_t raw_size;
};
OddPathFiles lay_out(const std::filesystem::path& root, const OddPath& odd);

// The image built from `files` carries exactly the named stream (or the named
// raw kernel's size), and no output went to a swallowed form's folder.
void expect_built_from(const std::filesystem::path& root, const OddPath& odd, const OddPathFiles& files);

const std::vector<OddPath>& odd_paths();

}  // namespace image_tests
