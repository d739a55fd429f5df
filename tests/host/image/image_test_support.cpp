/*
 * Makes the inputs for the odd-path tests and checks what a build made of them. A test first calls
 * lay_out, which writes a stream and a raw file for each pairing of a path's forms and returns the
 * names, bytes and size of the wanted pair. The test then runs the build on those names and passes
 * the same record to expect_built_from, which reads the built images back. Because the files
 * differ in size, an image made from the wrong one shows. The folder snapshot stands apart and
 * serves tests that expect no change.
 */
#include "image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>

#include "emulator.h"
#include "layout.h"

namespace fs = std::filesystem;

namespace image_tests {

// The header takes 13 bytes: the properties, four for the dictionary and eight for the size, low
// word first. Each word goes out lowest byte first, so a size of 1000 (0x3E8) becomes E8 03 00 00.
Bytes stream_with(uint8_t properties, uint32_t size_low, uint32_t size_high, size_t data_bytes) {
  Bytes s = {properties, 0x00, 0x00, 0x80, 0x00};  // 8 MiB dictionary
  for (uint32_t word : {size_low, size_high})
    for (int shift = 0; shift < 32; shift += 8) s.push_back(static_cast<uint8_t>(word >> shift));
  // The cast wraps the value at 256: byte 36 is 253 and byte 37 is 4.
  for (size_t i = 0; i < data_bytes; ++i) s.push_back(static_cast<uint8_t>(i * 7 + 1));
  return s;
}

Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // Links must be tested first, because is_directory and is_regular_file follow them and would
    // record a link as its target.
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "folder";
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      // std::hash need only agree with itself within one run of a program, so a snapshot must not
      // be stored for a later run.
      tree[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string_view>{}(bytes));
    } else {
      tree[name] = "other";
    }
  }
  return tree;
}

// GoogleTest finds this by argument lookup and prints the case's name with it.
void PrintTo(const OddPath& odd, std::ostream* os) { *os << odd.name; }

namespace {

std::string stream_of(const std::string& folder, const std::string& file) { return folder + "-in/" + file + ".lzma"; }
std::string raw_of(const std::string& folder, const std::string& file) { return folder + "-in/" + file + ".bin"; }

}  // namespace

// With two swallowed forms there are nine pairs, numbered from 1. The wanted pair comes first
// because odd.text leads the list: its stream declares 1001 bytes and is 13 + 41 = 54 bytes long,
// and its raw file has 101 bytes.
OddPathFiles lay_out(const fs::path& root, const OddPath& odd) {
  std::vector<std::string> forms = {odd.text};
  forms.insert(forms.end(), odd.swallowed.begin(), odd.swallowed.end());
  OddPathFiles files{stream_of(odd.text, odd.text), raw_of(odd.text, odd.text),
                     odd.text + "-out/boot-" + odd.text + ".elf", odd.text + "-raw/boot-" + odd.text + ".elf", {}, 0};
  // Every form of the folder holds every form of the file, each different.
  uint32_t n = 0;
  for (const std::string& folder : forms) {
    // Only input folders are made here, since expect_built_from takes a swallowed form's output
    // folder as a failure. A folder left by an earlier case, such as k-in, is accepted.
    fs::create_directories(root / (folder + "-in"));
    for (const std::string& file : forms) {
      ++n;
      const Bytes stream = stream_with(0x5D, 1000 + n, 0, 40 + n);
      test_images::write_file(root / stream_of(folder, file), stream);
      test_images::write_file(root / raw_of(folder, file), Bytes(100 + n, static_cast<uint8_t>(n)));
      if (folder == odd.text && file == odd.text) {
        files.stream_bytes = stream;
        files.raw_size = 100 + n;
      }
    }
  }
  return files;
}

void expect_built_from(const fs::path& root, const OddPath& odd, const OddPathFiles& files) {
  const fs::path stream_dir = (root / files.stream_out).parent_path(), raw_dir = (root / files.raw_out).parent_path();
  ASSERT_TRUE(fs::is_regular_file(root / files.stream_out)) << files.stream_out;
  ASSERT_TRUE(fs::is_regular_file(root / files.raw_out)) << files.raw_out;

  // The stream is the loader image's last area, whole.
  const Bytes loader_bin = test_images::read_file(stream_dir / "loader.bin");
  const auto symbols = emu::read_elf_symbols((stream_dir / "loader.elf").string());
  const Bytes& stream = files.stream_bytes;
  EXPECT_EQ(symbols.at("StreamEnd") - symbols.at("StreamStart"), stream.size());
  // Without this check a short image would put the iterator below before the start of the buffer.
  ASSERT_GE(loader_bin.size(), stream.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), loader_bin.end() - static_cast<std::ptrdiff_t>(stream.size())))
      << "the image carries another stream than " << files.stream;

  // The raw kernel's stream declares the named file's size.
  const Bytes raw_loader_bin = test_images::read_file(raw_dir / "loader.bin");
  const auto raw_symbols = emu::read_elf_symbols((raw_dir / "loader.elf").string());
  // Subtracting the link address turns the symbol into an offset in loader.bin, and 5 skips the
  // properties byte and the dictionary word.
  const size_t at = raw_symbols.at("StreamStart") - layout::LoaderLinkAddress + 5;
  uint32_t unpacked = 0;
  // Runs from the highest byte down to undo the low-byte-first order: 65 00 00 00 gives 101.
  for (int i = 3; i >= 0; --i) unpacked = unpacked << 8 | raw_loader_bin.at(at + static_cast<size_t>(i));
  EXPECT_EQ(unpacked, files.raw_size) << "the image carries another kernel than " << files.raw;

  for (const std::string& other : odd.swallowed) {
    EXPECT_FALSE(fs::exists(root / (other + "-out"))) << other;
    EXPECT_FALSE(fs::exists(root / (other + "-raw"))) << other;
  }
}

const std::vector<OddPath>& odd_paths() {
  // The texts are C++ literals: "goo\\d" is goo\d, which loses its backslash to become good, while
  // "k\\n" holds a backslash and an n, unlike the real line break in its first swallowed form.
  static const std::vector<OddPath> cases = {
      {"Space", "my kernel", {"mykernel", "my"}, true},
      {"DoubleQuotes", "a\"b\"c", {"abc", "a"}, true},
      {"SingleQuote", "it's", {"its"}, true},
      {"Backslash", "goo\\d", {"good"}, true},
      {"BackslashN", "k\\n", {"k\n", "kn"}, false},
      {"LeadingDash", "-k", {"k"}, true},
      {"CommandSubstitution", "$(echo x)k", {"xk", "k"}, true},
      {"MakeShellFunction", "$(shell echo x)k", {"xk", "k"}, true},
      {"Backquotes", "`echo x`k", {"xk"}, false},
      {"Glob", "k*", {"kx"}, false},
      {"Semicolon", "k;x", {"k"}, false},
      {"Hash", "k#x", {"k"}, false},
      {"Newline", "line\nbreak", {"linebreak", "line"}, false},
      {"NonAscii", "ядро-é", {"-"}, true},
  };
  return cases;
}

}  // namespace image_tests
