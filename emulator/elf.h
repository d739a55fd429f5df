// Just enough of ELF32 big-endian to load a boot image and read its symbols.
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
  std::vector<Segment> segments;  // the PT_LOAD ones, in file order
  std::map<std::string, uint32_t> symbols;
};

// Throws std::runtime_error naming the path and what is wrong.
File read(const std::string& path);

}  // namespace emu::elf
