# Shared by build-image and compress-kernel: messages, the checks on inputs,
# the kernel's compression, and outputs that appear whole or not at all.
#
# A user's path is only ever an argument, after "--" for the tools that take
# one. The tools that cannot (lzma_alone, as) see a private copy under a fixed
# name in a work folder beside the outputs, so no path reaches their parsers.

unset CDPATH
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/layout.bash"
layout_read KERNEL_LOAD_ADDRESS LOADER_LINK_ADDRESS
readonly MAX_UNPACKED_SIZE=$((LOADER_LINK_ADDRESS - KERNEL_LOAD_ADDRESS))

# Classic .lzma with an 8 MiB dictionary, the real size in the header and no
# end marker: what the loader reads, in the settings it unpacks fastest.
readonly LZMA_SETTINGS=(-lc1 -lp2 -pb2 -d23)

program=${0##*/}

die() {
  printf '%s: %s\n' "$program" "$*" >&2
  exit 1
}
usage_error() {
  printf '%s: %s\n%s\n' "$program" "$1" "$usage" >&2
  exit 2
}
hex() { printf '0x%08X' "$1"; }
# 24772608 as 24,772,608
count() {
  local n=$1 groups=''
  while ((n >= 1000)); do
    groups=$(printf ',%03d%s' $((n % 1000)) "$groups")
    n=$((n / 1000))
  done
  printf '%d%s' "$n" "$groups"
}
# Tools run inside the work folder, so inputs are handed to them absolute.
absolute() { if [[ $1 == /* ]]; then printf '%s' "$1"; else printf '%s/%s' "$PWD" "$1"; fi; }

inputs=()  # never written, never removed
outputs=() # all written, or none left
staged=()  # the work folder's file for each output
created=() # folders made for the outputs, outermost first
work=''
committed=0 interrupted=0

same_as_an_input() {
  local input
  for input in "${inputs[@]}"; do [[ -e $1 && $1 -ef $input ]] && return 0; done
  return 1
}

# A refused or failed build leaves none of its outputs, neither new ones nor
# an earlier build's (as make removes a failed target); an interrupted one
# leaves the earlier set. Either way the folders it made go again.
finish() {
  local status=$? output i
  [[ -z $work ]] || rm -rf -- "$work"
  if ((status != 0 && !committed)); then
    if ((!interrupted)); then
      for output in "${outputs[@]}"; do same_as_an_input "$output" || rm -f -- "$output"; done
    fi
    for ((i = ${#created[@]} - 1; i >= 0; i--)); do rmdir -- "${created[i]}" 2>/dev/null || :; done
  fi
  exit "$status"
}
trap finish EXIT
trap 'interrupted=1; exit 129' HUP
trap 'interrupted=1; exit 130' INT
trap 'interrupted=1; exit 143' TERM

# PATH DESCRIPTION: a file the build reads, e.g. "kernel file".
check_input() {
  [[ -e $1 ]] || die "$1: no such $2"
  [[ -f $1 ]] || die "$1: not a regular file; the $2 cannot be a folder, FIFO or device"
  [[ -r $1 ]] || die "$1: cannot read the $2"
}

# OUTPUT STAGED...: the files the build will write, each with the work
# folder's name for it. Refused before anything is written: a folder, a name
# ending in "/", and any output that is one of the inputs.
claim_outputs() {
  local output input
  while (($#)); do
    output=$1
    [[ $output != */ ]] || die "$output: ends in '/'; name the output file, not a folder"
    [[ ! -d $output && ${output##*/} != . && ${output##*/} != .. ]] ||
      die "$output: is a folder; name the output file, e.g. $output/boot.elf"
    outputs+=("$output")
    staged+=("$2")
    shift 2
  done
  for output in "${outputs[@]}"; do
    for input in "${inputs[@]}"; do
      [[ ! -e $output || ! $output -ef $input ]] ||
        die "$output: is the input $input itself; the build would overwrite it, so name another output"
    done
  done
}

# DIR: the outputs' folder, created with its missing parents, and the work
# folder inside it so that the outputs arrive by renaming. Each name is noted
# before it is made, so that an interrupt at any point finds it.
make_work_folder() {
  local dir=$1 missing=()
  while [[ ! -d $dir ]]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname -- "$dir")
  done
  for dir in "${missing[@]}"; do
    created+=("$dir")
    mkdir -- "$dir" 2>/dev/null || die "$dir: cannot create the output folder"
  done
  dir=$1
  [[ $dir == /* ]] || dir=$PWD/$dir
  work=$dir/.$program.$$.$RANDOM
  mkdir -m 700 -- "$work" 2>/dev/null || {
    work=''
    die "$1: cannot write in the output folder"
  }
}

# Moves the staged files onto the outputs. Signals are ignored meanwhile, by
# the moves too, so that no interruption leaves a mix of two builds.
commit() {
  local i
  trap '' HUP INT TERM
  for i in "${!outputs[@]}"; do
    mv -fT -- "$work/${staged[i]}" "${outputs[i]}" || die "${outputs[i]}: cannot write the output"
  done
  committed=1
}

# RAW: the raw kernel must fit between the kernel load address and the loader.
check_kernel_size() {
  local size
  size=$(stat -L -c %s -- "$1")
  ((size > 0)) || die "$1: the kernel is empty; it must hold 1 to $(count $MAX_UNPACKED_SIZE) bytes"
  ((size <= MAX_UNPACKED_SIZE)) ||
    die "$1: the kernel, unpacked at $(hex $KERNEL_LOAD_ADDRESS), must end at or below the loader at" \
      "$(hex $LOADER_LINK_ADDRESS): at most $(count $MAX_UNPACKED_SIZE) bytes, and it has $(count "$size")"
}

# RAW: compresses the kernel into the work folder's stream.lzma.
compress_kernel() {
  cp -- "$1" "$work/kernel.bin" || die "$1: cannot read the kernel file"
  (cd -- "$work" && lzma_alone e kernel.bin stream.lzma "${LZMA_SETTINGS[@]}" >/dev/null 2>lzma.log) ||
    die "$1: lzma_alone failed: $(cat -- "$work/lzma.log")"
  rm -f -- "$work/kernel.bin"
}
