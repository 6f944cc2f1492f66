#!/usr/bin/env bash
# The desktop window against a VTE terminal (xfce4-terminal) on the same X server: `cat` of a
# 64 MiB file, timed by the shell in each (until the terminal's last read, give or take what the
# pseudo-terminal holds), the sides taking turns, three rounds; with --stress all again with
# `stress-ng --cpu <processors>` beside it (started for that part only, stopped by its pid).
# Prints each run with the load average, and each side's median.
#
#   bench/desktop/setup-vte-peer     # once: installs xfce4-terminal
#   scripts/with-test-services bench/desktop/vte_compare.sh [--stress] [rounds] [MiB]
set -euo pipefail
cd "$(dirname "$0")/../.."
stress=0
if [[ ${1:-} == --stress ]]; then
  stress=1
  shift
fi
rounds=${1:-3}
mib=${2:-64}
bench=${NUVREL_BENCH_DIR:-build/ci/bench}/desktop/bench_desktop_output
[[ -n ${DISPLAY:-} ]] || { echo "no display: run under scripts/with-test-services" >&2; exit 2; }
command -v xfce4-terminal >/dev/null || { echo "run bench/desktop/setup-vte-peer first" >&2; exit 2; }

dir=$(mktemp -d /tmp/nuvrel-vte-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
line='0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-over-it'
lines=$((mib * 1024 * 1024 / (${#line} + 1)))
# From a process substitution: yes ends on SIGPIPE, which pipefail would count as a failure.
head -n "$lines" < <(yes "$line") >"$dir/big.txt"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# The window: the program's page in its own window, the shell's time for the cat.
window_ms() {
  "$bench" "$mib" 0 0 1 | sed -n 's/.*"pty_cat_ms":\[\([0-9]*\)\].*/\1/p'
}

# xfce4-terminal of its own (no shared server), a home of its own, the same shell line.
vte_ms() {
  local out="$dir/vte.out" home="$dir/home"
  rm -f "$out"
  mkdir -p "$home"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" NO_AT_BRIDGE=1 dbus-run-session -- \
    xfce4-terminal --disable-server --geometry=160x45 -x bash --norc -c \
    "s=\${EPOCHREALTIME/./}; cat '$dir/big.txt'; e=\${EPOCHREALTIME/./}; echo \$(((e-s)/1000)) > '$out'" \
    >/dev/null 2>&1 &
  local pid=$! waited=0
  until [[ -s $out ]] || ((waited > 600)); do
    sleep 0.2
    waited=$((waited + 1))
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  cat "$out" 2>/dev/null || echo "none"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

part() {
  local name=$1 w=() v=()
  for ((r = 0; r < rounds; r++)); do
    local before
    before=$(load)
    if ((r % 2 == 0)); then
      w+=("$(window_ms)")
      v+=("$(vte_ms)")
    else
      v+=("$(vte_ms)")
      w+=("$(window_ms)")
    fi
    echo "$name round $r: window ${w[-1]} ms, vte ${v[-1]} ms (load $before -> $(load))"
  done
  local wm vm
  wm=$(printf '%s\n' "${w[@]}" | median)
  vm=$(printf '%s\n' "${v[@]}" | median)
  echo "$name median: window $wm ms, vte $vm ms, vte/window $(awk "BEGIN {printf \"%.2f\", $vm / $wm}")"
}

part idle
if ((stress)); then
  stress-ng --cpu "$(nproc)" >/dev/null 2>&1 &
  stress_pid=$!
  sleep 2
  part stress
  kill "$stress_pid"
  wait "$stress_pid" 2>/dev/null || true
fi
