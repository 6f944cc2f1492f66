#!/usr/bin/env bash
# Cold build cost without the compiler cache: configures a fresh build directory, builds the
# given targets (default: the program alone) and prints, for each phase (configure, the page's
# npm build, the embedded assets, the C++ compile and link), CPU and wall time with the load
# average around it, then the slowest outputs from ninja's log.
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
mkdir -p "$dir"
export CCACHE_DISABLE=1
times=$(mktemp)
loads=$(mktemp)
# The 1-minute load average every 5 s: the before and after values alone miss what ran
# beside the build, and on a shared machine CPU seconds grow with that load.
(while sleep 5; do cut -d' ' -f1 /proc/loadavg; done) >"$loads" &
sampler=$!
trap 'kill "$sampler" 2>/dev/null; rm -f "$times" "$loads"' EXIT
total_cpu=0
total_wall=0
# phase NAME COMMAND...: runs the command under /usr/bin/time (children included once waited for).
phase() {
  local name=$1
  shift
  local before first
  before=$(cut -d' ' -f1 /proc/loadavg)
  first=$(($(wc -l <"$loads") + 1))
  if ! /usr/bin/time -f '%e %U %S' -o "$times" "$@" >>"$dir/build.log" 2>&1; then
    tail -30 "$dir/build.log"
    exit 1
  fi
  local wall user sys
  read -r wall user sys <"$times"
  local during
  during=$(tail -n +"$first" "$loads" | awk '{ s += $1; if ($1 > m) m = $1 } END {
    if (NR) printf "mean %.1f, max %.1f", s / NR, m; else print "too short to sample" }')
  printf '%-26s cpu %6.1f s (user %6.1f, sys %5.1f)  wall %6.1f s  load %s -> %s (during: %s)\n' \
    "$name" "$(awk "BEGIN { print $user + $sys }")" "$user" "$sys" "$wall" "$before" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$during"
  total_cpu=$(awk "BEGIN { print $total_cpu + $user + $sys }")
  total_wall=$(awk "BEGIN { print $total_wall + $wall }")
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
phase configure cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}"
phase "page (npm run build)" nice ninja -C "$dir" -j "$jobs" app/generated/ui-build.stamp
phase "embedded assets" nice ninja -C "$dir" -j "$jobs" app/generated/embedded_assets.cpp
phase "compile and link" nice ninja -C "$dir" -j "$jobs" "${targets[@]}"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "load during the build (1-minute average every 5 s): $(awk '{ s += $1; if ($1 > m) m = $1 } END {
  if (NR) printf "mean %.1f, max %.1f", s / NR, m }' "$loads")"
printf 'total: cpu %.0f s, wall %.0f s (-j%s, targets: %s)\n' "$total_cpu" "$total_wall" "$jobs" \
  "${targets[*]:-all} ${cmake_args[*]}"
echo "precompiled header refused in $(grep -c 'Winvalid-pch' "$dir/build.log" || true) files"
echo "warnings: $(grep -c 'warning:' "$dir/build.log" || true)"
# .ninja_log: start ms, end ms, mtime, output, hash (one line per output built).
echo "slowest outputs (s):"
awk -F'\t' 'NR > 1 { printf "%7.1f  %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" | sort -rn | head -${TOP:-25}
awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { s += $2 - $1; n++ } END { printf "%d objects, %.0f s summed\n", n, s / 1000 }' "$dir/.ninja_log"
