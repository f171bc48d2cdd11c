# Shared by the scripts: where the trees are and how to configure them.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# The compiler cache serves every clone on this machine: paths are taken
# relative to the checkout, and the folder a compile runs in is left out.
# It also serves the compiles of the tests' precompiled headers and of the
# files that use them, which it otherwise declines: the headers are made
# moments before their use, and their definitions are not in the text.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

stage_start() { stage_name=$1; stage_t0=$(date +%s); echo "== $stage_name"; }
stage_end() { echo "== $stage_name done in $(( $(date +%s) - stage_t0 )) s"; }

# configure <build dir> [clang] [cmake args...]
# Trees are built with the system's compiler, or with clang when asked; a
# tree first configured for the other compiler starts afresh.
configure() {
  local dir=$1; shift
  local compiler=()
  if [ "${1:-}" = clang ]; then
    compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    shift
  fi
  if [ -f "$dir/CMakeCache.txt" ]; then
    local was_clang=0
    grep -q '^CMAKE_CXX_COMPILER:.*clang++$' "$dir/CMakeCache.txt" && was_clang=1
    if [ "$was_clang" != "$(( ${#compiler[@]} > 0 ))" ]; then
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
  fi
  cmake -S "$top" -B "$dir" -G Ninja "${compiler[@]}" "$@" >/dev/null
}
