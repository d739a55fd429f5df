// The cross-built decoder unpacks the demo kernel's stream, the one the demo
// image carries, on the emulated board exactly as the host build does.
#include <gtest/gtest.h>

#include "target_decoder.h"
#include "layout.h"

TEST(DemoKernelOnTarget, UnpacksAsTheHostBuildDoes) {
  const test_images::Image image = test_images::demo_image();
  const std::vector<uint8_t> loader = test_images::read_file(image.loader_elf.parent_path() / "loader.bin");
  const uint32_t offset = image.symbol("StreamStart") - layout::LoaderLinkAddress;
  const decoder_test::LzmaFile file =
      decoder_test::LzmaFile::parse(std::vector<uint8_t>(loader.begin() + offset, loader.end()));
  ASSERT_EQ(file.size_bound(), 22399685u);
  ASSERT_EQ(file.settings.properties(), 0x6D);

  const decoder_test::DecodeRun host = decoder_test::run_decoder(file);
  ASSERT_EQ(host.result, DecodeSuccess);
  EXPECT_TRUE(host.output == test_images::read_file(test_images::demo_kernel()));
  const target_decoder::TargetRun target =
      target_decoder::run_on_target(image, file.data, file.settings, file.size_bound(), 40'000'000'000ull);
  target_decoder::expect_same_as_host(target, host, file.data, file.settings);
}
