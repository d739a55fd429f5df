// The cross-built decoder on the emulated board gives what the host build
// gives: one small stream per corner of lc, lp and pb, an end marker before
// the size, a cut stream and a bad distance.
#include <gtest/gtest.h>

#include <algorithm>

#include "target_decoder.h"
#include "reference_encoders.h"
#include "stream_builder.h"

namespace {

using decoder_test::Settings;

// Inputs without the host's untouched mark, so the bytes written are plain to see.
std::vector<uint8_t> input_of(size_t size, uint32_t seed) {
  std::vector<uint8_t> input = decoder_test::mixed_bytes(size, seed);
  std::replace(input.begin(), input.end(), decoder_test::kUntouched, uint8_t{0});
  return input;
}

class TargetDecoder : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_images::TempDir("decoder-target");
    // Any image will do: the test calls lzma_decode itself with its own stream.
    const std::vector<uint8_t> small = test_images::lzma_alone(dir_->path(), input_of(1000, 1), "-lc1 -lp2 -pb2");
    image_ = new test_images::Image(test_images::build_from_stream(dir_->path(), small));
  }
  static void TearDownTestSuite() {
    delete image_;
    delete dir_;
  }

  static void expect_same(const std::vector<uint8_t>& data, Settings settings, uint32_t bound) {
    const decoder_test::DecodeRun host = decoder_test::run_decoder(data, settings, bound);
    const target_decoder::TargetRun target = target_decoder::run_on_target(*image_, data, settings, bound, 2'000'000'000);
    target_decoder::expect_same_as_host(target, host, data, settings);
  }

  static test_images::TempDir* dir_;
  static test_images::Image* image_;
};
test_images::TempDir* TargetDecoder::dir_ = nullptr;
test_images::Image* TargetDecoder::image_ = nullptr;

TEST_F(TargetDecoder, CornersOfTheSettings) {
  const std::vector<uint8_t> input = input_of(20000, 2);
  for (const Settings& settings :
       {Settings{0, 0, 0}, Settings{8, 4, 4}, Settings{8, 0, 0}, Settings{0, 4, 0}, Settings{0, 0, 4}, Settings{1, 2, 2},
        Settings{3, 0, 2}}) {
    SCOPED_TRACE(testing::Message() << "lc " << settings.lc << " lp " << settings.lp << " pb " << settings.pb);
    const decoder_test::LzmaFile file =
        decoder_test::LzmaFile::parse(decoder_test::lzma_alone_encode(input, settings, 16, false));
    expect_same(file.data, settings, static_cast<uint32_t>(input.size()));
  }
}

TEST_F(TargetDecoder, EndMarkerBeforeTheSize) {
  const std::vector<uint8_t> input = input_of(5000, 3);
  const decoder_test::LzmaFile file =
      decoder_test::LzmaFile::parse(decoder_test::liblzma_encode(input, {3, 0, 2}, 1u << 16));
  expect_same(file.data, {3, 0, 2}, static_cast<uint32_t>(input.size()) + 64);
}

TEST_F(TargetDecoder, DataErrors) {
  const std::vector<uint8_t> input = input_of(5000, 4);
  decoder_test::LzmaFile file =
      decoder_test::LzmaFile::parse(decoder_test::lzma_alone_encode(input, {3, 0, 2}, 16, false));
  file.data.resize(file.data.size() / 2);
  expect_same(file.data, {3, 0, 2}, static_cast<uint32_t>(input.size()));

  decoder_test::StreamBuilder stream;
  stream.literals({'a', 'b', 'c'});
  stream.match(0xC0000001u, 20);  // slot 63, far past pos
  expect_same(stream.data(), {3, 0, 2}, 64);
}

}  // namespace
