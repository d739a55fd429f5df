// Just enough of ELF32 big-endian to load a boot image and read its symbols.
//
// The file may come from anywhere, so every size, count and offset in it is
// checked against the file and the board's RAM before anything is allocated
// or looped over: a damaged file is refused at once, in bounded memory.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu::elf {

struct Segment {
  uint32_t address;            // p_vaddr
  std::vector<uint8_t> bytes;  // p_filesz bytes from the file, then zeros up to p_memsz
};

struct File {
  uint32_t entry = 0;
  std::vector<Segment> segments;  // the PT_LOAD ones, in file order; together at most the RAM's size
  std::map<std::string, uint32_t> symbols;
};

// Room beyond the RAM's size for what else a file may hold: headers, symbols,
// debugging sections.
constexpr uint64_t kFileRoomBeyondRam = 16u << 20;

// Reads a regular file of at most ram_bytes + kFileRoomBeyondRam bytes.
// Throws std::runtime_error naming the path and what is wrong.
File read(const std::string& path, uint32_t ram_bytes);

// The same checks on bytes already in memory; `name` starts every message.
File parse(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t ram_bytes);

}  // namespace emu::elf
