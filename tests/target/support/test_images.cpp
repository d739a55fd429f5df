#include "test_images.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "emulator.h"

namespace fs = std::filesystem;

namespace test_images {

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(const std::string& command, const fs::path& log) {
  if (std::system((command + " >'" + log.string() + "' 2>&1").c_str()) != 0)
    throw std::runtime_error(command + " failed: " + slurp(log));
}

Image image_in(const fs::path& dir) {
  Image image{dir / "boot.elf", dir / "loader.elf", {}};
  image.symbols = emu::read_elf_symbols(image.loader_elf.string());
  return image;
}

Image build(const fs::path& dir, const char* kind, const fs::path& input) {
  run(std::string(REPO_DIR "/image/build-image --objects '" LOADER_BUILD_DIR "/target' ") + kind + " '" +
          input.string() + "' --out '" + (dir / "boot.elf").string() + "'",
      dir / "build-image.log");
  return image_in(dir);
}

}  // namespace

uint32_t Image::end_of(const std::string& name) const {
  const uint32_t start = symbol(name);
  uint32_t end = UINT32_MAX;
  for (const auto& [other, value] : symbols)
    if (value > start && value < end) end = value;
  return end;
}

TempDir::TempDir(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Image demo_image() { return image_in(LOADER_BUILD_DIR "/demo"); }
fs::path demo_kernel() { return LOADER_BUILD_DIR "/demo/kernel.bin"; }

Image build_from_kernel(const fs::path& dir, const Bytes& kernel) {
  write_file(dir / "kernel.bin", kernel);
  return build(dir, "--kernel", dir / "kernel.bin");
}

Image build_from_stream(const fs::path& dir, const Bytes& stream) {
  write_file(dir / "stream.lzma", stream);
  return build(dir, "--kernel-lzma", dir / "stream.lzma");
}

Bytes lzma_alone(const fs::path& dir, const Bytes& raw, const std::string& options) {
  write_file(dir / "raw.bin", raw);
  run("lzma_alone e " + options + " '" + (dir / "raw.bin").string() + "' '" + (dir / "raw.lzma").string() + "'",
      dir / "lzma_alone.log");
  return read_file(dir / "raw.lzma");
}

}  // namespace test_images
