// The boot-firmware stand-in's ELF reader on a tiny image the test writes
// itself, and on damaged copies of it: each refused at once, before it
// allocates or loops on what the file claims, with a message naming the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf.h"
#include "emulator.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;

// Builds a complete ELF image in memory, writes it to a temporary file, and compares what the
// reader makes of it with the values put in. Some tests load the sound image and variants that sit
// exactly on a limit. For the refusals, a table holds functions that each spoil a sound image; a
// parameterised test applies one, saves the result and checks the error text and the untouched
// RAM. A damage relies on the rest of the image staying valid, since an earlier check would
// otherwise answer with a different message.
constexpr uint32_t kSegmentAddress = 0x80060000;
// `data_end` is the start plus the segment's 32 bytes in memory, so it names the first address
// past the zero fill.
constexpr uint32_t kStartup = kSegmentAddress, kDataEnd = kSegmentAddress + 0x20;
constexpr uint32_t kMiB = 1u << 20;

// A big-endian MIPS ELF32 executable: one PT_LOAD of 16 bytes from the file and
// 16 more of zeros, a symbol table with `startup` and `data_end`, and the
// sections .text, .symtab and .strtab.
struct TinyElf {
  // The parts lie in file order: the header up to 52, one program header to 84, the segment from
  // 128 to 144, three 16-byte symbols to 192, 18 bytes of names to 210, and four section headers
  // from 212 to 372. Expected messages quote several of these offsets and the total of 372, so
  // moving a part means changing those texts too.
  static constexpr uint32_t kPhoff = 52, kSegment = 0x80, kSymtab = 0x90, kStrtab = 0xC0, kShoff = 0xD4;
  static constexpr uint32_t kFileBytes = 16, kMemoryBytes = 32, kSymbols = 3, kShnum = 4;
  static constexpr char kNames[] = "\0startup\0data_end";  // with its final NUL: 18 bytes
  // Starts zero-filled, so a field that the constructor does not write reads as 0.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kShoff + kShnum * 40);
  uint64_t file_size = 0;  // when larger than bytes: a sparse tail of zeros

  TinyElf() {
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    std::copy(std::begin(ident), std::end(ident), bytes.begin());
    put16(16, 2);  // executable
    put16(18, 8);  // MIPS
    put32(20, 1);
    put32(24, kStartup);
    put32(28, kPhoff);
    put32(32, kShoff);
    // Offsets 40 to 48 hold the header's own size, then entry size and count of the program
    // headers, then the same pair for the section headers. The damages patch them by these same
    // numbers.
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put16(48, kShnum);
    program_header(0, kSegment, kSegmentAddress, kFileBytes, kMemoryBytes);
    // Four different words, 0x1000FFFF down to 0x1000FFFC, so that a load which swaps or repeats
    // words shows up.
    for (uint32_t i = 0; i < 4; ++i) put32(kSegment + 4 * i, 0x1000FFFFu - i);
    // The second argument is an offset into kNames: 1 is the start of `startup`, and 1 + 7 letters
    // + a NUL gives 9 for `data_end`. Symbol 0 stays zero, the null entry that ELF reserves.
    symbol(1, 1, kStartup);
    symbol(2, 9, kDataEnd);
    std::copy(std::begin(kNames), std::end(kNames), bytes.begin() + kStrtab);
    section(1, 1, kSegment, kFileBytes);  // .text
    // The link, 3, is the section index of the string table that holds the symbols' names. It has
    // to follow if that section is renumbered.
    section(2, 2, kSymtab, kSymbols * 16, 3, 16);
    section(3, 3, kStrtab, sizeof kNames);
  }

  // Stores the high byte first: put16(18, 8) leaves 00 08. Because `at` throws std::out_of_range
  // past the end, a damage has to grow the buffer with append before it patches there.
  void put16(uint64_t at, uint32_t v) {
    bytes.at(at) = static_cast<uint8_t>(v >> 8);
    bytes.at(at + 1) = static_cast<uint8_t>(v);
  }
  void put32(uint64_t at, uint32_t v) {
    put16(at, v >> 16);
    put16(at + 2, v & 0xFFFF);
  }
  // `table` is the file offset of the header table: the built-in one, unless a damage has appended
  // its own. The count at offset 44 is not updated here, so whoever adds a header sets that too.
  void program_header(uint32_t index, uint32_t offset, uint32_t address, uint32_t file_bytes, uint32_t memory_bytes,
                      uint32_t table = kPhoff) {
    const uint64_t ph = table + uint64_t{index} * 32;
    put32(ph, 1);
    put32(ph + 4, offset);
    put32(ph + 8, address);
    put32(ph + 12, address);
    put32(ph + 16, file_bytes);
    put32(ph + 20, memory_bytes);
    // Flags 5 mean readable and executable; the 4 after it is the alignment.
    put32(ph + 24, 5);
    put32(ph + 28, 4);
  }
  void section(uint32_t index, uint32_t type, uint32_t offset, uint32_t size, uint32_t link = 0,
               uint32_t entsize = 0, uint32_t table = kShoff) {
    const uint64_t sh = table + uint64_t{index} * 40;
    put32(sh + 4, type);
    put32(sh + 16, offset);
    put32(sh + 20, size);
    put32(sh + 24, link);
    put32(sh + 36, entsize);
  }
  // Writes just the name offset and the value. The symbol's size, type and section index stay 0,
  // and the reader is still expected to report it.
  void symbol(uint32_t index, uint32_t name, uint32_t value, uint32_t table = kSymtab) {
    put32(table + index * 16, name);
    put32(table + index * 16 + 4, value);
  }
  // Room for `size` more bytes at the end of the file; returns their offset.
  uint32_t append(uint64_t size) {
    // Read before the resize, because the old size is where the new bytes begin. Callers keep
    // offsets rather than iterators, which a later append could invalidate.
    const auto at = static_cast<uint32_t>(bytes.size());
    bytes.resize(bytes.size() + size);
    return at;
  }

  void write(const fs::path& path) const {
    test_images::write_file(path, bytes);
    // Has to follow the write, since growing the file adds its zeros behind what is already there.
    // A file_size no larger than the bytes changes nothing.
    if (file_size > bytes.size()) fs::resize_file(path, file_size);
  }
};

class ElfReaderTest : public ::testing::Test {
 protected:
  // Images written under the default name share one path, so a test must read one before it writes
  // the next, or pass a name of its own.
  std::string write(const TinyElf& elf, const std::string& name = "image.elf") {
    const fs::path path = dir_.path() / name;
    elf.write(path);
    return path.string();
  }
  test_images::TempDir dir_{"elf-reader"};
};

TEST_F(ElfReaderTest, LoadsTheSegmentWithItsZeroFillAndReadsTheSymbols) {
  emu::Emulator emulator;
  const std::string path = write(TinyElf{});
  const emu::LoadedImage image = emulator.load_elf(path);
  EXPECT_EQ(image.entry, kStartup);
  EXPECT_EQ(image.address, kSegmentAddress);
  EXPECT_EQ(image.size, TinyElf::kMemoryBytes);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(emulator.read_word(kSegmentAddress + 4 * i), 0x1000FFFFu - i);
  // Words 4 to 7 are the 16 bytes of memory that the file does not supply.
  for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(emulator.read_word(kSegmentAddress + 4 * i), 0u);
  // The word right behind the segment still holds the RAM's fill pattern, which shows that zeroing
  // stops at the memory size.
  EXPECT_EQ(emulator.read_word(kSegmentAddress + TinyElf::kMemoryBytes), emu::kFillWord);
  EXPECT_EQ(emu::read_elf_symbols(path),
            (std::map<std::string, uint32_t>{{"startup", kStartup}, {"data_end", kDataEnd}}));

  // The optional second argument replaces the address in the program header. A fresh emulator
  // keeps the first load out of the picture.
  emu::Emulator moved;
  EXPECT_EQ(moved.load_elf(path, 0x81000000).address, 0x81000000u);
  EXPECT_EQ(moved.read_word(0x81000000), 0x1000FFFFu);
}

// What the format lets a file leave out, and sizes exactly at the limits.
TEST_F(ElfReaderTest, TakesAbsentTablesAndSizesAtTheLimits) {
  constexpr uint32_t kRam = 64 << 10;
  TinyElf no_sections;
  // Offset, entry size and count all become 0, which is how ELF says there is no section header
  // table. The reader answers with an empty map, not an error.
  no_sections.put32(32, 0);
  no_sections.put16(46, 0);
  no_sections.put16(48, 0);
  EXPECT_TRUE(emu::read_elf_symbols(write(no_sections)).empty());

  TinyElf whole_ram;  // one segment as large as RAM, the file as large as it may be
  whole_ram.program_header(0, TinyElf::kSegment, 0x80000000, TinyElf::kFileBytes, kRam);
  // The largest size that is accepted; one byte more than RAM plus this allowance is refused in
  // LoadsOnlyRegularFilesOfASizeTheBoardCouldHold.
  whole_ram.file_size = kRam + emu::elf::kFileRoomBeyondRam;
  emu::Emulator small(kRam);
  EXPECT_EQ(small.load_elf(write(whole_ram)).size, kRam);
  // The last word of RAM reads 0 instead of the fill word, so the zero fill ran right to the end
  // of the segment.
  EXPECT_EQ(small.read_word(0x80000000 + kRam - 4), 0u);

  TinyElf empty_segment;  // a PT_LOAD of no bytes at an address outside RAM loads nothing
  // The second program header goes to offset 52 + 32 = 84 and ends at 116, inside the unused gap
  // before the segment at 128, so nothing else is overwritten.
  empty_segment.put16(44, 2);
  empty_segment.program_header(1, 0, 0x00001000, 0, 0);
  emu::Emulator emulator;
  EXPECT_EQ(emulator.load_elf(write(empty_segment)).size, TinyElf::kMemoryBytes);
}

// One row of the damage table. `name` becomes part of the test's name, so it must be unique and
// made of letters and digits; `apply` changes a sound image in place.
struct Damage {
  const char* name;
  std::function<void(TinyElf&)> apply;
  const char* message;  // part of what the refusal says after the file's name
};

// Each header taken alone is acceptable: 16 MiB that fit in RAM and lie within the file. It is
// their sum that must be refused: headers 0 to 3 make exactly 64 MiB, and header 4 brings it to 80
// MiB, or 83886080 bytes. A reader that checked headers one by one would go on to copy 16 MiB
// 65535 times.
void many_program_headers_of_16_mib(TinyElf& e) {
  const uint32_t table = e.append(65535 * 32);
  e.put32(28, table);
  e.put16(44, 65535);
  for (uint32_t i = 0; i < 65535; ++i) e.program_header(i, 0x1000, kSegmentAddress, 16 * kMiB, 16 * kMiB, table);
  e.file_size = 0x1000 + 16 * kMiB;  // the bytes are there, as a hole of zeros
}

// Every entry is a well-formed symbol table range inside the file, section 0 included. The refusal
// has to come at the second one, before 65535 tables of 16 MiB are read.
void many_symbol_tables_of_16_mib(TinyElf& e) {
  const uint32_t table = e.append(65535 * 40);
  e.put32(32, table);
  e.put16(48, 65535);
  for (uint32_t i = 0; i < 65535; ++i) e.section(i, 2, 0x1000, 16 * kMiB, 3, 16, table);
  e.file_size = e.bytes.size() + 16 * kMiB;
}

// 64 symbols all named by one 4 KiB string: 252 KiB of names from a 5 KiB file.
void names_sharing_one_long_string(TinyElf& e) {
  // The file grows to 372 + 1024 + 4098 = 5494 bytes, the figure in the expected message. Symbol 1
  // adds 4096 bytes of names, which still fits; symbol 2 makes 8192, which does not.
  const uint32_t symtab = e.append(64 * 16), strtab = e.append(4098);
  for (uint32_t i = 1; i < 64; ++i) e.symbol(i, 1, i, symtab);
  // Bytes 0 and 4097 of the new string table stay 0: the empty name of symbol 0, and the NUL that
  // ends the long string.
  std::fill_n(e.bytes.begin() + strtab + 1, 4096, 'x');
  // Points the existing section headers at the new tables; the old ones remain in the file,
  // unused.
  e.section(2, 2, symtab, 64 * 16, 3, 16);
  e.section(3, 3, strtab, 4098);
}

// Many rows sit right beside a limit. A segment at offset 0xFFFFFFF0 with 0x20 bytes ends at 0x10
// if added in 32 bits, so the sum must be made wider to be refused. A name at offset 18 is the
// first outside the 18-byte string table, and cutting that table to 17 bytes removes the NUL of
// `data_end`. Numbers in the messages are exact, so they change with the layout in TinyElf.
const Damage kDamages[] = {
    {"NotElf", [](TinyElf& e) { e.bytes[1] = 'e'; }, "not an ELF file"},
    {"ShorterThanItsHeader", [](TinyElf& e) { e.bytes.resize(51); }, "51 bytes, shorter than the 52-byte ELF header"},
    {"SixtyFourBit", [](TinyElf& e) { e.bytes[4] = 2; }, "not a 32-bit ELF file"},
    {"LittleEndian", [](TinyElf& e) { e.bytes[5] = 1; }, "not a big-endian ELF file"},
    {"Relocatable", [](TinyElf& e) { e.put16(16, 1); }, "not an executable ELF file"},
    {"NotMips", [](TinyElf& e) { e.put16(18, 3); }, "not a MIPS ELF file"},
    {"HeaderSize", [](TinyElf& e) { e.put16(40, 64); }, "gives its size as 64 bytes; an ELF32 header is 52"},
    {"NoProgramHeaders", [](TinyElf& e) { e.put16(44, 0); }, "no program headers: nothing to load"},
    {"ProgramHeadersOfSizeZero",
     [](TinyElf& e) {
       // With entries of 0 bytes, 65535 of them take 0 bytes, so a check of the table's length
       // against the file would pass while a loop still ran 65535 times. The entry size therefore
       // has to be checked by itself.
       e.put16(42, 0);
       e.put16(44, 65535);
     },
     "program header entries of 0 bytes; ELF32 ones are 32"},
    {"ProgramHeaderTableAtZero", [](TinyElf& e) { e.put32(28, 0); },
     "the program header count is 1 but the table's offset is 0 (no table)"},
    {"ProgramHeaderTablePastTheEnd", [](TinyElf& e) { e.put16(44, 65535); },
     "the program header table (65535 entries): 2097120 bytes at offset 52 run past the end of the file (372 bytes)"},
    {"NoLoadableSegment", [](TinyElf& e) { e.put32(TinyElf::kPhoff, 6); }, "no loadable segment"},
    {"SegmentPastTheEnd",
     [](TinyElf& e) { e.program_header(0, TinyElf::kSegment, kSegmentAddress, 16 * kMiB, 16 * kMiB); },
     "program header 0: 16777216 bytes at offset 128 run past the end of the file (372 bytes)"},
    {"SegmentOffsetNear4GiB",
     [](TinyElf& e) { e.program_header(0, 0xFFFFFFF0u, kSegmentAddress, 0x20, 0x20); },
     "program header 0: 32 bytes at offset 4294967280 run past the end"},
    {"MemoryBelowFileSize",
     [](TinyElf& e) { e.program_header(0, TinyElf::kSegment, kSegmentAddress, 16, 12); },
     "program header 0: a memory size below its file size"},
    {"MemoryNear4GiB",
     [](TinyElf& e) { e.program_header(0, TinyElf::kSegment, kSegmentAddress, 16, 0xFFFFF000u); },
     "program header 0: 4294963200 bytes of memory, more than the board's 64 MiB of RAM"},
    {"ProgramHeadersEachA16MiBSegment", many_program_headers_of_16_mib,
     "the loadable segments up to program header 4 take 83886080 bytes of memory, more than the board's 64 MiB"},
    {"SegmentAboveRam",
     [](TinyElf& e) { e.program_header(0, TinyElf::kSegment, 0x84000000 - 16, 16, 32); },
     "a segment of 32 bytes would be loaded at 0x83fffff0, not inside the board's RAM (0x80000000 to 0x84000000"},
    {"SegmentInKuseg", [](TinyElf& e) { e.program_header(0, TinyElf::kSegment, 0x00060000, 16, 32); },
     "would be loaded at 0x00060000, not inside the board's RAM"},
    {"SectionHeadersOfSizeZero",
     [](TinyElf& e) {
       // The same 0-byte product as for the program headers, here for the section table.
       e.put16(46, 0);
       e.put16(48, 65535);
     },
     "section header entries of 0 bytes; ELF32 ones are 40"},
    {"SectionHeaderTableAtZero", [](TinyElf& e) { e.put32(32, 0); },
     "the section header count is 4 but the table's offset is 0 (no table)"},
    {"SectionHeaderTablePastTheEnd", [](TinyElf& e) { e.put16(48, 5); },
     "the section header table (5 entries): 200 bytes at offset 212 run past the end of the file (372 bytes)"},
    {"SectionHeadersEachA16MiBSymbolTable", many_symbol_tables_of_16_mib,
     "two symbol tables, sections 0 and 1; ELF allows one"},
    {"SymbolsOfSizeZero", [](TinyElf& e) { e.put32(TinyElf::kShoff + 2 * 40 + 36, 0); },
     "the symbol table (section 2): entries of 0 bytes; ELF32 ones are 16"},
    {"SymbolTableOfPartEntries", [](TinyElf& e) { e.section(2, 2, TinyElf::kSymtab, 40, 3, 16); },
     "the symbol table (section 2): 40 bytes, not a whole number of 16-byte entries"},
    {"SymbolTablePastTheEnd", [](TinyElf& e) { e.section(2, 2, TinyElf::kSymtab, 16 * kMiB, 3, 16); },
     "the symbol table (section 2): 16777216 bytes at offset 144 run past the end"},
    {"StringTableBeyondTheSections", [](TinyElf& e) { e.section(2, 2, TinyElf::kSymtab, 48, 9, 16); },
     "its string table would be section 9, but there are 4 sections"},
    {"StringTableOfTheWrongType", [](TinyElf& e) { e.section(2, 2, TinyElf::kSymtab, 48, 1, 16); },
     "section 1, which it names as its string table, is not one"},
    {"StringTablePastTheEnd", [](TinyElf& e) { e.section(3, 3, TinyElf::kStrtab, 16 * kMiB); },
     "the string table (section 3): 16777216 bytes at offset 192 run past the end"},
    {"NameOutsideTheStrings", [](TinyElf& e) { e.symbol(2, 18, kDataEnd); },
     "symbol 2: its name at offset 18 lies outside the string table (section 3) of 18 bytes"},
    {"NameWithoutItsNul", [](TinyElf& e) { e.section(3, 3, TinyElf::kStrtab, 17); },
     "symbol 2: its name runs past the end of the string table (section 3)"},
    {"NamesSharingOneLongString", names_sharing_one_long_string,
     "the names up to symbol 2 add up to more than the 5494 bytes of the whole file"},
};

// Adds the parameter through WithParamInterface because ElfReaderTest already derives from Test;
// TestWithParam would bring in a second Test base.
class ElfDamageTest : public ElfReaderTest, public ::testing::WithParamInterface<Damage> {};
INSTANTIATE_TEST_SUITE_P(Images, ElfDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The emulator is created outside the try block so that its RAM can still be inspected after the
// refusal. Just std::runtime_error is caught: a std::bad_alloc or std::length_error from trusting
// a size in the file would fail the test.
TEST_P(ElfDamageTest, IsRefusedWithTheFileNamedAndNothingLoaded) {
  TinyElf elf;
  GetParam().apply(elf);
  const std::string path = write(elf);
  emu::Emulator emulator;
  try {
    emulator.load_elf(path);
    FAIL() << "loaded";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    // rfind with position 0 can match nowhere but at the start, so this asks for the path as a
    // prefix.
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
  }
  // Two sample addresses: where the sound segment would go, and 0x83FFFFF0, where the
  // SegmentAboveRam image would have started writing before running out of RAM.
  EXPECT_EQ(emulator.read_word(kSegmentAddress), emu::kFillWord);
  EXPECT_EQ(emulator.read_word(0x84000000 - 16), emu::kFillWord);
}

TEST_F(ElfReaderTest, LoadsOnlyRegularFilesOfASizeTheBoardCouldHold) {
  const std::string fifo = (dir_.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
  TinyElf too_large;
  // 64 MiB + 16 MiB + 1 = 83886081 bytes, one more than the largest file accepted.
  too_large.file_size = emu::kDefaultRamBytes + emu::elf::kFileRoomBeyondRam + 1;
  TinyElf huge;
  // The shift needs a 64-bit operand, since 1 << 40 does not fit an int. The message must print
  // the full 1099511627776, so the size may not be cut to 32 bits on the way.
  huge.file_size = uint64_t{1} << 40;
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir_.path().string(), "a directory, not an image file"},
      {fifo, "not a regular file (a device, a pipe or a socket), so not an image file"},
      {"/dev/zero", "not a regular file (a device, a pipe or a socket), so not an image file"},
      {(dir_.path() / "missing").string(), "cannot open: No such file or directory"},
      {write(too_large, "too-large"), "83886081 bytes, more than an image for this board can be: its 64 MiB of RAM "
                                      "and 16 MiB for headers and symbols (83886080 bytes)"},
      {write(huge, "huge"), "1099511627776 bytes, more than an image"},
  };
  for (const auto& c : cases) {
    emu::Emulator emulator;
    try {
      emulator.load_elf(c.path);
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << c.path << " loaded";
    } catch (const std::runtime_error& e) {
      // The path and the message together must open the text, which is stricter than the search in
      // ElfDamageTest; more may follow.
      EXPECT_EQ(std::string(e.what()).rfind(c.path + ": " + c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
