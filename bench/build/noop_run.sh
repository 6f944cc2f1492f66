#!/usr/bin/env bash
# What scripts/run costs with nothing changed, up to where it starts the program: its setup and
# build lines, taken from scripts/run itself and run as it runs them, RUNS times (default 5)
# after one untimed run. Prints each run's wall and CPU seconds per step, the median total and
# the load average around the runs. Run scripts/run once first, so that its build exists.
# Usage: [RUNS=5] bench/build/noop_run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t steps < <(grep -E '^scripts/(setup|build)( |$)' scripts/run)
if ((${#steps[@]} != 2)); then
  echo "noop_run: scripts/run should have one setup and one build line" >&2
  exit 1
fi
runs=${RUNS:-5}
log=$(mktemp)
times=$(mktemp)
trap 'rm -f "$log" "$times"' EXIT

# step COMMAND: runs one line of scripts/run; prints "wall cpu".
step() {
  if ! /usr/bin/time -f '%e %U %S' -o "$times" bash -c "$1" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$times"
}

# The untimed run brings the build up to date; every timed one must then find nothing to do.
for s in "${steps[@]}"; do step "$s" >/dev/null; done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
totals=()
for ((i = 1; i <= runs; i++)); do
  line="run $i:"
  total=0
  for s in "${steps[@]}"; do
    read -r wall cpu < <(step "$s")
    if [[ $s == scripts/build* ]] && ! grep -q 'no work to do' "$log"; then
      echo "noop_run: the build was not up to date:" >&2
      cat "$log" >&2
      exit 1
    fi
    line+=$(printf ' %s %.2f s (cpu %.2f s),' "${s%% *}" "$wall" "$cpu")
    total=$(awk -v t="$total" -v w="$wall" 'BEGIN { print t + w }')
  done
  echo "$line total $(printf '%.2f' "$total") s"
  totals+=("$total")
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
median=$(printf '%s\n' "${totals[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
printf 'median of %d: %.2f s to where scripts/run starts the program (goal: at most 2 s)\n' \
  "$runs" "$median"
