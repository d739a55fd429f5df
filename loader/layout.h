/*
 * The loader's memory map. Included by startup.S, by loader.ld (through the C
 * preprocessor) and by the C++ code, so the first half is plain #defines only.
 *
 * Addresses that follow from the stream's length (StreamStart, StreamEnd,
 * GlobalsBlock, StackTop) are not here: the link script derives them from
 * the final placement, with the sizes defined below.
 */
#ifndef LOADER_LAYOUT_H
#define LOADER_LAYOUT_H

/* Where the boot firmware loads and enters the image; the kernel is unpacked
 * to the same address once the loader has moved out of the way. */
#define IMAGE_LOAD_ADDRESS 0x80060000
#define KERNEL_LOAD_ADDRESS IMAGE_LOAD_ADDRESS

/* Where the loader is linked and runs after moving itself. Everything between
 * the kernel load address and here is room for the unpacked kernel. */
#define LOADER_LINK_ADDRESS 0x81800000

/* Both primary caches have lines of 32 bytes; the cache loops step by a
 * line and align their bounds with this shift. */
#define CACHE_LINE_SHIFT 5
#define CACHE_LINE_SIZE (1 << CACHE_LINE_SHIFT)
#define GLOBALS_ALIGN CACHE_LINE_SIZE /* the move's cache loop ends at GlobalsBlock */
#define GLOBALS_SIZE 32               /* eight 32-bit words */
#define LOADER_STACK_SIZE 8192
#define STACK_ARGUMENT_AREA 16 /* left free below StackTop for the first frame */

#define STREAM_ALIGN 4
#define STRING_ALIGN 4
#define STREAM_HEADER_SIZE 13

/* The SoC UART, a 16550 with registers 4 bytes apart, reached through kseg1. */
#define UART_PHYSICAL_BASE 0x18020000
#define KSEG1_BASE 0xA0000000
#define UART_BASE (KSEG1_BASE + UART_PHYSICAL_BASE)
#define UART_THR_OFFSET 0x00
#define UART_LSR_OFFSET 0x14
#define UART_LSR_THRE 0x20

/* Cache operations on one line, addressed by virtual address. */
#define CACHE_OP_HIT_INVALIDATE_I 0x10
#define CACHE_OP_HIT_WRITEBACK_INV_D 0x15

#if defined(__cplusplus)
#include <stdint.h>

namespace layout {

constexpr uint32_t ImageLoadAddress = IMAGE_LOAD_ADDRESS;
constexpr uint32_t KernelLoadAddress = KERNEL_LOAD_ADDRESS;
constexpr uint32_t LoaderLinkAddress = LOADER_LINK_ADDRESS;
constexpr uint32_t CacheLineShift = CACHE_LINE_SHIFT;
constexpr uint32_t CacheLineSize = CACHE_LINE_SIZE;
constexpr uint32_t GlobalsAlign = GLOBALS_ALIGN;
constexpr uint32_t GlobalsSize = GLOBALS_SIZE;
constexpr uint32_t LoaderStackSize = LOADER_STACK_SIZE;
constexpr uint32_t StackArgumentArea = STACK_ARGUMENT_AREA;
constexpr uint32_t StreamHeaderSize = STREAM_HEADER_SIZE;

/* Largest unpacked kernel: it must end at or below the running loader. */
constexpr uint32_t MaxUnpackedSize = LoaderLinkAddress - KernelLoadAddress;

constexpr uint32_t UartThr = UART_BASE + UART_THR_OFFSET;
constexpr uint32_t UartLsr = UART_BASE + UART_LSR_OFFSET;
constexpr uint32_t UartLsrThre = UART_LSR_THRE;

static_assert(KernelLoadAddress == ImageLoadAddress, "the kernel is unpacked where the image was loaded");
static_assert(KernelLoadAddress < LoaderLinkAddress, "the kernel grows upward towards the loader");
static_assert(MaxUnpackedSize == 0x017A0000u, "room for the unpacked kernel");
static_assert(CacheLineSize == 32, "the cache loops step by 32-byte lines");
static_assert(LoaderLinkAddress % CacheLineSize == 0, "the move's cache loop starts on a line");
static_assert(KernelLoadAddress % CacheLineSize == 0, "the kernel's cache loop starts on a line");
static_assert(GlobalsAlign % CacheLineSize == 0, "the move's cache loop ends on a line");
static_assert(GlobalsSize == 8 * 4, "eight 32-bit globals");
static_assert(LoaderStackSize % 8 == 0 && StackArgumentArea % 8 == 0, "the stack stays 8-byte aligned");
static_assert((LoaderLinkAddress & 0xE0000000u) == 0x80000000u, "the loader runs in kseg0");
static_assert((KernelLoadAddress & 0xE0000000u) == 0x80000000u, "the kernel runs in kseg0");
static_assert((UartThr & 0xE0000000u) == 0xA0000000u, "the UART is reached uncached");

}  // namespace layout

#endif
#endif
