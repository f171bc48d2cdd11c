# Shared by the scripts: where the trees are and how to configure them.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

stage_start() { stage_name=$1; stage_t0=$(date +%s); echo "== $stage_name"; }
stage_end() { echo "== $stage_name done in $(( $(date +%s) - stage_t0 )) s"; }

# configure <build dir> [cmake args...]
configure() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
}
