// make image as the README shows it, run in a copy of the tree: paths reach
// the build as data, the names count only from the command line, and BUILD=
// compiles and links in its own folder alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "test_images.h"

namespace fs = std::filesystem;
using image_tests::stream_with;

namespace {

// GoogleTest makes a new fixture object for each test, so each one edits and builds in its own
// temporary copy and leaves the repository's files alone.
class MakeImage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* part : {"Makefile", "loader", "image", "scripts"})
      fs::copy(fs::path(REPO_DIR) / part, tree_ / part, fs::copy_options::recursive);
    // The stream declares 1000 bytes but carries 100. No k.bin is written, so tests that name it
    // do so without a file behind it.
    test_images::write_file(tree_ / "k.lzma", stream_with(0x5D, 1000, 0, 100));
  }

  // Whatever make this test runs under hands it nothing: no flags, no variables.
  test_images::Run make(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    // The order is fixed by env: its -u options come first, then NAME=value settings, then the
    // program to run. Names in `environment` thus reach make as environment variables, while those
    // in `args` are command-line variables.
    std::vector<std::string> argv = {"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {"make", "--no-print-directory"});
    argv.insert(argv.end(), args.begin(), args.end());
    return test_images::run_program(argv, tree_);
  }

  bool loader_bin_holds(const fs::path& folder, const std::string& text) {
    const test_images::Bytes bin = test_images::read_file(tree_ / folder / "loader.bin");
    return std::search(bin.begin(), bin.end(), text.begin(), text.end()) != bin.end();
  }

  // Must stay above tree_, which refers into it: members are initialised in the order they are
  // declared.
  test_images::TempDir temp_{"make-image-test"};
  const fs::path& tree_ = temp_.path();
};

// All the cases share one tree, so files from earlier ones are still there when a later one
// builds. Each case is built twice, as a stream and as a raw kernel, before both images are
// checked together.
TEST_F(MakeImage, HandsOddPathsToTheBuildAsData) {
  for (const image_tests::OddPath& odd : image_tests::odd_paths()) {
    if (!odd.through_make) continue;
    SCOPED_TRACE(odd.name);
    const image_tests::OddPathFiles files = image_tests::lay_out(tree_, odd);
    const test_images::Run stream = make({"image", "KERNEL_LZMA=" + files.stream, "OUT=" + files.stream_out});
    ASSERT_EQ(stream.status, 0) << stream.output;
    const test_images::Run raw = make({"image", "KERNEL=" + files.raw, "OUT=" + files.raw_out});
    ASSERT_EQ(raw.status, 0) << raw.output;
    image_tests::expect_built_from(tree_, odd, files);
  }
}

// The two environment names would each change the outcome if they counted: OUT would move the
// image, and KERNEL beside KERNEL_LZMA is a combination that make image refuses. Success with the
// image at build/boot.elf shows that neither did.
TEST_F(MakeImage, TakesItsNamesFromTheCommandLineOnly) {
  const test_images::Run result = make({"image", "KERNEL_LZMA=k.lzma"}, {"OUT=elsewhere/boot.elf", "KERNEL=k.bin"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(fs::is_regular_file(tree_ / "build" / "boot.elf"));
  EXPECT_FALSE(fs::exists(tree_ / "elsewhere"));
}

TEST_F(MakeImage, RefusesWhatItCannotBuildBeforeBuildingAnything) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // If make expanded the JOBS text, the touch would leave a file named pwned in the tree, and the
  // snapshot comparison at the end would fail.
  const std::vector<Case> cases = {
      {{"image"}, "make image: name the kernel with KERNEL=raw-kernel.bin or KERNEL_LZMA=stream.lzma"},
      {{"image", "KERNEL=k.bin", "KERNEL_LZMA=k.lzma"}, "make image: name the kernel with either KERNEL or KERNEL_LZMA, not both"},
      {{"image", "KERNEL_LZMA=k.lzma", "BUILD=my build"}, "may hold only letters, digits and / . _ + -"},
      {{"image", "KERNEL_LZMA=k.lzma", "JOBS=$(shell touch pwned)"}, "JOBS=$(shell touch pwned): give a whole number"},
      {{"boot"}, "make boot: name the image with IMAGE=path"},
  };
  const image_tests::Tree before = image_tests::tree_of(tree_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const test_images::Run result = make(c.args);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  // Compared once after all the cases, so a difference here does not tell which of them wrote
  // something.
  EXPECT_EQ(image_tests::tree_of(tree_), before);
}

// Runs in three stages: a default build leaves objects in build/, an edited notice then tells old
// objects from new ones in the image built under b/, and finally a source is added and removed to
// see the archive follow.
TEST_F(MakeImage, BuildsAndLinksInItsOwnBuildFolderOnly) {
  // An earlier build in the default folder, from the tree as it was.
  ASSERT_EQ(make({"target"}).status, 0);
  const fs::path messages = tree_ / "loader" / "messages.h";
  std::string text;
  {
    const test_images::Bytes bytes = test_images::read_file(messages);
    text.assign(bytes.begin(), bytes.end());
  }
  const std::string opening = "LOADER_MESSAGE(kNotice, \"";
  const size_t start = text.find(opening);
  ASSERT_NE(start, std::string::npos) << "no notice in loader/messages.h";
  // The search is for a backslash, an n and the closing characters as they are spelled in the
  // source, so the notice is cut out without its line end and the edited header still compiles.
  const size_t from = start + opening.size(), to = text.find("\\n\");", from);
  ASSERT_NE(to, std::string::npos);
  const std::string old_notice = text.substr(from, to - from);
  const std::string new_notice = "Built from the edited tree.";
  text.replace(from, to - from, new_notice);
  test_images::write_file(messages, test_images::Bytes(text.begin(), text.end()));

  // A stale object of a source since renamed: a glob of the folder would link it twice.
  fs::create_directories(tree_ / "b" / "target");
  fs::copy_file(tree_ / "build" / "target" / "main.o", tree_ / "b" / "target" / "renamed.o");

  const test_images::Run result = make({"image", "BUILD=b", "KERNEL_LZMA=k.lzma", "OUT=out/boot.elf"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(loader_bin_holds("out", new_notice));
  // An object reused from build/ would bring the old notice along, as it was compiled before the
  // edit.
  EXPECT_FALSE(loader_bin_holds("out", old_notice));

  // A source taken away leaves the loader too.
  const auto archive_holds = [&](const std::string& member) {
    const test_images::Run listing = test_images::run_program({"ar", "t", (tree_ / "b" / "target" / "loader.a").string()});
    return listing.output.find(member) != std::string::npos;
  };
  // An empty source is enough to give an object file. It has to be seen in the archive first, or
  // its absence after the removal would prove nothing.
  test_images::write_file(tree_ / "loader" / "extra_for_test.cpp", {});
  ASSERT_EQ(make({"target", "BUILD=b"}).status, 0);
  EXPECT_TRUE(archive_holds("extra_for_test.o"));
  fs::remove(tree_ / "loader" / "extra_for_test.cpp");
  ASSERT_EQ(make({"target", "BUILD=b"}).status, 0);
  EXPECT_FALSE(archive_holds("extra_for_test.o"));
}

}  // namespace
