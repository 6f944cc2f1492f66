#!/usr/bin/env bash
# Time from starting scripts/run (serve mode) until it prints the program's address, and the
# CPU seconds spent on the way; then stops the program.
# Usage: [CCACHE_DISABLE=1] bench/build/run_to_address.sh   (cold: rm -rf build/main first)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp)
times=$(mktemp)
trap 'rm -f "$out" "$times"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/time -f '%U %S' -o "$times" scripts/run >"$out" 2>&1 &
runner=$!
until grep -q 'http://127\.0\.0\.1' "$out"; do
  if ! kill -0 "$runner" 2>/dev/null; then
    cat "$out"
    exit 1
  fi
  sleep 0.05
done
end=$(date +%s.%N)
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
# scripts/run ends in exec, so the program is the process /usr/bin/time waits for.
pkill -TERM -P "$runner" || true
wait "$runner" || true
# The last line: the first says the program was stopped by a signal.
read -r user sys < <(tail -1 "$times")
awk -v s="$start" -v e="$end" -v u="$user" -v y="$sys" \
  'BEGIN { printf "address after %.2f s wall, %.1f s user + %.1f s sys CPU\n", e - s, u, y }'
