# The loader's memory map for shell scripts, read from loader/layout.h through
# the preprocessor, so that no script writes an address or a size out again.
#
#   source scripts/layout.bash
#   layout_read LOADER_LINK_ADDRESS STREAM_HEADER_SIZE ...
#
# sets each name given to its value as a plain number.

layout_read() {
  local header values name value
  header=$(cd "$(dirname "${BASH_SOURCE[0]}")/../loader" && pwd)/layout.h
  # Every plain macro becomes a variable of the subshell, so that $(( )) expands
  # the ones that name others (KERNEL_LOAD_ADDRESS is IMAGE_LOAD_ADDRESS). Only
  # arithmetic text is taken, since $(( )) evaluates it.
  values=$(
    arithmetic='^[A-Za-z0-9_ ()+*/<>&|~-]+$'
    while read -r _ name value; do
      [[ $name =~ ^[A-Z][A-Z0-9_]*$ && $value =~ $arithmetic ]] && declare "$name=$value"
    done < <(mips-linux-gnu-cpp -undef -dM -x c "$header")
    for name; do
      [[ -n ${!name-} ]] || { echo "${0##*/}: $header defines no $name" >&2; exit 1; }
      echo "$name=$((name))"
    done
  ) || exit 1
  while IFS='=' read -r name value; do declare -g "$name=$value"; done <<<"$values"
}
