/*
 * Turns the bytes of a 32-bit big-endian MIPS executable into an entry point, loadable segments
 * and a symbol map. read opens the file, limits its size and hands the bytes to parse, which
 * checks the header first, because the later steps read header fields without testing the length
 * themselves, and then collects segments and symbols. These steps share one Reader, whose need()
 * must accept a range before fields or raw pointers in it are used. A refusal is a
 * std::runtime_error that starts with the given name, so no half-read result reaches the caller.
 */
#include "elf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace emu::elf {
namespace {

constexpr uint32_t kMagic = 0x7F454C46u;  // 0x7F 'E' 'L' 'F'
constexpr uint32_t kClass32 = 1, kBigEndian = 2;
constexpr uint32_t kExecutable = 2, kMachineMips = 8;
constexpr uint32_t kLoad = 1;
constexpr uint32_t kSymbolTable = 2, kStringTable = 3;
// The sizes ELF32 gives its header and its table entries.
constexpr uint32_t kHeaderBytes = 52, kProgramHeaderBytes = 32, kSectionHeaderBytes = 40, kSymbolBytes = 16;

// Picks the largest unit that divides the size evenly, so the text is exact: 67108864 gives "64
// MiB", and 1572864, which is one and a half MiB, gives "1536 KiB".
std::string ram_text(uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Bounds-checked big-endian access to the file's bytes. It keeps references, not copies, so the
// name and the vector passed in must outlive it; parse keeps both alive for as long as it uses the
// Reader.
class Reader {
 public:
  Reader(const std::string& name, const std::vector<uint8_t>& bytes) : name_(name), bytes_(bytes) {}

  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(name_ + ": " + what); }

  uint64_t size() const { return bytes_.size(); }
  bool inside(uint64_t offset, uint64_t size) const {
    // Comparing with the space left after offset avoids the sum offset + size, which could wrap.
    // In a 100-byte file, 20 bytes at offset 90 fail because only 10 are left; an empty range at
    // offset 100 passes.
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // `what`'s `size` bytes at `offset` must lie in the file.
  void need(uint64_t offset, uint64_t size, const std::string& what) const {
    if (!inside(offset, size))
      fail(what + ": " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
           " run past the end of the file (" + std::to_string(bytes_.size()) + " bytes)");
  }

  // Fields are read only from ranges checked with need(); the check here is a backstop.
  uint32_t u8(uint64_t at) const {
    if (at >= bytes_.size()) fail("truncated ELF file");
    return bytes_[at];
  }
  // The high byte comes first whatever the host's own byte order. u8 returns uint32_t, so the
  // shifts here and in u32 are unsigned.
  uint32_t u16(uint64_t at) const { return u8(at) << 8 | u8(at + 1); }
  uint32_t u32(uint64_t at) const { return u16(at) << 16 | u16(at + 2); }
  // Unlike the field readers this has no check of its own: call need() for the whole range first.
  const uint8_t* at(uint64_t offset) const { return bytes_.data() + offset; }

 private:
  const std::string& name_;
  const std::vector<uint8_t>& bytes_;
};

void check_header(const Reader& r) {
  // The magic needs only four bytes, so a short file of another kind is called "not an ELF file",
  // and "truncated" is kept for files that do start like one. Past the next check, every field of
  // the 52-byte header can be read.
  if (r.size() < 4 || r.u32(0) != kMagic) r.fail("not an ELF file");
  if (r.size() < kHeaderBytes)
    r.fail("truncated: " + std::to_string(r.size()) + " bytes, shorter than the 52-byte ELF header");
  if (r.u8(4) != kClass32) r.fail("not a 32-bit ELF file");
  if (r.u8(5) != kBigEndian) r.fail("not a big-endian ELF file");
  if (r.u16(16) != kExecutable) r.fail("not an executable ELF file");
  if (r.u16(18) != kMachineMips) r.fail("not a MIPS ELF file");
  if (r.u16(40) != kHeaderBytes)
    r.fail("the ELF header gives its size as " + std::to_string(r.u16(40)) + " bytes; an ELF32 header is 52");
}

// A table of `count` entries: absent when the count is 0, else at a non-zero
// offset, with entries of the size ELF32 defines, inside the file.
void check_table(const Reader& r, const char* what, uint32_t offset, uint32_t entry_bytes, uint32_t count,
                 uint32_t defined_bytes) {
  // With no entries, the offset and entry size are not looked at, so a file without section
  // headers passes whatever those fields hold.
  if (count == 0) return;
  if (offset == 0)
    r.fail(std::string("the ") + what + " count is " + std::to_string(count) +
           " but the table's offset is 0 (no table)");
  if (entry_bytes != defined_bytes)
    r.fail(std::string(what) + " entries of " + std::to_string(entry_bytes) + " bytes; ELF32 ones are " +
           std::to_string(defined_bytes));
  // The product is formed in 64 bits, so that a large count cannot wrap to a small size and pass.
  r.need(offset, uint64_t{count} * entry_bytes,
         std::string("the ") + what + " table (" + std::to_string(count) + " entries)");
}

// Works in two passes: the first checks every loadable segment and only notes its numbers, the
// second allocates and copies. A bad last header is thus refused before memory is taken for the
// first segment.
std::vector<Segment> read_segments(const Reader& r, uint32_t ram_bytes) {
  const uint32_t phoff = r.u32(28), phnum = r.u16(44);
  if (phnum == 0) r.fail("no program headers: nothing to load");
  check_table(r, "program header", phoff, r.u16(42), phnum, kProgramHeaderBytes);

  struct Load {
    uint32_t offset, address, file_bytes, memory_bytes;
  };
  std::vector<Load> loads;
  uint64_t memory = 0;
  for (uint32_t i = 0; i < phnum; ++i) {
    // The entry size was checked to equal kProgramHeaderBytes, so the constant can serve as the
    // stride.
    const uint64_t ph = phoff + uint64_t{i} * kProgramHeaderBytes;
    if (r.u32(ph) != kLoad) continue;
    const Load l{r.u32(ph + 4), r.u32(ph + 8), r.u32(ph + 16), r.u32(ph + 20)};
    auto segment = [i] { return "program header " + std::to_string(i); };
    // The second pass depends on this: it copies file_bytes into a buffer of memory_bytes.
    if (l.memory_bytes < l.file_bytes) r.fail(segment() + ": a memory size below its file size");
    r.need(l.offset, l.file_bytes, segment());
    if (l.memory_bytes > ram_bytes)
      r.fail(segment() + ": " + std::to_string(l.memory_bytes) + " bytes of memory, more than the board's " +
             ram_text(ram_bytes) + " of RAM");
    // The running total is checked as well as each segment, since segments that fit one by one may
    // not fit together: with 64 MiB of RAM, 40 MiB and then 30 MiB are refused at the second. The
    // 64-bit total cannot wrap, as it is compared after every addition.
    memory += l.memory_bytes;
    if (memory > ram_bytes)
      r.fail("the loadable segments up to " + segment() + " take " + std::to_string(memory) +
             " bytes of memory, more than the board's " + ram_text(ram_bytes) + " of RAM");
    loads.push_back(l);
  }
  if (loads.empty()) r.fail("no loadable segment");

  std::vector<Segment> segments;
  segments.reserve(loads.size());
  for (const Load& l : loads) {
    // The buffer starts out zeroed at its full memory size, so what the file does not supply, such
    // as .bss, is already zero after the copy.
    Segment s{l.address, std::vector<uint8_t>(l.memory_bytes, 0)};
    std::copy_n(r.at(l.offset), l.file_bytes, s.bytes.begin());
    segments.push_back(std::move(s));
  }
  return segments;
}

// Finds the one symbol table, follows its link to the string table and maps names to values. A
// file without a symbol table gives an empty map rather than an error, so a stripped image still
// loads.
std::map<std::string, uint32_t> read_symbols(const Reader& r) {
  const uint32_t shoff = r.u32(32), shnum = r.u16(48);
  check_table(r, "section header", shoff, r.u16(46), shnum, kSectionHeaderBytes);
  auto header = [&](uint32_t index) { return shoff + uint64_t{index} * kSectionHeaderBytes; };

  std::optional<uint32_t> table;
  // The loop goes on after a match so that a second table is noticed instead of silently ignored.
  for (uint32_t i = 0; i < shnum; ++i) {
    if (r.u32(header(i) + 4) != kSymbolTable) continue;
    if (table)
      r.fail("two symbol tables, sections " + std::to_string(*table) + " and " + std::to_string(i) +
             "; ELF allows one");
    table = i;
  }
  std::map<std::string, uint32_t> symbols;
  if (!table) return symbols;

  const uint64_t sh = header(*table);
  const std::string what = "the symbol table (section " + std::to_string(*table) + ")";
  const uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24), entsize = r.u32(sh + 36);
  if (entsize != kSymbolBytes)
    r.fail(what + ": entries of " + std::to_string(entsize) + " bytes; ELF32 ones are 16");
  if (size % kSymbolBytes != 0)
    r.fail(what + ": " + std::to_string(size) + " bytes, not a whole number of 16-byte entries");
  r.need(offset, size, what);
  // The link is a section number from the file, so it is checked before header() turns it into an
  // offset to read from.
  if (link >= shnum)
    r.fail(what + ": its string table would be section " + std::to_string(link) + ", but there are " +
           std::to_string(shnum) + " sections");
  if (r.u32(header(link) + 4) != kStringTable)
    r.fail(what + ": section " + std::to_string(link) + ", which it names as its string table, is not one");
  const std::string strings_what = "the string table (section " + std::to_string(link) + ")";
  const uint32_t strings = r.u32(header(link) + 16), strings_size = r.u32(header(link) + 20);
  r.need(strings, strings_size, strings_what);

  // Names may share bytes, so many symbols could make one long name read over
  // and over; all of them together may not take more than the file holds.
  uint64_t name_bytes = 0;
  for (uint32_t j = 0; j < size / kSymbolBytes; ++j) {
    const uint64_t entry = offset + uint64_t{j} * kSymbolBytes;
    const uint32_t name = r.u32(entry);
    // Name offset 0 means that the symbol has no name, as for the reserved first entry, and there
    // is nothing to store it under.
    if (name == 0) continue;
    auto symbol = [&] { return what + ", symbol " + std::to_string(j); };
    if (name >= strings_size)
      r.fail(symbol() + ": its name at offset " + std::to_string(name) + " lies outside " + strings_what + " of " +
             std::to_string(strings_size) + " bytes");
    const auto* first = reinterpret_cast<const char*>(r.at(strings + uint64_t{name}));
    // The search stops at the end of the string table, so a name without its terminating zero is
    // reported instead of read on into other data.
    const auto* end = static_cast<const char*>(std::memchr(first, 0, strings_size - name));
    if (end == nullptr) r.fail(symbol() + ": its name runs past the end of " + strings_what);
    // In a 1000-byte file, three symbols that share one 400-byte name reach 1200 and are refused
    // at the third, before its string is built.
    name_bytes += static_cast<uint64_t>(end - first);
    if (name_bytes > r.size())
      r.fail(what + ": the names up to symbol " + std::to_string(j) + " add up to more than the " +
             std::to_string(r.size()) + " bytes of the whole file");
    // When two symbols have the same name, the later one in the table replaces the earlier. The
    // word at entry + 4 is the symbol's value.
    symbols[std::string(first, end)] = r.u32(entry + 4);
  }
  return symbols;
}

// Closes the descriptor on every way out of read, the exceptions thrown by its fail included.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

File parse(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t ram_bytes) {
  const Reader r(name, bytes);
  check_header(r);
  File file;
  file.entry = r.u32(24);
  file.segments = read_segments(r, ram_bytes);
  file.symbols = read_symbols(r);
  return file;
}

// The type and size come from fstat on the open descriptor rather than from the path, so they
// describe the very file that is read, even if the path is replaced meanwhile.
File read(const std::string& path, uint32_t ram_bytes) {
  auto fail = [&](const std::string& what) { throw std::runtime_error(path + ": " + what); };
  // Not blocking: opening a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(std::string("cannot open: ") + std::strerror(errno));
  const FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail("a directory, not an image file");
  if (!S_ISREG(st.st_mode)) fail("not a regular file (a device, a pipe or a socket), so not an image file");
  // For a board with 64 MiB of RAM this comes to 80 MiB. The limit is applied before the buffer is
  // allocated.
  const uint64_t limit = ram_bytes + kFileRoomBeyondRam;
  const auto file_bytes = static_cast<uint64_t>(st.st_size);
  if (file_bytes > limit)
    fail(std::to_string(file_bytes) + " bytes, more than an image for this board can be: its " +
         ram_text(ram_bytes) + " of RAM and " + ram_text(kFileRoomBeyondRam) + " for headers and symbols (" +
         std::to_string(limit) + " bytes)");

  std::vector<uint8_t> bytes(file_bytes);
  size_t got = 0;
  // One read may return less than was asked for, so the loop continues from where the last one
  // ended. An interrupted call is simply repeated.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;  // shorter than it was a moment ago: parse sees what is there
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::string("cannot read: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  // Drops the unread tail, which would otherwise reach parse as zeros that the file does not
  // contain.
  bytes.resize(got);
  return parse(path, bytes, ram_bytes);
}

}  // namespace emu::elf
