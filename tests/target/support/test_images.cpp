/*
 * Turns raw kernels or ready streams into boot images by running external programs, and returns
 * the resulting paths with the loader's symbols. Input bytes go to a file in the caller's
 * directory, the build tool runs on that file through run_program, and a non-zero status becomes
 * an exception carrying the tool's output. Symbols are read only after a successful build. File
 * names within a directory are fixed, so a second build of the same kind there replaces the first
 * one's files.
 */
#include "test_images.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "emulator.h"

namespace fs = std::filesystem;

namespace test_images {

namespace {

// Expects both ELF files to be in `dir` already; the symbols come from loader.elf, not from
// boot.elf.
Image image_in(const fs::path& dir) {
  Image image{dir / "boot.elf", dir / "loader.elf", {}};
  image.symbols = emu::read_elf_symbols(image.loader_elf.string());
  return image;
}

Image build(const fs::path& dir, const char* kind, const fs::path& input) {
  const Run result = run_build_image({kind, input.string(), "--out", (dir / "boot.elf").string()});
  if (result.status != 0) throw std::runtime_error("build-image " + input.string() + " failed: " + result.output);
  return image_in(dir);
}

}  // namespace

Run run_program(const std::vector<std::string>& argv, const fs::path& cwd) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    if (cwd.empty() || chdir(cwd.c_str()) == 0) execvp(args[0], args.data());
    // Reached only if chdir or execvp fails. _exit keeps the child from running the parent's exit
    // handlers or flushing its copied stdio buffers; the caller sees status 127.
    _exit(127);
  }
  // The parent must drop its own write end, or read would never report end of file.
  close(out[1]);
  Run result{-1, {}};
  char buffer[4096];
  // Drains the pipe before waitpid: a child that prints more than the pipe holds would otherwise
  // block while the parent waits for it.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

Run run_build_image(const std::vector<std::string>& args, const fs::path& cwd) {
  const std::string target = LOADER_BUILD_DIR "/target/";
  std::vector<std::string> argv = {REPO_DIR "/image/build-image", "--objects", target + "loader.a",
                                   "--loader-script", target + "loader.ld", "--container-script",
                                   target + "container.ld"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd);
}

// Aliases at the same address are skipped: with symbols at 0x100, 0x100 and 0x140, either of the
// first two ends at 0x140. The highest symbol yields UINT32_MAX.
uint32_t Image::end_of(const std::string& name) const {
  const uint32_t start = symbol(name);
  uint32_t end = UINT32_MAX;
  for (const auto& [other, value] : symbols)
    if (value > start && value < end) end = value;
  return end;
}

TempDir::TempDir(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without a filesystem_error, which must not leave a
  // destructor.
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
  std::vector<std::string> argv = {"lzma_alone", "e", (dir / "raw.bin").string(), (dir / "raw.lzma").string()};
  std::istringstream words(options);
  // Splits at whitespace only, so quotes do not group words.
  for (std::string word; words >> word;) argv.push_back(word);
  const Run result = run_program(argv);
  if (result.status != 0) throw std::runtime_error("lzma_alone e " + options + " failed: " + result.output);
  return read_file(dir / "raw.lzma");
}

}  // namespace test_images
