// Boot images for the target tests: the demo image, and images built at test time
// from a kernel or a stream with image/build-image.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_images {

using Bytes = std::vector<uint8_t>;

struct Image {
  std::filesystem::path boot_elf;
  std::filesystem::path loader_elf;
  std::map<std::string, uint32_t> symbols;  // of loader.elf
  uint32_t symbol(const std::string& name) const { return symbols.at(name); }
  // The first symbol after `name`: where its code ends.
  uint32_t end_of(const std::string& name) const;
};

// A fresh directory under /tmp, removed with everything in it when destroyed.
class TempDir {
 public:
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How a program ended (its exit status, or -1 when a signal ended it) and what
// it printed on stdout and stderr together.
struct Run {
  int status;
  std::string output;
};

// Runs argv[0] from PATH with the arguments exactly as given, no shell between,
// in `cwd` unless it is empty.
Run run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

// image/build-image with `args` and the loader that make built into the
// build folder's target/ (the object archive and the two link scripts).
Run run_build_image(const std::vector<std::string>& args, const std::filesystem::path& cwd = {});

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// The demo image that make builds into build/demo, and its raw kernel.
Image demo_image();
std::filesystem::path demo_kernel();

// Builds dir/boot.elf from a raw kernel or a ready stream; throws with the
// build's message if it refuses.
Image build_from_kernel(const std::filesystem::path& dir, const Bytes& kernel);
Image build_from_stream(const std::filesystem::path& dir, const Bytes& stream);

// Compresses with lzma_alone ("e" plus `options`, e.g. "-lc8 -lp4 -pb4 -eos").
Bytes lzma_alone(const std::filesystem::path& dir, const Bytes& raw, const std::string& options);

}  // namespace test_images
