// The xz-utils .lzma test files, each with the verdict CATALOG.tsv gives for
// this loader.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "decoder_harness.h"

namespace decoder_test {
namespace {

const std::string kDir = CONFORMANCE_DIR;
const std::string kPayload = "Hello\nWorld!\n";

// What each file must give here: the result and the bytes written.
struct Expectation {
  const char* verdict;  // the first word of the catalog's expected_here column
  DecodeResult result;
  std::string output;
};

const std::map<std::string, Expectation> kExpected = {
    {"good-known_size-without_eopm.lzma", {"same-as-xz", DecodeSuccess, kPayload}},
    {"good-known_size-with_eopm.lzma", {"same-as-xz", DecodeSuccess, kPayload}},
    {"good-unknown_size-with_eopm.lzma", {"same-as-xz", DecodeSuccess, kPayload}},
    {"bad-unknown_size-without_eopm.lzma", {"same-as-xz", DecodeDataError, kPayload}},
    {"bad-too_big_size-with_eopm.lzma", {"decode-ok", DecodeSuccess, kPayload}},
    {"bad-too_small_size-without_eopm-1.lzma", {"decode-ok", DecodeSuccess, "Hello\nWorld!"}},
    {"bad-too_small_size-without_eopm-2.lzma", {"decode-ok", DecodeSuccess, "Hel"}},
    {"bad-too_small_size-without_eopm-3.lzma", {"decode-ok", DecodeSuccess, "Hello\nYel"}},
};

std::map<std::string, std::string> catalog_verdicts() {
  std::ifstream in(kDir + "/CATALOG.tsv");
  std::map<std::string, std::string> verdicts;
  std::string line;
  std::getline(in, line);  // the header line
  while (std::getline(in, line)) {
    const std::string file = line.substr(0, line.find('\t'));
    const std::string last = line.substr(line.rfind('\t') + 1);
    verdicts[file] = last.substr(0, last.find(':'));
  }
  return verdicts;
}

TEST(Conformance, CatalogListsTheFilesWeExpect) {
  const std::map<std::string, std::string> verdicts = catalog_verdicts();
  ASSERT_EQ(verdicts.size(), kExpected.size());
  for (const auto& [file, expectation] : kExpected) {
    ASSERT_TRUE(verdicts.count(file)) << file;
    EXPECT_EQ(verdicts.at(file), expectation.verdict) << file;
  }
}

TEST(Conformance, EachFileGivesItsVerdict) {
  for (const auto& [name, expectation] : kExpected) {
    SCOPED_TRACE(name);
    const LzmaFile file = LzmaFile::parse(read_file(kDir + "/" + name));
    // An unknown size is the bound 0xFFFFFFFF; the output region is given
    // room past the expected bytes, which must stay untouched.
    const uint32_t capacity = file.unpacked_size == UINT64_MAX ? static_cast<uint32_t>(expectation.output.size()) + 256
                                                               : file.size_bound();
    const DecodeRun run = run_decoder(file.data, file.settings, file.size_bound(), capacity);
    EXPECT_EQ(run.result, expectation.result);
    const size_t written = expectation.output.size();
    EXPECT_EQ(std::string(run.output.begin(), run.output.begin() + written), expectation.output);
    for (size_t i = written; i < run.output.size(); ++i) ASSERT_EQ(run.output[i], kUntouched) << "byte " << i;
  }
}

}  // namespace
}  // namespace decoder_test
