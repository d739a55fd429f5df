// The loader's console texts. Each is its own 4-byte aligned constant so that
// the image lays them out on 4-byte boundaries, zero-filled between.
#pragma once

#define LOADER_MESSAGE(name, text) alignas(4) constexpr char name[] = text

LOADER_MESSAGE(kBanner, "\n\nQuorvex kernel loader for AR7XXX/AR9XXX\n");
LOADER_MESSAGE(kNotice, "Unpacks the LZMA kernel to 0x80060000 and starts it.\n");
LOADER_MESSAGE(kIncorrectProperties, "Incorrect LZMA stream properties!\n");
LOADER_MESSAGE(kUnpackedSizeOutOfRange, "Unpacked kernel size out of range!\n");
LOADER_MESSAGE(kSystemHalted, "\nSystem halted!\n");
LOADER_MESSAGE(kDecompressing, "Decompressing kernel... ");
LOADER_MESSAGE(kDone, "done!\n");
LOADER_MESSAGE(kFailed, "failed, ");
LOADER_MESSAGE(kDataError, "data error!\n");
LOADER_MESSAGE(kStartingKernel, "Starting kernel at %08x...\n\n");
