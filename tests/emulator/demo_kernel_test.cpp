// The demo kernel, unpacked and started by the real loader on the emulator,
// reports what the host computes from the kernel file; the file is laid out
// like a router's kernel image: the program, code, an initial RAM file system
// (newc cpio) and a flattened device tree at its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "console_text.h"
#include "demo_kernel.h"
#include "emulator.h"
#include "test_images.h"

namespace {

using test_images::Bytes;

constexpr std::array<uint32_t, 4> kArgs{0x00000001, 0x80F00000, 0xDEADBEEF, 0x0000FFFF};
constexpr size_t kFullSize = 22399685;

using console_text::on_the_wire;

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool all_zero(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Runs build-demo-kernel with `arguments` (quoted already) in `environment`;
// its exit status, with what it printed in `messages`.
int build_demo_kernel(const test_images::TempDir& dir, const std::string& arguments, std::string* messages,
                      const std::string& environment = "") {
  const std::string log = (dir.path() / "build.log").string();
  const std::string command = environment + " " REPO_DIR "/emulator/demo-kernel/build-demo-kernel " + arguments +
                              " >'" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  *messages = std::string(std::istreambuf_iterator<char>(in), {});
  return status;
}

Bytes built_kernel(const test_images::TempDir& dir, size_t size) {
  const std::string file = (dir.path() / "kernel.bin").string();
  std::string messages;
  EXPECT_EQ(build_demo_kernel(dir, "'" + file + "' " + std::to_string(size), &messages), 0) << messages;
  return test_images::read_file(file);
}

// ---- the initial RAM file system ----

struct NewcEntry {
  std::string name;
  uint32_t inode, mode, uid, gid, nlink, mtime, size;
  size_t data;  // offset of the file's bytes in the kernel
};

constexpr size_t kNewcHeader = 110;

bool newc_field(const Bytes& b, size_t at, uint32_t* value) {
  *value = 0;
  for (size_t i = 0; i < 8; ++i) {
    const int c = b[at + i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    *value = *value << 4 | uint32_t(digit);
  }
  return true;
}

// The entry whose header starts at `at`, if there is a well-formed one ending by `end`.
bool read_newc_entry(const Bytes& b, size_t at, size_t end, NewcEntry* e, size_t* next) {
  uint32_t f[13];
  if (at + kNewcHeader > end || std::string(b.begin() + at, b.begin() + at + 6) != "070701") return false;
  for (size_t i = 0; i < 13; ++i)
    if (!newc_field(b, at + 6 + 8 * i, &f[i])) return false;
  const uint32_t name_size = f[11];
  if (name_size == 0 || at + kNewcHeader + name_size > end || b[at + kNewcHeader + name_size - 1] != 0) return false;
  e->name.assign(b.begin() + at + kNewcHeader, b.begin() + at + kNewcHeader + name_size - 1);
  e->inode = f[0], e->mode = f[1], e->uid = f[2], e->gid = f[3], e->nlink = f[4], e->mtime = f[5], e->size = f[6];
  e->data = (at + kNewcHeader + name_size + 3) / 4 * 4;
  *next = (e->data + e->size + 3) / 4 * 4;
  return *next <= end;
}

struct Layout {
  size_t archive = 0;      // the archive's first byte
  size_t archive_end = 0;  // after its trailer
  size_t tree = 0;         // the device tree's first byte
  std::vector<NewcEntry> entries;
};

// Checks what every size of the demo kernel shares: the program first with
// the size in its size word, a well-formed archive on a 4-byte boundary,
// only zero bytes between it and the device tree, the tree on an 8-byte
// boundary with fewer than 8 zero bytes after it.
Layout expect_layout(const Bytes& kernel) {
  Layout layout;
  EXPECT_EQ(be32(kernel, 0) >> 16, 0x1000u) << "the image does not start with the program's branch";
  EXPECT_EQ(be32(kernel, emu::kDemoKernelSizeOffset), kernel.size());

  constexpr size_t kTreeHeader = 40, kTreeSearch = 1 << 16;
  for (size_t at = (kernel.size() - kTreeHeader) / 8 * 8; at > 0 && kernel.size() - at < kTreeSearch; at -= 8)
    if (be32(kernel, at) == 0xD00DFEEDu) {
      layout.tree = at;
      break;
    }
  if (layout.tree == 0) {
    ADD_FAILURE() << "no device tree on an 8-byte boundary";
    return layout;
  }
  const uint32_t total = be32(kernel, layout.tree + 4);
  EXPECT_EQ(be32(kernel, layout.tree + 20), 17u) << "device tree version";
  EXPECT_EQ(be32(kernel, layout.tree + 24), 16u) << "last compatible version";
  EXPECT_LE(layout.tree + total, kernel.size());
  EXPECT_LT(kernel.size() - (layout.tree + total), 8u);
  EXPECT_TRUE(all_zero(kernel, layout.tree + total, kernel.size()));

  NewcEntry first;
  size_t next = 0;
  for (size_t at = 0x1000; at < layout.tree; at += 4)
    if (read_newc_entry(kernel, at, layout.tree, &first, &next) && first.name == "lib") {
      layout.archive = at;
      break;
    }
  if (layout.archive == 0) {
    ADD_FAILURE() << "no archive starting with its lib directory";
    return layout;
  }
  std::set<std::string> directories;
  for (size_t at = layout.archive;;) {
    NewcEntry e;
    if (!read_newc_entry(kernel, at, layout.tree, &e, &next)) {
      ADD_FAILURE() << "a broken archive entry at " << at;
      return layout;
    }
    at = next;
    if (e.name == "TRAILER!!!") {
      layout.archive_end = at;
      break;
    }
    SCOPED_TRACE(e.name);
    if (!layout.entries.empty()) {
      EXPECT_LT(layout.entries.back().name, e.name) << "names out of order";
    }
    const size_t slash = e.name.rfind('/');
    if (slash != std::string::npos) {
      EXPECT_TRUE(directories.count(e.name.substr(0, slash))) << "no parent before it";
    }
    EXPECT_EQ(e.inode, layout.entries.size() + 1);
    EXPECT_EQ(e.uid, 0u);
    EXPECT_EQ(e.gid, 0u);
    EXPECT_EQ(e.mtime, 0u);
    EXPECT_TRUE(e.mode == 040755 || e.mode == 0100644 || e.mode == 0100755 || e.mode == 0120777) << std::oct << e.mode;
    EXPECT_EQ(e.nlink, e.mode == 040755 ? 2u : 1u);
    if (e.mode == 040755) directories.insert(e.name);
    layout.entries.push_back(e);
  }
  EXPECT_TRUE(all_zero(kernel, layout.archive_end, layout.tree)) << "something between the archive and the tree";
  return layout;
}

const NewcEntry* find_entry(const Layout& layout, const std::string& name) {
  for (const NewcEntry& e : layout.entries)
    if (e.name == name) return &e;
  return nullptr;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// ---- small kernels, booted ----

// Whole words, and one to three bytes past the last whole word.
class DemoKernelTest : public ::testing::TestWithParam<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Sizes, DemoKernelTest, ::testing::Values(20000u, 20001u, 20002u, 20003u));

TEST_P(DemoKernelTest, ReportsItsArgumentsSizeAndChecksum) {
  const test_images::TempDir dir("demo-kernel");
  const Bytes kernel = built_kernel(dir, GetParam());
  ASSERT_EQ(kernel.size(), GetParam());
  const test_images::Image image = test_images::build_from_kernel(dir.path(), kernel);

  emu::Emulator emulator;
  const emu::LoadedImage loaded = emulator.load_elf(image.boot_elf.string());
  emu::RunLimits limits;
  limits.stop_at_kernel_entry = false;
  limits.max_seconds = 30;
  const emu::RunResult r = emulator.boot(loaded.entry, kArgs, limits);

  EXPECT_EQ(r.reason, emu::StopReason::Halted) << r.fault;
  EXPECT_TRUE(r.kernel_entry);
  const std::string report = on_the_wire(emu::demo_kernel_report(kArgs, kernel.data(), kernel.size()));
  const std::string text = emulator.uart().text();
  ASSERT_GE(text.size(), report.size()) << text;
  EXPECT_EQ(text.substr(text.size() - report.size()), report);
}

// A small kernel holds every part too: the archive's first file is cut short
// where the room ends, and the trailer still closes the archive.
TEST_P(DemoKernelTest, HoldsEveryPartOfTheLayout) {
  const test_images::TempDir dir("demo-kernel");
  const Bytes kernel = built_kernel(dir, GetParam());
  ASSERT_EQ(kernel.size(), GetParam());
  const Layout layout = expect_layout(kernel);
  ASSERT_EQ(layout.entries.size(), 2u);
  EXPECT_EQ(layout.entries[1].name, "lib/ld.so.1");
  EXPECT_GT(layout.entries[1].size, 0u);
  EXPECT_EQ((layout.entries[1].data + layout.entries[1].size + 3) & ~size_t{3},
            layout.archive_end - 124) << "the cut file does not reach the trailer";
}

TEST(DemoKernelChecksum, CountsTheLastPartialWordWithZeroBytesAndTheOrderOfWords) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xFF};
  const emu::DemoChecksum c = emu::demo_kernel_checksum(bytes, sizeof bytes);
  EXPECT_EQ(c.sum, 0x01020304u + 0x10203040u + 0xFF000000u);
  EXPECT_EQ(c.fletcher, 0x01020304u + (0x01020304u + 0x10203040u) + c.sum);
  const uint8_t swapped[] = {0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03, 0x04, 0xFF};
  EXPECT_EQ(emu::demo_kernel_checksum(swapped, sizeof swapped).sum, c.sum);
  EXPECT_NE(emu::demo_kernel_checksum(swapped, sizeof swapped).fletcher, c.fletcher);
}

// ---- the full-size kernel that make builds ----

TEST(DemoKernelFile, HoldsCodeLibrariesTextCompressedDataAndTheTree) {
  const Bytes kernel = test_images::read_file(test_images::demo_kernel());
  ASSERT_EQ(kernel.size(), kFullSize);
  const Layout layout = expect_layout(kernel);
  ASSERT_FALSE(layout.entries.empty());

  const NewcEntry* libc = find_entry(layout, "lib/libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(libc->mode, 0100755u);
  const Bytes ident(kernel.begin() + libc->data, kernel.begin() + libc->data + 20);
  EXPECT_EQ(be32(ident, 0), 0x7F454C46u) << "not an ELF file";
  EXPECT_EQ(ident[4], 1) << "not 32-bit";
  EXPECT_EQ(ident[5], 2) << "not big-endian";
  EXPECT_EQ(ident[16] << 8 | ident[17], 3) << "not a shared object";
  EXPECT_EQ(ident[18] << 8 | ident[19], 8) << "not MIPS";

  size_t library = 0, gzip = 0, text = 0, links = 0;
  for (const NewcEntry& e : layout.entries) {
    if (e.mode == 0120777) {
      const std::string target(kernel.begin() + e.data, kernel.begin() + e.data + e.size);
      EXPECT_NE(find_entry(layout, e.name.substr(0, e.name.rfind('/') + 1) + target), nullptr) << e.name;
      ++links;
    } else if (e.mode == 0100755) {
      library += e.size;
    } else if (ends_with(e.name, ".gz")) {
      EXPECT_TRUE(e.size < 2 || (kernel[e.data] == 0x1F && kernel[e.data + 1] == 0x8B)) << e.name;
      gzip += e.size;
    } else if (e.mode == 0100644) {
      text += e.size;
    }
  }
  EXPECT_GT(links, 0u);
  // Each kind a real share of the image, none of them most of it.
  for (const size_t part : {layout.archive, library, text, gzip}) {
    EXPECT_GT(part, kernel.size() / 20);
    EXPECT_LT(part, kernel.size() / 2);
  }
  auto mb = [](size_t bytes) { return bytes / 1e6; };
  std::printf("demo kernel: program and code %.1f MB, libraries %.1f MB, text %.1f MB, gzip'd %.1f MB, tree %zu bytes\n",
              mb(layout.archive), mb(library), mb(text), mb(gzip), kernel.size() - layout.tree);
}

TEST(DemoKernelFile, IsBuiltAgainByteForByte) {
  const test_images::TempDir dir("demo-kernel");
  const std::string file = (dir.path() / "kernel.bin").string();
  std::string messages;
  // Another time zone and file mode mask change nothing.
  ASSERT_EQ(build_demo_kernel(dir, "'" + file + "'", &messages, "umask 077; TZ=Pacific/Chatham"), 0) << messages;
  EXPECT_TRUE(test_images::read_file(file) == test_images::read_file(test_images::demo_kernel()));
}

// ---- refusals ----

struct Refusal {
  const char* name;
  const char* arguments;  // after the output file, if there is one
  bool names_output;
  const char* message;
};
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class DemoKernelRefusal : public ::testing::TestWithParam<Refusal> {};
INSTANTIATE_TEST_SUITE_P(Cases, DemoKernelRefusal,
                         ::testing::Values(Refusal{"NoOutput", "", false, "no output named"},
                                           Refusal{"SizeNotANumber", "12x", true, "size '12x' is not a number"},
                                           Refusal{"SizeBelowTheProgram", "100", true,
                                                   "size 100 is below the program's own"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_P(DemoKernelRefusal, StopsWithAMessageAndLeavesNoOutput) {
  const test_images::TempDir dir("demo-kernel");
  const std::string file = (dir.path() / "out" / "kernel.bin").string();
  std::string messages;
  const Refusal& r = GetParam();
  const std::string arguments = r.names_output ? "'" + file + "' " + r.arguments : r.arguments;
  EXPECT_NE(build_demo_kernel(dir, arguments, &messages), 0);
  EXPECT_NE(messages.find(std::string("build-demo-kernel: ") + r.message), std::string::npos) << messages;
  EXPECT_FALSE(std::filesystem::exists(file));
  if (std::filesystem::exists(dir.path() / "out")) {
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
  }
}

}  // namespace
