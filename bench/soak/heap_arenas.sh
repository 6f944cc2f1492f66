#!/usr/bin/env bash
# What the C library's allocator holds in a running program, arena by arena: the memory each
# arena has from the system, how much of it is free (held, not in use), and the threads that
# allocate from it (by name). Attaches gdb for a moment (the program stops for about a second);
# needs gdb and the C library's debug symbols (libc6-dbg) for the thread-to-arena part.
#   bench/soak/heap_arenas.sh PID
set -euo pipefail
pid=${1:?usage: $0 PID}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
chmod 777 "$out"
gdb -p "$pid" -batch -nx \
  -ex "set \$f = (void*)fopen(\"$out/info.xml\",\"w\")" \
  -ex 'call (int)malloc_info(0,$f)' -ex 'call (int)fclose($f)' \
  -ex 'thread apply all -q p (void*)thread_arena' >"$out/gdb.log" 2>&1
# gdb prints the arenas in its "thread apply all" order (last thread first).
grep -F '(void *)' "$out/gdb.log" | sed -E 's/.*0x([0-9a-f]+).*/\1/' \
  >"$out/arenas"
ls "/proc/$pid/task" | sort -n | tac >"$out/tids"
python3 - "$out" "$pid" <<'PY'
import collections, re, sys, xml.etree.ElementTree as ET
out, pid = sys.argv[1], sys.argv[2]
arenas = open(f"{out}/arenas").read().split()
tids = open(f"{out}/tids").read().split()
names = collections.defaultdict(collections.Counter)
for tid, arena in zip(tids, arenas):
    comm = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
    # A heap of a thread's arena starts at the 64 MiB boundary below the arena's header.
    names[int(arena, 16) & ~(64 * 1024 * 1024 - 1)][comm] += 1
# The resident size of each anonymous mapping, by start address.
rss, start = {}, None
for line in open(f"/proc/{pid}/smaps"):
    m = re.match(r"([0-9a-f]+)-[0-9a-f]+ ", line)
    if m:
        start = int(m.group(1), 16)
    elif line.startswith("Rss:"):
        rss[start] = int(line.split()[1])
root = ET.parse(f"{out}/info.xml").getroot()
heaps = root.findall("heap")
total_system = int(root.find("system[@type='current']").get("size"))
total_free = sum(int(t.get("size")) for t in root.findall("total") if t.get("type") in ("fast", "rest"))
print(f"allocator: {total_system / 2**20:.1f} MiB from the system, {total_free / 2**20:.1f} MiB of it free")
rows = []
for start, who in names.items():
    rows.append((rss.get(start, 0), start, who))
for kib, start, who in sorted(rows, reverse=True):
    print(f"  {kib / 1024:6.1f} MiB resident  {start:x}  " + ", ".join(f"{n} x{c}" for n, c in who.items()))
print("per heap (malloc_info order): system MiB / free MiB")
for h in heaps:
    system = int(h.find("system[@type='current']").get("size"))
    free = sum(int(t.get("size")) for t in h.findall("total") if t.get("type") in ("fast", "rest"))
    print(f"  heap {h.get('nr')}: {system / 2**20:.1f} / {free / 2**20:.1f}")
PY
