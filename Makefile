# Quorvex kernel loader: target build, boot image, emulated board and tests.
#
#   make demo [ARGS="a0 a1 a2 a3"]  build the demo image and boot it on the emulated board
#   make check [FUZZ_SECONDS=n]     build everything, run every test and fuzz for n seconds (0: no fuzzing)
#   make test                       build everything and run every test, without fuzzing
#   make image KERNEL=raw.bin       (or KERNEL_LZMA=stream.lzma) [OUT=build/boot.elf]
#   make boot IMAGE=path [ARGS="a0 a1 a2 a3"]
#   make bench | make fuzz [FUZZ_SECONDS=n] | make target | make clean
#   V=1 shows every command in full; BUILD=dir builds elsewhere than build/.
#
# KERNEL, KERNEL_LZMA, OUT, IMAGE, ARGS and BUILD count only when given on the
# command line: a variable of the same name in the environment is ignored. The
# paths reach the scripts unchanged, as single words, whatever they contain.

SHELL := /bin/bash

# $(call given,NAME,DEFAULT): NAME's text exactly as given on the command line,
# never expanded by make, or DEFAULT.
given = $(if $(filter command line,$(origin $1)),$(value $1),$2)
# $(call without,TEXT,CHARACTERS): TEXT with every one of CHARACTERS removed.
without = $(if $2,$(call without,$(subst $(firstword $2),,$1),$(wordlist 2,$(words $2),$2)),$1)
digits := 0 1 2 3 4 5 6 7 8 9
letters := a b c d e f g h i j k l m n o p q r s t u v w x y z A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
# $(call number,NAME): refuses a NAME that is not a whole number.
number = $(if $(and $(strip $(value $1)),$(if $(call without,$(value $1),$(digits)),,ok)),,$(error $1=$(value $1): give a whole number))

# Every target's name holds BUILD, and make cannot handle spaces, quotes or
# the like in file names.
override BUILD := $(call given,BUILD,build)
ifneq ($(call without,$(abspath $(BUILD)),$(letters) $(digits) / . _ + -),)
  $(error BUILD=$(BUILD): the build folder's path ($(abspath $(BUILD))) may hold only letters, digits and / . _ + -, as make cannot handle other characters in file names)
endif

unexport KERNEL KERNEL_LZMA OUT IMAGE ARGS
export image_kernel := $(call given,KERNEL)
export image_stream := $(call given,KERNEL_LZMA)
export image_out := $(call given,OUT,$(BUILD)/boot.elf)
export boot_image := $(call given,IMAGE)
export boot_args := $(call given,ARGS,0 0 0 0)

ifneq ($(filter image,$(MAKECMDGOALS)),)
  ifeq ($(image_kernel)$(image_stream),)
    $(error make image: name the kernel with KERNEL=raw-kernel.bin or KERNEL_LZMA=stream.lzma)
  endif
  ifneq ($(and $(image_kernel),$(image_stream)),)
    $(error make image: name the kernel with either KERNEL or KERNEL_LZMA, not both)
  endif
endif
ifneq ($(filter boot,$(MAKECMDGOALS)),)
  ifeq ($(boot_image),)
    $(error make boot: name the image with IMAGE=path)
  endif
endif

FUZZ_SECONDS ?= 60
ifeq ($(origin JOBS),undefined)
  JOBS := $(shell nproc)
endif
$(call number,FUZZ_SECONDS)
$(call number,JOBS)

TARGET_DIR := $(BUILD)/target
HOST_DIR := $(BUILD)/host
DEMO_DIR := $(BUILD)/demo
FUZZ_DIR := $(BUILD)/fuzz
BENCH_DIR := $(BUILD)/bench

# Quiet build lines unless V=1: $(call show,WHAT,FILE) before a command.
ifeq ($(V),1)
  show =
  CMAKE_BUILD_VERBOSE := -v
else
  show = @printf '  %-6s %s\n' '$1' '$2';
  CMAKE_BUILD_VERBOSE :=
endif

CROSS := mips-linux-gnu-
TARGET_CXX := $(CROSS)g++
TARGET_FLAGS := -march=mips32r2 -EB -mabi=32 -mno-abicalls -fno-pic -G0 -msoft-float \
	-mno-mips16 -mno-micromips -mno-dsp -mno-check-zero-division \
	-ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns -nostdlib \
	-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit \
	-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-jump-tables \
	-ffunction-sections -fdata-sections -Os -g \
	-std=c++20 -Wall -Wextra -Werror -Iloader/target -Iloader

# The same pattern as tests/host_board/CMakeLists.txt globs for the host build.
LOADER_SOURCES := $(sort $(wildcard loader/*.cpp))
LOADER_OBJECTS := $(TARGET_DIR)/startup.o $(patsubst loader/%.cpp,$(TARGET_DIR)/%.o,$(LOADER_SOURCES))
LOADER_ARCHIVE := $(TARGET_DIR)/loader.a
OBJECT_LIST := $(TARGET_DIR)/objects.list
LINK_SCRIPTS := $(TARGET_DIR)/loader.ld $(TARGET_DIR)/container.ld
# What build-image links: exactly this build's loader.
IMAGE_LINK := --objects $(LOADER_ARCHIVE) --loader-script $(TARGET_DIR)/loader.ld \
	--container-script $(TARGET_DIR)/container.ld
IMAGE_SCRIPTS := image/build-image image/common.bash scripts/layout.bash

.PHONY: all deps target image demo demo-image boot host check test fuzz fuzz-build bench clean
.DELETE_ON_ERROR:
FORCE:

all: target

deps:
	@scripts/install-deps

$(TARGET_DIR)/%.o: loader/%.cpp $(wildcard loader/*.h loader/target/*.h) | $(TARGET_DIR)
	$(call show,CXX,$@)$(TARGET_CXX) $(TARGET_FLAGS) -c $< -o $@

$(TARGET_DIR)/startup.o: loader/startup.S loader/layout.h | $(TARGET_DIR)
	$(call show,AS,$@)$(TARGET_CXX) $(TARGET_FLAGS) -x assembler-with-cpp -c $< -o $@

# Rewritten only when the list changes, so that a source taken away rebuilds
# the archive too. Names only: make runs here with BUILD relative and absolute.
$(OBJECT_LIST): FORCE | $(TARGET_DIR)
	@printf '%s\n' $(notdir $(LOADER_OBJECTS)) | cmp -s - $@ || printf '%s\n' $(notdir $(LOADER_OBJECTS)) >$@

# Exactly the listed objects, startup's first: a stale object in the folder
# never reaches an image.
$(LOADER_ARCHIVE): $(LOADER_OBJECTS) $(OBJECT_LIST)
	$(call show,AR,$@)rm -f $@ && $(CROSS)ar rcD $@ $(LOADER_OBJECTS)

# Both link scripts take the memory map from layout.h, preprocessed alike.
$(TARGET_DIR)/loader.ld: loader/loader.ld
$(TARGET_DIR)/container.ld: image/container.ld
$(LINK_SCRIPTS): loader/layout.h | $(TARGET_DIR)
	$(call show,CPP,$@)$(TARGET_CXX) -E -P -x c -Umips -Iloader $(filter %.ld,$^) -o $@

$(TARGET_DIR):
	@mkdir -p $@

target: $(LOADER_ARCHIVE) $(LINK_SCRIPTS)

# ---- boot images ----
DEMO_KERNEL := $(DEMO_DIR)/kernel.bin
DEMO_STREAM := $(DEMO_DIR)/kernel.lzma
DEMO_IMAGE := $(DEMO_DIR)/boot.elf
EMUBOARD := $(HOST_DIR)/plain/emulator/emuboard

$(DEMO_KERNEL): $(wildcard emulator/demo-kernel/*) loader/layout.h
	$(call show,KERNEL,$@)emulator/demo-kernel/build-demo-kernel $@

# Compressed once: a loader edit only links the image again.
$(DEMO_STREAM): $(DEMO_KERNEL) image/compress-kernel image/common.bash scripts/layout.bash
	$(call show,LZMA,$@)image/compress-kernel -- $< $@

$(DEMO_IMAGE): $(DEMO_STREAM) $(LOADER_ARCHIVE) $(LINK_SCRIPTS) $(IMAGE_SCRIPTS)
	$(call show,IMAGE,$@)image/build-image --kernel-lzma $< --out $@ $(IMAGE_LINK)

# The scripts write their outputs whole or not at all; make must not take
# away one of them on an interrupt.
.PRECIOUS: $(DEMO_STREAM) $(DEMO_IMAGE)

demo-image: $(DEMO_IMAGE)

image: target
	@printf '  %-6s %s\n' IMAGE "$$image_out"
	@image/build-image $(if $(image_kernel),--kernel "$$image_kernel",--kernel-lzma "$$image_stream") \
		--out "$$image_out" $(IMAGE_LINK)

# ---- host build: unit tests, the emulator, target tests ----
# Its target tests bring the cross build up to date themselves (make target
# demo-image), so cmake --build and ctest alone test the current loader too.
$(HOST_DIR)/build.ninja: CMakeLists.txt
	$(call show,CMAKE,$(HOST_DIR))cmake -S . -B $(HOST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DLOADER_SANITIZE=ON -DLOADER_BUILD_DIR=$(abspath $(BUILD)) >/dev/null

host: target demo-image $(HOST_DIR)/build.ninja
	$(call show,NINJA,$(HOST_DIR))cmake --build $(HOST_DIR) -j $(JOBS) $(CMAKE_BUILD_VERBOSE)

demo: deps
	@$(MAKE) --no-print-directory host
	@set -f; $(EMUBOARD) --image $(DEMO_IMAGE) --args $$boot_args --live

boot: host
	@set -f; $(EMUBOARD) --image "$$boot_image" --args $$boot_args --live

# The fuzz run takes one core for its fixed time, beside the tests.
check: deps
	@$(MAKE) --no-print-directory host $(if $(filter-out 0,$(FUZZ_SECONDS)),fuzz-build)
	@scripts/run-tests $(HOST_DIR) $(JOBS) $(if $(filter 1,$(V)),--verbose) \
		$(if $(filter-out 0,$(FUZZ_SECONDS)),--fuzz $(FUZZ_DIR) $(FUZZ_SECONDS))

test: deps
	@$(MAKE) --no-print-directory host
	@scripts/run-tests $(HOST_DIR) $(JOBS) $(if $(filter 1,$(V)),--verbose)

# ---- fuzzing (clang, libFuzzer) ----
$(FUZZ_DIR)/build.ninja: CMakeLists.txt
	$(call show,CMAKE,$(FUZZ_DIR))cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DLOADER_FUZZ=ON -DLOADER_SANITIZE=OFF >/dev/null

fuzz-build: deps $(FUZZ_DIR)/build.ninja
	$(call show,NINJA,$(FUZZ_DIR))cmake --build $(FUZZ_DIR) -j $(JOBS) $(CMAKE_BUILD_VERBOSE)

# The fuzz script itself skips a run of 0 seconds, which libFuzzer would take for no limit.
fuzz: fuzz-build
	@tests/fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# ---- benchmarks: optimised, no sanitizers ----
bench: deps
	@$(MAKE) --no-print-directory target demo-image
	$(call show,CMAKE,$(BENCH_DIR))cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DLOADER_SANITIZE=OFF -DLOADER_BUILD_DIR=$(abspath $(BUILD)) >/dev/null
	$(call show,NINJA,$(BENCH_DIR))cmake --build $(BENCH_DIR) -j $(JOBS) $(CMAKE_BUILD_VERBOSE)
	@bench/run-benchmarks $(BENCH_DIR) $(BUILD)

clean:
	rm -rf $(BUILD)
