// The main routine: banner, stream header, one run of the decoder, cache
// write-back over the unpacked kernel, and the jump into it.
#include "main.h"

#include "board.h"
#include "lp_print.h"
#include "lzma_decode.h"
#include "messages.h"

namespace {

constexpr uint32_t kPropertiesLimit = 9 * 5 * 5;  // lc < 9, lp < 5, pb < 5
constexpr uint32_t kDictionarySizeBytes = 4;
constexpr uint32_t kSizeWordBytes = 4;
static_assert(1 + kDictionarySizeBytes + 2 * kSizeWordBytes == layout::StreamHeaderSize);

[[noreturn]] void halt_after(const char* message) {
  console_printf(message);
  console_printf(kSystemHalted);
  board::halt();
}

// Little-endian, as the header stores its words.
uint32_t read_header_word() {
  uint32_t word = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) word |= stream_read_byte() << shift;
  return word;
}

// The properties byte, (pb * 5 + lp) * 9 + lc, is split by repeated
// subtraction rather than by division: below 225 each quotient is at most 4,
// so the loops are a few steps, and the split keeps that plain form.
uint32_t take_quotient(uint32_t& value, uint32_t divisor) {
  uint32_t quotient = 0;
  while (value >= divisor) {
    value -= divisor;
    ++quotient;
  }
  return quotient;
}

void write_back_kernel(uint32_t start, uint32_t size) {
  constexpr uint32_t kLineMask = ~(layout::CacheLineSize - 1);
  const uint32_t last = (start + size - 1) & kLineMask;
  for (uint32_t line = start & kLineMask;; line += layout::CacheLineSize) {
    board::writeback_invalidate_dcache_line(line);
    board::invalidate_icache_line(line);
    if (line == last) break;
  }
}

}  // namespace

// The globals are reached through volatile here and in the main routine, so
// that their stores keep the order written, whatever the optimiser makes of
// the calls: the count, then the byte fetched, then the pointer.
extern "C" uint32_t stream_read_byte() {
  volatile InputCursorWords& cursor = board::globals().InputCursor;
  cursor.bytes_left = cursor.bytes_left - 1;
  const uint8_t* const next = cursor.next;
  const uint32_t byte = *static_cast<const volatile uint8_t*>(next);
  cursor.next = next + 1;
  return byte;
}

extern "C" void unpack_and_start_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  const BootArguments boot_arguments{a0, a1, a2, a3};
  volatile Globals& globals = board::globals();

  console_printf(kBanner);
  console_printf(kNotice);

  globals.KernelLoadAddress = layout::KernelLoadAddress;
  globals.InputCursor.next = board::stream_start();
  globals.InputCursor.bytes_left = static_cast<uint32_t>(board::stream_end() - board::stream_start());

  uint8_t properties_block[1 + kDictionarySizeBytes];  // the dictionary size is never used
  for (uint8_t& byte : properties_block) byte = static_cast<uint8_t>(stream_read_byte());
  globals.UnpackedSize = read_header_word();
  read_header_word();  // the size's high word does not count

  uint32_t properties = properties_block[0];
  if (properties >= kPropertiesLimit) halt_after(kIncorrectProperties);
  // A size of 0 would run the cache loop over the whole address space, and a
  // larger one than the room below the loader would unpack over it.
  const uint32_t unpacked_size = globals.UnpackedSize;
  if (unpacked_size == 0 || unpacked_size > layout::MaxUnpackedSize) halt_after(kUnpackedSizeOutOfRange);

  volatile DecoderSettingsWords& settings = globals.DecoderSettings;
  settings.pb = take_quotient(properties, 9 * 5);
  settings.lp = take_quotient(properties, 9);
  settings.lc = properties;

  console_printf(kDecompressing);
  if (lzma_decode(unpacked_size) != DecodeSuccess) {
    console_printf(kFailed);
    halt_after(kDataError);
  }
  console_printf(kDone);

  // The write-back, the message and the jump take the load address and the
  // size from the globals, not from registers kept across the decoder: what
  // is written back and entered is what GlobalsBlock records for a debugger.
  const uint32_t kernel = globals.KernelLoadAddress;
  write_back_kernel(kernel, globals.UnpackedSize);
  console_printf(kStartingKernel, kernel);
  board::start_kernel(boot_arguments, kernel);
}
