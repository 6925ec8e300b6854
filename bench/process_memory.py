#!/usr/bin/python3
"""The memory of kivo and its WebKit processes, for bench/idle_memory.sh and bench/soak.sh.

    process_memory.py <pid>...

For each process (kivo and its WebKit processes): its USS, the private dirty part of that USS, its PSS, and
its USS as on a desktop where no other program runs WebKit ("alone"), in MB, and its number of open file
descriptors, as one JSON object per line: {"pid", "name", "uss", "dirty", "pss", "alone", "fds"}.

The kernel counts a page in a process's USS only when no other process maps it. WebKit's own libraries
(libwebkit2gtk, libjavascriptcoregtk) are mapped by each WebKit program on the machine: while another one
runs (another kivo, a test), the code pages both use are shared and leave the USS, about 40 MB for the web
process. On a user's desktop kivo is the only WebKit program, so "alone" also counts the pages of those
libraries that this process maps and no other process of this kivo does, whoever else maps them (read from
/proc/<pid>/pagemap and /proc/kpagecount, which need root; without root "alone" is the USS).
"""
import json
import os
import re
import struct
import sys

PAGE = os.sysconf("SC_PAGE_SIZE")
WEBKIT_FILES = re.compile(r"/lib(webkit2gtk|javascriptcoregtk)-[^/]*\.so")
MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$")


def rollup(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1])
    return values


def webkit_pages(pid):
    """The physical pages of WebKit's libraries that the process has resident, with how often it maps each."""
    counts = {}
    ranges = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            m = MAPPING.match(line)
            if m and WEBKIT_FILES.search(m.group(3)):
                ranges.append((int(m.group(1), 16), int(m.group(2), 16)))
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in ranges:
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", data):
                if entry >> 63 & 1:
                    frame = entry & ((1 << 55) - 1)
                    if frame:
                        counts[frame] = counts.get(frame, 0) + 1
    return counts


def main(pids):
    pages = {}
    try:
        for pid in pids:
            pages[pid] = webkit_pages(pid)
        in_tree = {}
        for counts in pages.values():
            for frame, n in counts.items():
                in_tree[frame] = in_tree.get(frame, 0) + n
        kpagecount = open("/proc/kpagecount", "rb")
    except OSError:
        pages, kpagecount = {}, None  # no root: the page frames read as zero
    for pid in pids:
        r = rollup(pid)
        uss = r["Private_Clean"] + r["Private_Dirty"]
        alone = uss
        for frame, n in pages.get(pid, {}).items():
            kpagecount.seek(frame * 8)
            (mapped,) = struct.unpack("<Q", kpagecount.read(8))
            # Mapped by this process alone among kivo's, but also elsewhere: private on a user's desktop.
            if in_tree[frame] == n and mapped > n:
                alone += PAGE // 1024
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        print(json.dumps({"pid": int(pid), "name": name, "uss": uss / 1024, "dirty": r["Private_Dirty"] / 1024,
                          "pss": r["Pss"] / 1024, "alone": alone / 1024, "fds": len(os.listdir(f"/proc/{pid}/fd"))}))


if __name__ == "__main__":
    main(sys.argv[1:])
