#!/usr/bin/env bash
# Cold build cost without the compiler cache: configures a fresh build directory, builds the
# given targets (default: the program alone) and prints CPU and wall time, the load average
# around the run and the slowest outputs from ninja's log.
# Usage: [JOBS=4] [CMAKE_ARGS=...] bench/build/cold_build.sh [build-dir] [target...|all]
# The defaults measure what scripts/run builds: the program alone, configured as it configures.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build/cold}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(nuvrel)
[[ ${targets[0]} == all ]] && targets=()
jobs=${JOBS:-4}
read -r -a cmake_args <<<"${CMAKE_ARGS--DNUVREL_DEBUG_INFO=lines -DNUVREL_UNITY=ON}"

rm -rf "$dir"
export CCACHE_DISABLE=1
times=$(mktemp)
trap 'rm -f "$times"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$dir"
if ! /usr/bin/time -f '%e %U %S' -o "$times" bash -c '
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $3 >"$1/build.log" &&
  nice ninja -C "$1" -j "$2" "${@:4}" >>"$1/build.log"' _ "$dir" "$jobs" "${cmake_args[*]}" "${targets[@]}"; then
  tail -30 "$dir/build.log"
  exit 1
fi
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
read -r wall user sys <"$times"
printf 'wall %.0f s   user %.0f s   sys %.0f s   cpu %.0f s   (-j%s, targets: %s)\n' \
  "$wall" "$user" "$sys" "$(awk "BEGIN { print $user + $sys }")" "$jobs" "${targets[*]:-all} ${cmake_args[*]}"
# .ninja_log: start ms, end ms, mtime, output, hash (one line per output built).
echo "precompiled header refused in $(grep -c 'Winvalid-pch' "$dir/build.log" || true) files"
echo "slowest outputs (s):"
awk -F'\t' 'NR > 1 { printf "%7.1f  %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" | sort -rn | head -${TOP:-25}
awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { s += $2 - $1; n++ } END { printf "%d objects, %.0f s summed\n", n, s / 1000 }' "$dir/.ninja_log"
