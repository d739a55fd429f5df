// Builds boot images with image/build-image and checks the container field by
// field, the loader image inside it, and the build's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "layout.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
uint32_t be16(const Bytes& b, size_t at) { return uint32_t{b.at(at)} << 8 | b.at(at + 1); }
uint32_t align_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A classic .lzma header followed by `data_bytes` bytes. The image build only
// reads the header, so the data need not decode.
Bytes stream_with(uint8_t properties, uint32_t size_low, uint32_t size_high, size_t data_bytes) {
  Bytes s = {properties, 0x00, 0x00, 0x80, 0x00};  // 8 MiB dictionary
  for (uint32_t word : {size_low, size_high})
    for (int shift = 0; shift < 32; shift += 8) s.push_back(static_cast<uint8_t>(word >> shift));
  for (size_t i = 0; i < data_bytes; ++i) s.push_back(static_cast<uint8_t>(i * 7 + 1));
  return s;
}

struct BuildResult {
  int status;
  std::string errors;
};

class ImageBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/image-build-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  BuildResult build(const std::string& kind, const fs::path& input, const fs::path& out) {
    const fs::path log = dir_ / "build.log";
    const std::string command = std::string(REPO_DIR) + "/image/build-image --objects '" TARGET_OBJECTS_DIR "' " +
                                kind + " '" + input.string() + "' --out '" + out.string() + "' 2>'" +
                                log.string() + "' >/dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream in(log);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
  }

  fs::path dir_;
};

// Symbol values by name; `objects` collects the data objects (the strings).
std::map<std::string, uint32_t> elf_symbols(const Bytes& elf, std::vector<uint32_t>* objects = nullptr) {
  constexpr uint8_t kObject = 1;
  std::map<std::string, uint32_t> symbols;
  const uint32_t shoff = be32(elf, 32), shnum = be16(elf, 48);
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t sh = shoff + 40 * i;
    if (be32(elf, sh + 4) != 2) continue;  // SHT_SYMTAB
    const uint32_t offset = be32(elf, sh + 16), size = be32(elf, sh + 20), link = be32(elf, sh + 24);
    const uint32_t strtab = be32(elf, shoff + 40 * link + 16);
    for (uint32_t at = offset; at < offset + size; at += 16) {
      symbols[reinterpret_cast<const char*>(&elf[strtab + be32(elf, at)])] = be32(elf, at + 4);
      if (objects && (elf.at(at + 12) & 0xF) == kObject) objects->push_back(be32(elf, at + 4));
    }
  }
  return symbols;
}

// ---- the container ----

void expect_zero(const Bytes& b, size_t from, size_t to, const char* what) {
  for (size_t i = from; i < to; ++i) ASSERT_EQ(b.at(i), 0) << what << " at file offset " << i;
}

void expect_container(const Bytes& elf, const Bytes& loader_bin) {
  const uint32_t length = static_cast<uint32_t>(loader_bin.size());
  const uint32_t symtab = align_up(0x1000 + length, 4);
  const uint32_t strtab = symtab + 96, shstrtab = strtab + 81, shoff = align_up(shstrtab + 33, 4);

  const Bytes ident = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(elf.begin(), elf.begin() + 16), ident);
  const std::vector<std::pair<size_t, uint32_t>> header16 = {
      {16, 2}, {18, 8}, {40, 52}, {42, 32}, {44, 1}, {46, 40}, {48, 5}, {50, 4}};
  for (auto [at, value] : header16) EXPECT_EQ(be16(elf, at), value) << "ELF header offset " << at;
  const std::vector<std::pair<size_t, uint32_t>> header32 = {
      {20, 1}, {24, 0x80060000}, {28, 52}, {32, shoff}, {36, 0}};
  for (auto [at, value] : header32) EXPECT_EQ(be32(elf, at), value) << "ELF header offset " << at;

  const std::vector<uint32_t> program_header = {1, 0x1000, 0x80060000, 0x80060000, length, length, 5, 0x1000};
  for (size_t i = 0; i < program_header.size(); ++i)
    EXPECT_EQ(be32(elf, 52 + 4 * i), program_header[i]) << "program header word " << i;

  expect_zero(elf, 0x54, 0x1000, "fill before the segment");
  EXPECT_TRUE(std::equal(loader_bin.begin(), loader_bin.end(), elf.begin() + 0x1000)) << "segment bytes";
  expect_zero(elf, 0x1000 + length, symtab, "fill after the loader image");

  // name, type, flags, address, offset, size, link, info, alignment, entry size
  const std::vector<std::vector<uint32_t>> sections = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, 0x80060000, 0x1000, length, 0, 0, 1, 0},
      {1, 2, 0, 0, symtab, 96, 3, 2, 4, 16},
      {9, 3, 0, 0, strtab, 81, 0, 0, 1, 0},
      {17, 3, 0, 0, shstrtab, 33, 0, 0, 1, 0},
  };
  for (size_t s = 0; s < sections.size(); ++s)
    for (size_t f = 0; f < 10; ++f)
      EXPECT_EQ(be32(elf, shoff + 40 * s + 4 * f), sections[s][f]) << "section " << s << " field " << f;

  const std::string shstr("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
  EXPECT_EQ(std::string(elf.begin() + shstrtab, elf.begin() + shstrtab + 33), shstr);
  const std::string str("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81);
  EXPECT_EQ(std::string(elf.begin() + strtab, elf.begin() + strtab + 81), str);
  expect_zero(elf, shstrtab + 33, shoff, "fill before the section headers");

  // name, value, size, info (binding << 4 | type), other, section index
  constexpr uint32_t kGlobal = 1 << 4, kSection = 3, kAbsolute = 0xFFF1;
  const std::vector<std::vector<uint32_t>> symbols = {
      {0, 0, 0, 0, 0, 0},
      {0, 0x80060000, 0, kSection, 0, 1},
      {1, 0x80060000, 0, kGlobal, 0, 1},
      {9, length, 0, kGlobal, 0, kAbsolute},
      {33, 0x80060000, 0, kGlobal, 0, 1},
      {58, 0x80060000 + length, 0, kGlobal, 0, 1},
  };
  for (size_t i = 0; i < symbols.size(); ++i) {
    const size_t at = symtab + 16 * i;
    const std::vector<uint32_t> actual = {be32(elf, at), be32(elf, at + 4), be32(elf, at + 8),
                                          elf.at(at + 12), elf.at(at + 13), be16(elf, at + 14)};
    EXPECT_EQ(actual, symbols[i]) << "symbol " << i;
  }
  EXPECT_EQ(elf.size(), shoff + 200u);
}

// The loader image inside: code from startup, 4-byte aligned strings, then the
// stream whole to the end; the globals, stack and table from the final placement.
void expect_loader_layout(const Bytes& loader_bin, const std::map<std::string, uint32_t>& symbols,
                          const std::vector<uint32_t>& strings, const Bytes& stream) {
  const uint32_t link = layout::LoaderLinkAddress;
  EXPECT_EQ(symbols.at("startup"), link);
  const uint32_t stream_start = symbols.at("StreamStart"), stream_end = symbols.at("StreamEnd");
  EXPECT_EQ(stream_start % 4, 0u);
  EXPECT_EQ(stream_end, link + loader_bin.size());
  EXPECT_EQ(stream_end - stream_start, stream.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), loader_bin.begin() + (stream_start - link)));
  const uint32_t globals = symbols.at("GlobalsBlock");
  EXPECT_EQ(globals, align_up(stream_end, 32));
  EXPECT_EQ(symbols.at("StackTop"), globals + 32 + 8192);
  EXPECT_FALSE(strings.empty());
  for (uint32_t string : strings) {
    EXPECT_EQ(string % 4, 0u) << std::hex << string;
    EXPECT_LT(string, stream_start) << std::hex << string;
  }
}

struct LengthCase {
  const char* name;
  uint32_t end_modulo_32;  // where StreamEnd falls against the globals' 32-byte boundary
};

class ContainerLayout : public ImageBuild, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ContainerLayout, MatchesTheBootImageFormatByteForByte) {
  // A first build tells where the stream starts; the second puts its end where the case wants it.
  const fs::path probe = dir_ / "probe.lzma", stream_path = dir_ / "stream.lzma";
  write_file(probe, stream_with(0x6D, 1000, 0, 64));
  ASSERT_EQ(build("--kernel-lzma", probe, dir_ / "probe" / "boot.elf").status, 0);
  const uint32_t stream_start = elf_symbols(read_file(dir_ / "probe" / "loader.elf")).at("StreamStart");

  const uint32_t wanted_end = align_up(stream_start + 4096, 32) + GetParam().end_modulo_32;
  const Bytes stream = stream_with(0x6D, 1000, 0, wanted_end - stream_start - layout::StreamHeaderSize);
  write_file(stream_path, stream);
  const fs::path out = dir_ / "image" / "boot.elf";
  const BuildResult result = build("--kernel-lzma", stream_path, out);
  ASSERT_EQ(result.status, 0) << result.errors;

  const Bytes loader_bin = read_file(dir_ / "image" / "loader.bin");
  std::vector<uint32_t> strings;
  const auto symbols = elf_symbols(read_file(dir_ / "image" / "loader.elf"), &strings);
  ASSERT_EQ(symbols.at("StreamEnd") % 32, GetParam().end_modulo_32);
  expect_container(read_file(out), loader_bin);
  expect_loader_layout(loader_bin, symbols, strings, stream);
}

INSTANTIATE_TEST_SUITE_P(StreamEnds, ContainerLayout,
                         ::testing::Values(LengthCase{"OnTheBoundary", 0}, LengthCase{"OnePastTheBoundary", 1},
                                           LengthCase{"ThreeBeforeTheBoundary", 29}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageBuild, RawKernelIsCompressedWithItsRealSizeAndNoEndMarker) {
  Bytes kernel(100000);
  for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<uint8_t>((i * i) >> 5);
  write_file(dir_ / "kernel.bin", kernel);
  ASSERT_EQ(build("--kernel", dir_ / "kernel.bin", dir_ / "boot.elf").status, 0);
  const Bytes loader_bin = read_file(dir_ / "loader.bin");
  const auto symbols = elf_symbols(read_file(dir_ / "loader.elf"));
  const size_t at = symbols.at("StreamStart") - layout::LoaderLinkAddress;
  EXPECT_EQ(loader_bin.at(at), 1 + 9 * (2 + 5 * 2));  // lc 1, lp 2, pb 2
  EXPECT_EQ(loader_bin.at(at + 3), 0x80);             // 8 MiB dictionary
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | loader_bin.at(at + 5 + i);
  EXPECT_EQ(size, kernel.size());
}

// ---- refusals: a clear message naming the file and the limit, and no output ----

struct Refusal {
  const char* name;
  const char* kind;
  std::function<void(const fs::path&)> make_input;  // empty: the input does not exist
  const char* message;                             // part of what the build must say
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }
void PrintTo(const LengthCase& length, std::ostream* os) { *os << length.name; }

class ImageBuildRefuses : public ImageBuild, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImageBuildRefuses, StopsWithAMessageAndLeavesNoOutput) {
  const fs::path input = dir_ / "input";
  if (GetParam().make_input) GetParam().make_input(input);
  const fs::path out = dir_ / "out" / "boot.elf";
  const BuildResult result = build(GetParam().kind, input, out);
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.errors.find(input.string()), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(GetParam().message), std::string::npos) << result.errors;
  for (const char* name : {"boot.elf", "loader.elf", "loader.bin"}) EXPECT_FALSE(fs::exists(dir_ / "out" / name)) << name;
  if (fs::exists(dir_ / "out")) {
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << "a half-written build was left behind";
  }
}

void sparse_file(const fs::path& path, const Bytes& head, uint64_t size) {
  write_file(path, head);
  fs::resize_file(path, size);
}

const uint32_t kMax = layout::MaxUnpackedSize;

INSTANTIATE_TEST_SUITE_P(
    Inputs, ImageBuildRefuses,
    ::testing::Values(
        Refusal{"MissingKernel", "--kernel", {}, "no such kernel file"},
        Refusal{"MissingStream", "--kernel-lzma", {}, "no such kernel file"},
        Refusal{"KernelIsADirectory", "--kernel", [](const fs::path& p) { fs::create_directory(p); }, "no such kernel file"},
        Refusal{"EmptyKernel", "--kernel", [](const fs::path& p) { write_file(p, {}); }, "1 to 24772608 bytes"},
        Refusal{"KernelTooLargeForTheMemoryMap", "--kernel",
                [](const fs::path& p) { sparse_file(p, {1}, kMax + 1ull); }, "the limit is 24772608 bytes"},
        Refusal{"StreamShorterThanItsHeader", "--kernel-lzma",
                [](const fs::path& p) {
                  Bytes cut = stream_with(0x5D, 13, 0, 0);
                  cut.resize(12);
                  write_file(p, cut);
                },
                "shorter than the 13-byte stream header"},
        Refusal{"Properties225", "--kernel-lzma", [](const fs::path& p) { write_file(p, stream_with(225, 13, 0, 20)); }, "not below 225"},
        Refusal{"Properties255", "--kernel-lzma", [](const fs::path& p) { write_file(p, stream_with(255, 13, 0, 20)); }, "not below 225"},
        Refusal{"UnpackedSizeZero", "--kernel-lzma", [](const fs::path& p) { write_file(p, stream_with(0x5D, 0, 0, 20)); }, "unpacked size 0"},
        Refusal{"UnpackedSizeUnknown", "--kernel-lzma",
                [](const fs::path& p) { write_file(p, stream_with(0x5D, 0xFFFFFFFF, 0xFFFFFFFF, 20)); }, "limit 1 is 24772608 bytes"},
        Refusal{"UnpackedSizeOneAboveTheLoader", "--kernel-lzma",
                [](const fs::path& p) { write_file(p, stream_with(0x5D, kMax + 1, 0, 20)); }, "limit 1 is 24772608 bytes"},
        Refusal{"LoaderImageTooLargeWhenLoaded", "--kernel-lzma",
                [](const fs::path& p) { sparse_file(p, stream_with(0x5D, 1000, 0, 0), kMax - 64); }, "limit 2 is 24772608 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageBuild, AcceptsTheLargestUnpackedSize) {
  write_file(dir_ / "s.lzma", stream_with(0x5D, kMax, 1, 20));
  const BuildResult result = build("--kernel-lzma", dir_ / "s.lzma", dir_ / "boot.elf");
  EXPECT_EQ(result.status, 0) << result.errors;
}

}  // namespace
