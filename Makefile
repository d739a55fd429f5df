# Quorvex kernel loader: target build, boot image, emulated board and tests.
#
#   make demo [ARGS="a0 a1 a2 a3"]  build the demo image and boot it on the emulated board
#   make check                      build everything and run every test
#   make image KERNEL=raw.bin       (or KERNEL_LZMA=stream.lzma) [OUT=build/boot.elf]
#   make boot IMAGE=path [ARGS="a0 a1 a2 a3"]
#   make bench | make fuzz [FUZZ_SECONDS=n]

SHELL := /bin/bash
BUILD ?= build
TARGET_DIR := $(BUILD)/target
HOST_DIR := $(BUILD)/host
DEMO_DIR := $(BUILD)/demo
OUT ?= $(BUILD)/boot.elf
ARGS ?= 0 0 0 0
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

CROSS := mips-linux-gnu-
TARGET_CXX := $(CROSS)g++
TARGET_FLAGS := -march=mips32r2 -EB -mabi=32 -mno-abicalls -fno-pic -G0 -msoft-float \
	-mno-mips16 -mno-micromips -mno-dsp -mno-check-zero-division \
	-ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns -nostdlib \
	-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit \
	-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-jump-tables \
	-ffunction-sections -fdata-sections -Os -g \
	-std=c++20 -Wall -Wextra -Werror -Iloader/target -Iloader

LOADER_SOURCES := $(wildcard loader/*.cpp)
LOADER_OBJECTS := $(patsubst loader/%.cpp,$(TARGET_DIR)/%.o,$(LOADER_SOURCES)) $(TARGET_DIR)/startup.o
LOADER_LD := $(TARGET_DIR)/loader.ld

.PHONY: all deps target image demo boot check host test fuzz bench clean
.DELETE_ON_ERROR:

all: target

deps:
	@scripts/install-deps

$(TARGET_DIR)/%.o: loader/%.cpp $(wildcard loader/*.h loader/target/*.h) | $(TARGET_DIR)
	$(TARGET_CXX) $(TARGET_FLAGS) -c $< -o $@

$(TARGET_DIR)/startup.o: loader/startup.S loader/layout.h | $(TARGET_DIR)
	$(TARGET_CXX) $(TARGET_FLAGS) -x assembler-with-cpp -c $< -o $@

$(LOADER_LD): loader/loader.ld loader/layout.h | $(TARGET_DIR)
	$(TARGET_CXX) -E -P -x c -Umips -Iloader $< -o $@

$(TARGET_DIR):
	@mkdir -p $@

target: $(LOADER_OBJECTS) $(LOADER_LD)

# ---- boot images ----
DEMO_KERNEL := $(DEMO_DIR)/kernel.bin
DEMO_IMAGE := $(DEMO_DIR)/boot.elf
EMUBOARD := $(HOST_DIR)/plain/emulator/emuboard

$(DEMO_KERNEL): $(wildcard emulator/demo-kernel/*) loader/layout.h
	emulator/demo-kernel/build-demo-kernel $@

$(DEMO_IMAGE): $(DEMO_KERNEL) $(LOADER_OBJECTS) $(LOADER_LD) image/build-image image/container.ld
	image/build-image --kernel $(DEMO_KERNEL) --out $@

image: target
ifdef KERNEL_LZMA
	image/build-image --kernel-lzma $(KERNEL_LZMA) --out $(OUT)
else ifdef KERNEL
	image/build-image --kernel $(KERNEL) --out $(OUT)
else
	@echo "make image: name the kernel with KERNEL=raw-kernel.bin or KERNEL_LZMA=stream.lzma" >&2; exit 1
endif

# ---- host build: unit tests, the emulator, target tests ----
$(HOST_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(HOST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOADER_SANITIZE=ON \
		-DLOADER_BUILD_DIR=$(abspath $(BUILD)) >/dev/null

host: $(HOST_DIR)/build.ninja
	cmake --build $(HOST_DIR) -j $(JOBS)

demo: deps
	$(MAKE) --no-print-directory target host $(DEMO_IMAGE)
	$(EMUBOARD) --image $(DEMO_IMAGE) --args $(ARGS) --live

boot: host
	@test -n "$(IMAGE)" || { echo "make boot: name the image with IMAGE=path" >&2; exit 1; }
	$(EMUBOARD) --image $(IMAGE) --args $(ARGS) --live

# Fuzzing first, so that ctest's summary is the last thing printed.
check: deps
	$(MAKE) --no-print-directory target host $(DEMO_IMAGE)
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_SECONDS)
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

# ---- fuzzing (clang, libFuzzer) ----
FUZZ_DIR := $(BUILD)/fuzz
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_C_COMPILER=clang -DLOADER_FUZZ=ON -DLOADER_SANITIZE=OFF >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	tests/fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# ---- benchmarks: optimised, no sanitizers ----
BENCH_DIR := $(BUILD)/bench
bench: deps
	$(MAKE) --no-print-directory target $(DEMO_IMAGE)
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOADER_SANITIZE=OFF \
		-DLOADER_BUILD_DIR=$(abspath $(BUILD)) >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run-benchmarks $(BENCH_DIR) $(BUILD)

clean:
	rm -rf $(BUILD)
