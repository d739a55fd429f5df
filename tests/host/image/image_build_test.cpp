// Builds boot images with image/build-image and checks the container field by
// field, the loader image inside it, the build's refusals and odd paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "image_test_support.h"
#include "layout.h"
#include "test_images.h"

namespace fs = std::filesystem;
using image_tests::Bytes;
using image_tests::stream_with;
using test_images::read_file;
using test_images::write_file;

namespace {

// Reads big-endian, the byte order of the container. at() throws on a file that is too short, so a
// truncated image fails the test instead of reading past the buffer.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
uint32_t be16(const Bytes& b, size_t at) { return uint32_t{b.at(at)} << 8 | b.at(at + 1); }
// Rounds up by division, so a value already aligned stays: 0x1005 to 4 gives 0x1008, and 0x1008
// stays 0x1008. The alignment must not be 0.
uint32_t align_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

class ImageBuild : public ::testing::Test {
 protected:
  // The tool runs inside the temporary folder, so relative paths given by a test resolve there.
  test_images::Run build(const std::string& kind, const fs::path& input, const fs::path& out) {
    return test_images::run_build_image({kind, input.string(), "--out", out.string()}, dir_);
  }

  test_images::TempDir temp_{"image-build-test"};
  // Initialised from temp_, which therefore has to be declared first.
  const fs::path& dir_ = temp_.path();
};

// Symbol values by name; `objects` collects the data objects (the strings).
std::map<std::string, uint32_t> elf_symbols(const Bytes& elf, std::vector<uint32_t>* objects = nullptr) {
  constexpr uint8_t kObject = 1;
  std::map<std::string, uint32_t> symbols;
  // ELF32 header fields: the section header table's offset at 32 and its entry count at 48. Each
  // entry takes 40 bytes.
  const uint32_t shoff = be32(elf, 32), shnum = be16(elf, 48);
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t sh = shoff + 40 * i;
    if (be32(elf, sh + 4) != 2) continue;  // SHT_SYMTAB
    // The symbol table's link field is the index of the section with its names, so the string
    // table is found through it and not by section name.
    const uint32_t offset = be32(elf, sh + 16), size = be32(elf, sh + 20), link = be32(elf, sh + 24);
    const uint32_t strtab = be32(elf, shoff + 40 * link + 16);
    for (uint32_t at = offset; at < offset + size; at += 16) {
      // A symbol is 16 bytes: the name's offset at 0, the value at 4, the type in the low half of
      // byte 12. Symbols that share a name overwrite each other in the map, which is why data
      // objects also go into a separate list that keeps them all.
      symbols[reinterpret_cast<const char*>(&elf[strtab + be32(elf, at)])] = be32(elf, at + 4);
      if (objects && (elf.at(at + 12) & 0xF) == kObject) objects->push_back(be32(elf, at + 4));
    }
  }
  return symbols;
}

// ---- the container ----

void expect_zero(const Bytes& b, size_t from, size_t to, const char* what) {
  // The range excludes `to`, so an empty fill passes. ASSERT leaves this helper at the first wrong
  // byte, which avoids a failure for each byte of a long fill, but the caller carries on.
  for (size_t i = from; i < to; ++i) ASSERT_EQ(b.at(i), 0) << what << " at file offset " << i;
}

// The loader image's length fixes every offset after the segment. For a length of 0x2345, symtab
// is 0x3345 rounded up to 0x3348, strtab is 0x33A8, shstrtab 0x33F9, and the section headers start
// at 0x341A rounded up to 0x341C. The 96 bytes between symtab and strtab are six symbols of 16
// bytes.
void expect_container(const Bytes& elf, const Bytes& loader_bin) {
  const uint32_t length = static_cast<uint32_t>(loader_bin.size());
  const uint32_t symtab = align_up(0x1000 + length, 4);
  const uint32_t strtab = symtab + 96, shstrtab = strtab + 81, shoff = align_up(shstrtab + 33, 4);

  // After the magic number: 32-bit class, big-endian data, ELF version 1.
  const Bytes ident = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(elf.begin(), elf.begin() + 16), ident);
  // Pairs of file offset and value: an executable for MIPS, a 52-byte header, one program header
  // of 32 bytes, and five section headers of 40 bytes, of which number 4 holds the section names.
  const std::vector<std::pair<size_t, uint32_t>> header16 = {
      {16, 2}, {18, 8}, {40, 52}, {42, 32}, {44, 1}, {46, 40}, {48, 5}, {50, 4}};
  for (auto [at, value] : header16) EXPECT_EQ(be16(elf, at), value) << "ELF header offset " << at;
  const std::vector<std::pair<size_t, uint32_t>> header32 = {
      {20, 1}, {24, 0x80060000}, {28, 52}, {32, shoff}, {36, 0}};
  for (auto [at, value] : header32) EXPECT_EQ(be32(elf, at), value) << "ELF header offset " << at;

  // One loadable segment, readable and executable (flags 5). Its file and memory sizes are equal,
  // so a loader has nothing to zero after it. Offset 0x1000 and address 0x80060000 agree modulo
  // the 0x1000 alignment, as ELF requires.
  const std::vector<uint32_t> program_header = {1, 0x1000, 0x80060000, 0x80060000, length, length, 5, 0x1000};
  for (size_t i = 0; i < program_header.size(); ++i)
    EXPECT_EQ(be32(elf, 52 + 4 * i), program_header[i]) << "program header word " << i;

  // 0x54 is 52 + 32, the end of the ELF header and its one program header.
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

  // The length is passed because the text starts with a NUL, where the constructor would otherwise
  // stop. The names start at 1, 9, 17 and 27, the values in the first column of the section table
  // above.
  const std::string shstr("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
  EXPECT_EQ(std::string(elf.begin() + shstrtab, elf.begin() + shstrtab + 33), shstr);
  // The names start at 1, 9, 33 and 58, which are the name fields of the four global symbols
  // below.
  const std::string str("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81);
  EXPECT_EQ(std::string(elf.begin() + strtab, elf.begin() + strtab + 81), str);
  expect_zero(elf, shstrtab + 33, shoff, "fill before the section headers");

  // name, value, size, info (binding << 4 | type), other, section index
  constexpr uint32_t kGlobal = 1 << 4, kSection = 3, kAbsolute = 0xFFF1;
  // The two local symbols come first; the symbol table's info field of 2 is the index of the first
  // global one. The size symbol is absolute because its value is a length and not an address in
  // the segment.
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
    // The info and other fields are single bytes and the section index is two, so they are widened
    // to compare as one row.
    const std::vector<uint32_t> actual = {be32(elf, at), be32(elf, at + 4), be32(elf, at + 8),
                                          elf.at(at + 12), elf.at(at + 13), be16(elf, at + 14)};
    EXPECT_EQ(actual, symbols[i]) << "symbol " << i;
  }
  // Five section headers of 40 bytes end the file, with nothing after them.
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
  // The stream is the last thing in the loader image, so its end is also the image's end in
  // memory.
  EXPECT_EQ(stream_end, link + loader_bin.size());
  EXPECT_EQ(stream_end - stream_start, stream.size());
  // Subtracting the link address turns the symbol's address into an offset in loader.bin.
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), loader_bin.begin() + (stream_start - link)));
  const uint32_t globals = symbols.at("GlobalsBlock");
  // The globals lie outside loader.bin, at the next 32-byte boundary, so their address depends on
  // the stream's length.
  EXPECT_EQ(globals, align_up(stream_end, 32));
  EXPECT_EQ(symbols.at("StackTop"), globals + 32 + 8192);
  // With an empty list the loop below would check nothing and pass.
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
  // The last argument is the number of bytes after the stream header, and the first becomes the
  // properties byte. The content isn't decoded here; the test needs just its length and its bytes.
  write_file(probe, stream_with(0x6D, 1000, 0, 64));
  ASSERT_EQ(build("--kernel-lzma", probe, dir_ / "probe" / "boot.elf").status, 0);
  const uint32_t stream_start = elf_symbols(read_file(dir_ / "probe" / "loader.elf")).at("StreamStart");

  // Goes at least 4096 bytes past the start, up to a 32-byte boundary, then on by the case's
  // remainder. With a start of 0x80062344 the boundary is 0x80063360, and the remainder 29 gives
  // 0x8006337D. The header is subtracted on the next line because it is part of the stream's span.
  const uint32_t wanted_end = align_up(stream_start + 4096, 32) + GetParam().end_modulo_32;
  const Bytes stream = stream_with(0x6D, 1000, 0, wanted_end - stream_start - layout::StreamHeaderSize);
  write_file(stream_path, stream);
  const fs::path out = dir_ / "image" / "boot.elf";
  const test_images::Run result = build("--kernel-lzma", stream_path, out);
  ASSERT_EQ(result.status, 0) << result.output;

  const Bytes loader_bin = read_file(dir_ / "image" / "loader.bin");
  std::vector<uint32_t> strings;
  const auto symbols = elf_symbols(read_file(dir_ / "image" / "loader.elf"), &strings);
  // The calculation assumes that StreamStart doesn't move with the stream's length. If it did, the
  // case would test another boundary than its name says, so this stops the test first.
  ASSERT_EQ(symbols.at("StreamEnd") % 32, GetParam().end_modulo_32);
  expect_container(read_file(out), loader_bin);
  expect_loader_layout(loader_bin, symbols, strings, stream);
}

// The globals then start 0, 31 and 3 bytes after the stream's end, which covers no gap, the widest
// gap and a narrow one.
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
  // The LZMA properties byte is lc + 9 * (lp + 5 * pb), here 109 or 0x6D, the same value the
  // layout test gives its streams.
  EXPECT_EQ(loader_bin.at(at), 1 + 9 * (2 + 5 * 2));  // lc 1, lp 2, pb 2
  // The dictionary size is little-endian at offsets 1 to 4, so this is its third byte: 0x80 << 16
  // is 8 MiB.
  EXPECT_EQ(loader_bin.at(at + 3), 0x80);             // 8 MiB dictionary
  uint64_t size = 0;
  // The size is eight little-endian bytes from offset 5, read from the top one down. A stream of
  // undeclared size would have all ones here and would need an end marker.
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

// Without these overloads GoogleTest prints a parameter as raw bytes, with pointers that change
// from run to run.
void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }
void PrintTo(const LengthCase& length, std::ostream* os) { *os << length.name; }

class ImageBuildRefuses : public ImageBuild, public ::testing::WithParamInterface<Refusal> {};

// One build's outputs; the last two are written beside the image under these fixed names.
const char* const kOutputs[] = {"boot.elf", "loader.elf", "loader.bin"};

TEST_P(ImageBuildRefuses, StopsWithAMessageAndLeavesNoOutput) {
  const fs::path input = dir_ / "input";
  if (GetParam().make_input) GetParam().make_input(input);
  // Once beside an earlier build's outputs, which must go as well, and once
  // into folders that must not be left behind.
  fs::create_directory(dir_ / "old");
  for (const char* name : kOutputs) write_file(dir_ / "old" / name, {1, 2, 3});
  // Taken once the input exists and before a build runs. The old outputs are removed from it
  // because a refused build must delete them, while the input and the `old` folder have to stay.
  image_tests::Tree expected = image_tests::tree_of(dir_);
  for (const char* name : kOutputs) expected.erase(std::string("old/") + name);

  for (const fs::path& out : {dir_ / "old" / "boot.elf", dir_ / "new" / "folder" / "boot.elf"}) {
    SCOPED_TRACE(out);
    const test_images::Run result = build(GetParam().kind, input, out);
    // A refused input exits with 1; the command-line errors further down exit with 2.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(input.string()), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
  }
  // Comparing the whole tree after both runs also catches leftover temporary files and a `new`
  // folder that was created too early.
  EXPECT_EQ(image_tests::tree_of(dir_), expected);
}

// Growing the file by resizing fills it with zeros, so a size of many megabytes needs no buffer in
// memory.
void sparse_file(const fs::path& path, const Bytes& head, uint64_t size) {
  write_file(path, head);
  fs::resize_file(path, size);
}

// The messages below spell this limit out: 0x81800000 - 0x80060000 is 0x17A0000, or 24,772,608
// bytes.
const uint32_t kMax = layout::MaxUnpackedSize;

// Several inputs sit just outside a limit: a kernel one byte too large, a header one byte short,
// and properties 225, where the highest valid byte is 8 + 9 * (4 + 5 * 4) = 224. The FIFO and the
// device must be refused by their type, since reading them would block or not end. In the last
// case the stream is 64 bytes below the limit and its declared size is fine, but the loader's code
// in front of it pushes the image over.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ImageBuildRefuses,
    ::testing::Values(
        Refusal{"MissingKernel", "--kernel", {}, "no such kernel file"},
        Refusal{"MissingStream", "--kernel-lzma", {}, "no such stream file"},
        Refusal{"KernelIsADirectory", "--kernel", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
        Refusal{"StreamIsAFifo", "--kernel-lzma", [](const fs::path& p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
        Refusal{"KernelIsADevice", "--kernel", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                "not a regular file"},
        Refusal{"EmptyKernel", "--kernel", [](const fs::path& p) { write_file(p, {}); }, "1 to 24,772,608 bytes"},
        Refusal{"KernelTooLargeForTheMemoryMap", "--kernel",
                [](const fs::path& p) { sparse_file(p, {1}, kMax + 1ull); },
                "the kernel, unpacked at 0x80060000, must end at or below the loader at 0x81800000: "
                "at most 24,772,608 bytes"},
        Refusal{"StreamShorterThanItsHeader", "--kernel-lzma",
                [](const fs::path& p) {
                  Bytes cut = stream_with(0x5D, 13, 0, 0);
                  // The header is 13 bytes, so 12 is the longest file that is still too short.
                  cut.resize(12);
                  write_file(p, cut);
                },
                "shorter than the 13-byte stream header"},
        Refusal{"Properties225", "--kernel-lzma", [](const fs::path& p) { write_file(p, stream_with(225, 13, 0, 20)); }, "not below 225"},
        Refusal{"Properties255", "--kernel-lzma", [](const fs::path& p) { write_file(p, stream_with(255, 13, 0, 20)); }, "not below 225"},
        Refusal{"UnpackedSizeZero", "--kernel-lzma", [](const fs::path& p) { write_file(p, stream_with(0x5D, 0, 0, 20)); },
                "unpacked size of 0"},
        Refusal{"UnpackedSizeUnknown", "--kernel-lzma",
                [](const fs::path& p) { write_file(p, stream_with(0x5D, 0xFFFFFFFF, 0xFFFFFFFF, 20)); },
                "declares no unpacked size"},
        Refusal{"UnpackedSizeOneAboveTheLoader", "--kernel-lzma",
                [](const fs::path& p) { write_file(p, stream_with(0x5D, kMax + 1, 0, 20)); },
                "declares 24,772,609 bytes unpacked; the kernel, unpacked at 0x80060000, must end at or below the "
                "loader at 0x81800000: at most 24,772,608 bytes"},
        Refusal{"LoaderImageTooLargeWhenLoaded", "--kernel-lzma",
                [](const fs::path& p) { sparse_file(p, stream_with(0x5D, 1000, 0, 0), kMax - 64); },
                "the loader image, loaded at 0x80060000, would end above 0x81800000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageBuild, AcceptsTheLargestUnpackedSize) {
  write_file(dir_ / "s.lzma", stream_with(0x5D, kMax, 1, 20));
  const test_images::Run result = build("--kernel-lzma", dir_ / "s.lzma", dir_ / "boot.elf");
  EXPECT_EQ(result.status, 0) << result.output;
}

// An interrupt (here as a terminal's, to the whole process group) while the
// kernel is being compressed. Whenever it comes, the folder holds one build's
// three outputs, the earlier one's or the new one's, and nothing else.
TEST_F(ImageBuild, AnInterruptedBuildLeavesOneWholeSet) {
  Bytes kernel(4 << 20);
  uint32_t x = 1;
  // Bytes from a pseudo-random generator hardly compress, so the compressor stays busy with the 4
  // MiB. The top byte is used because the low bits of such a generator repeat quickly.
  for (uint8_t& byte : kernel) byte = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 24);
  write_file(dir_ / "kernel.bin", kernel);
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  // Known contents mark the earlier build's set, so the end of the test can tell it from a new
  // one.
  for (const char* name : kOutputs) write_file(out / name, {1, 2, 3});

  // The command line is put together here because the test needs the process id while the build
  // still runs.
  const std::string target = LOADER_BUILD_DIR "/target/";
  const std::vector<std::string> argv = {REPO_DIR "/image/build-image", "--kernel", (dir_ / "kernel.bin").string(),
                                         "--out", (out / "boot.elf").string(), "--objects", target + "loader.a",
                                         "--loader-script", target + "loader.ld", "--container-script",
                                         target + "container.ld"};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Parent and child both set the group: whichever runs first, it exists before the signal is
    // sent to it. Without a group of its own the build would share the test's.
    setpgid(0, 0);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execv needs a null pointer after the last argument. The pointers refer to the strings in
    // argv, which outlives the call.
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached when execv fails. _exit skips the exit handlers and buffers inherited from the test,
    // which would otherwise run or be written twice.
    _exit(127);
  }
  setpgid(pid, pid);
  // Looks for an entry whose name starts with .build-image., the sign that the build has begun its
  // work in the output folder.
  const auto working = [&] {
    for (const fs::directory_entry& entry : fs::directory_iterator(out))
      if (entry.path().filename().string().rfind(".build-image.", 0) == 0) return true;
    return false;
  };
  // Waits up to 2000 * 5 ms, about 10 seconds. If the entry isn't seen, the signal goes out
  // anyway, since the checks below hold for whatever moment it arrives.
  for (int i = 0; i < 2000 && !working(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A negative id addresses the whole group, so programs started by the build get the signal too.
  kill(-pid, SIGTERM);
  int status = 0;
  // The folder is examined after the build has ended, when its cleanup is done. The exit status is
  // left unchecked because the build may have finished before the signal came.
  waitpid(pid, &status, 0);

  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  // Directory iteration has no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"boot.elf", "loader.bin", "loader.elf"}));
  const Bytes earlier = {1, 2, 3};
  // boot.elf decides which set is expected, and the other two files must then agree with it.
  const bool old_set = read_file(out / "boot.elf") == earlier;
  for (const char* name : {"loader.elf", "loader.bin"})
    EXPECT_EQ(read_file(out / name) == earlier, old_set) << name << " is from another build than boot.elf";
}

// ---- outputs that would destroy an input or land elsewhere than named ----

// Paths relative to the test's folder, where the build runs.
struct OutputRefusal {
  const char* name;
  // Created in this order and one level at a time, so a parent has to come before its child.
  std::vector<std::string> folders;  // made first
  std::vector<std::string> earlier;  // an earlier build's outputs
  std::string input;                 // a stream
  std::string out;
  std::vector<std::string> removed;  // the earlier outputs that the refusal takes away
  const char* message;
};
void PrintTo(const OutputRefusal& refusal, std::ostream* os) { *os << refusal.name; }

class ImageBuildRefusesOutput : public ImageBuild, public ::testing::WithParamInterface<OutputRefusal> {};

TEST_P(ImageBuildRefusesOutput, BeforeWritingAnything) {
  const OutputRefusal& c = GetParam();
  for (const std::string& folder : c.folders) fs::create_directory(dir_ / folder);
  for (const std::string& file : c.earlier) write_file(dir_ / file, {9, 9});
  write_file(dir_ / c.input, stream_with(0x5D, 1000, 0, 100));
  image_tests::Tree expected = image_tests::tree_of(dir_);
  // Erasing must find the name, so a case that lists a file it didn't create fails here instead of
  // passing unnoticed.
  for (const std::string& name : c.removed) ASSERT_EQ(expected.erase(name), 1u) << name;

  // The paths stay relative, so the messages can be compared with the short names in the cases.
  const test_images::Run result = build("--kernel-lzma", c.input, c.out);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  // This also shows that the input is still there with its contents, which matters most where an
  // output would have replaced it.
  EXPECT_EQ(image_tests::tree_of(dir_), expected) << result.output;
}

// An output can hit the input directly, through another spelling of its path, or through a file
// written beside the image: with loader.bin as input and boot.elf as output, the image has its own
// name but the loader would overwrite the stream. The spelled-otherwise case needs the folder
// `sub`, or sub/.. would not resolve. In the first case images/boot.elf stays, because the named
// output is the folder itself and not that file.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ImageBuildRefusesOutput,
    ::testing::Values(
        OutputRefusal{"OutIsAFolder", {"images"}, {"images/boot.elf"}, "k.lzma", "images", {}, "images: is a folder"},
        OutputRefusal{"OutEndsInASlash", {}, {}, "k.lzma", "new/", {}, "new/: ends in '/'"},
        OutputRefusal{"OutIsTheInput", {}, {"loader.elf", "loader.bin"}, "k.lzma", "k.lzma",
                      {"loader.elf", "loader.bin"}, "k.lzma: is the input"},
        OutputRefusal{"OutIsTheInputSpelledOtherwise", {"sub"}, {}, "k.lzma", "sub/.././k.lzma", {}, "is the input"},
        OutputRefusal{"LoaderBinIsTheInput", {}, {"boot.elf", "loader.elf"}, "loader.bin", "boot.elf",
                      {"boot.elf", "loader.elf"}, "loader.bin: is the input"},
        OutputRefusal{"LoaderElfIsTheInput", {}, {}, "loader.elf", "boot.elf", {}, "loader.elf: is the input"},
        OutputRefusal{"OutIsNamedLikeASideOutput", {}, {}, "k.lzma", "loader.bin", {},
                      "writes loader.elf and loader.bin beside the image"},
        OutputRefusal{"SideOutputIsAFolder", {"loader.elf"}, {"boot.elf"}, "k.lzma", "boot.elf", {"boot.elf"},
                      "loader.elf: is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the command line ----

struct UsageError {
  const char* name;
  std::vector<std::string> args;  // after the loader's objects and link scripts
  const char* message;
};
void PrintTo(const UsageError& usage, std::ostream* os) { *os << usage.name; }

class ImageBuildUsage : public ImageBuild, public ::testing::WithParamInterface<UsageError> {};

TEST_P(ImageBuildUsage, PrintsTheUsageAndWritesNothing) {
  // The stream is a good one, so a refusal can come only from the command line.
  write_file(dir_ / "k.lzma", stream_with(0x5D, 1000, 0, 100));
  const image_tests::Tree before = image_tests::tree_of(dir_);
  // Calls the runner directly because build() would add a kind, an input and --out, which these
  // cases leave out, repeat or misspell.
  const test_images::Run result = test_images::run_build_image(GetParam().args, dir_);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
  // The leading newline requires the usage to start on a line of its own, after the specific
  // message.
  EXPECT_NE(result.output.find("\nusage: build-image (--kernel RAW | --kernel-lzma STREAM) --out IMAGE"), std::string::npos)
      << result.output;
  EXPECT_EQ(image_tests::tree_of(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ImageBuildUsage,
    ::testing::Values(UsageError{"OptionWithoutItsValue", {"--kernel-lzma", "k.lzma", "--out"}, "--out needs a value"},
                      UsageError{"UnknownOption", {"--kernal", "k.lzma", "--out", "o.elf"}, "unknown option '--kernal'"},
                      UsageError{"StrayArgument", {"k.lzma", "--out", "o.elf"}, "unexpected argument 'k.lzma'"},
                      UsageError{"OptionGivenTwice", {"--kernel-lzma", "k.lzma", "--kernel-lzma", "k.lzma", "--out", "o.elf"},
                                 "--kernel-lzma given twice"},
                      UsageError{"KernelAndStream", {"--kernel", "k.lzma", "--kernel-lzma", "k.lzma", "--out", "o.elf"},
                                 "not both"},
                      UsageError{"NoKernel", {"--out", "o.elf"}, "no kernel named"},
                      UsageError{"NoOutput", {"--kernel-lzma", "k.lzma"}, "no output named"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageBuild, HelpPrintsTheUsageAndSucceeds) {
  const test_images::Run result = test_images::run_program({REPO_DIR "/image/build-image", "--help"});
  EXPECT_EQ(result.status, 0);
  // The usage must be the very start of the output, with no error message in front of it.
  EXPECT_EQ(result.output.rfind("usage: build-image ", 0), 0u) << result.output;
}

TEST_F(ImageBuild, OptionsTakeTheirValueAfterAnEqualsSignToo) {
  write_file(dir_ / "k.lzma", stream_with(0x5D, 1000, 0, 100));
  const test_images::Run result = test_images::run_build_image({"--kernel-lzma=k.lzma", "--out=o/boot.elf"}, dir_);
  EXPECT_EQ(result.status, 0) << result.output;
  // The folder `o` isn't created by the test, so the build has to make it.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "o" / "boot.elf"));
}

// ---- any path is data ----

class ImageBuildPaths : public ImageBuild, public ::testing::WithParamInterface<image_tests::OddPath> {};

// Both kinds of input run for each odd path, as a raw kernel and a finished stream are handed over
// by different options. The outputs are compared after both builds, so the second one must also
// leave the first one's results alone.
TEST_P(ImageBuildPaths, EmbedExactlyTheNamedFile) {
  const image_tests::OddPathFiles files = image_tests::lay_out(dir_, GetParam());
  const test_images::Run stream = build("--kernel-lzma", files.stream, files.stream_out);
  ASSERT_EQ(stream.status, 0) << stream.output;
  const test_images::Run raw = build("--kernel", files.raw, files.raw_out);
  ASSERT_EQ(raw.status, 0) << raw.output;
  image_tests::expect_built_from(dir_, GetParam(), files);
}

INSTANTIATE_TEST_SUITE_P(Odd, ImageBuildPaths, ::testing::ValuesIn(image_tests::odd_paths()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
