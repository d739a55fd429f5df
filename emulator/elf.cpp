#include "elf.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace emu::elf {
namespace {

constexpr uint16_t kExecutable = 2;
constexpr uint16_t kMachineMips = 8;
constexpr uint32_t kLoad = 1;
constexpr uint32_t kSymbolTable = 2;

class Reader {
 public:
  Reader(std::string path, std::vector<uint8_t> bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}

  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(path_ + ": " + what); }

  void need(uint64_t offset, uint64_t size) const {
    if (offset + size > bytes_.size()) fail("truncated ELF file");
  }
  uint32_t u8(uint64_t at) const { need(at, 1); return bytes_[at]; }
  uint32_t u16(uint64_t at) const { return u8(at) << 8 | u8(at + 1); }
  uint32_t u32(uint64_t at) const { return u16(at) << 16 | u16(at + 2); }
  std::vector<uint8_t> slice(uint64_t at, uint64_t size) const {
    need(at, size);
    return {bytes_.begin() + static_cast<long>(at), bytes_.begin() + static_cast<long>(at + size)};
  }
  std::string string_at(uint64_t at) const {
    std::string s;
    for (uint32_t c; (c = u8(at)) != 0; ++at) s += static_cast<char>(c);
    return s;
  }

 private:
  std::string path_;
  std::vector<uint8_t> bytes_;
};

void check_header(const Reader& r) {
  if (r.u32(0) != 0x7F454C46u) r.fail("not an ELF file");
  if (r.u8(4) != 1) r.fail("not a 32-bit ELF file");
  if (r.u8(5) != 2) r.fail("not a big-endian ELF file");
  if (r.u16(16) != kExecutable) r.fail("not an executable ELF file");
  if (r.u16(18) != kMachineMips) r.fail("not a MIPS ELF file");
}

std::vector<Segment> read_segments(const Reader& r) {
  const uint32_t phoff = r.u32(28), phentsize = r.u16(42), phnum = r.u16(44);
  std::vector<Segment> segments;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + uint64_t{i} * phentsize;
    if (r.u32(ph) != kLoad) continue;
    const uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8);
    const uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
    if (memsz < filesz) r.fail("a segment's memory size is below its file size");
    Segment s{vaddr, r.slice(offset, filesz)};
    s.bytes.resize(memsz, 0);
    segments.push_back(std::move(s));
  }
  if (segments.empty()) r.fail("no loadable segment");
  return segments;
}

std::map<std::string, uint32_t> read_symbols(const Reader& r) {
  const uint32_t shoff = r.u32(32), shentsize = r.u16(46), shnum = r.u16(48);
  std::map<std::string, uint32_t> symbols;
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t{i} * shentsize;
    if (r.u32(sh + 4) != kSymbolTable) continue;
    const uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
    const uint32_t entsize = r.u32(sh + 36);
    if (entsize < 16 || link >= shnum) r.fail("malformed symbol table");
    const uint32_t strings = r.u32(shoff + uint64_t{link} * shentsize + 16);
    for (uint64_t at = offset; at + entsize <= uint64_t{offset} + size; at += entsize) {
      const uint32_t name = r.u32(at);
      if (name != 0) symbols[r.string_at(uint64_t{strings} + name)] = r.u32(at + 4);
    }
  }
  return symbols;
}

}  // namespace

File read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  Reader r(path, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  check_header(r);
  return File{r.u32(24), read_segments(r), read_symbols(r)};
}

}  // namespace emu::elf
