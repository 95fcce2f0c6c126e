#!/usr/bin/env python3
"""Where the distinct physical pages of a process tree live (standard library only; needs root).

  memory_map.py PID [--top 25]

Every physical page mapped by PID or a process below it is counted once (as in soak.distinct_pages) and
given to the first process and mapping that map it, in the order of the tree. Prints the pages each
process brings that no earlier process maps, then the mappings holding the most pages over the tree,
grouped by file name ("[anon]" for anonymous memory, "[heap]", "[stack]"...) and permissions (a library's
relocated data is its private writable or read-only-after-relocation part), with the part of them that more
than one process of the tree maps.
"""
import argparse
import collections
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402  (process tree, page size and pagemap bits)


def mappings(pid):
    """[(lo, hi, name)] of the mappings of pid that hold resident pages."""
    result, current = [], None
    with open(f"/proc/{pid}/smaps") as maps:
        for line in maps:
            fields = line.split()
            head = fields[0]
            if "-" in head and not head.endswith(":"):
                lo, hi = head.split("-")
                name = (fields[5] if len(fields) > 5 else "[anon]") + " " + fields[1]
                current = (int(lo, 16), int(hi, 16), name)
            elif head == "Rss:" and current and int(fields[1]) > 0:
                result.append(current)
    return result


def frames_of(pid):
    """{pfn: mapping name} of every resident page of pid."""
    found = {}
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for lo, hi, name in mappings(pid):
            for at in range(lo, hi, 1 << 30):
                end = min(hi, at + (1 << 30))
                pagemap.seek(at // soak.PAGE_SIZE * 8)
                data = pagemap.read((end - at) // soak.PAGE_SIZE * 8)
                for (entry,) in struct.iter_unpack("<Q", data):
                    if entry & soak.PRESENT:
                        pfn = entry & soak.PFN_MASK
                        if pfn == 0:
                            raise PermissionError("frame numbers are hidden: run as root")
                        found.setdefault(pfn, name)
    return found


def report(root, top=25, out=sys.stdout):
    kb = soak.PAGE_SIZE // 1024
    owner = {}  # pfn -> (pid, mapping)
    sharers = collections.Counter()  # pfn -> processes of the tree mapping it
    per_process = []
    for pid in soak.process_tree(root):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().split(b"\0")
            frames = frames_of(pid)
        except OSError:
            continue
        kind = next((a.decode(errors="replace") for a in cmd if a.startswith(b"--type=")), "")
        new = 0
        for pfn, name in frames.items():
            sharers[pfn] += 1
            if pfn not in owner:
                owner[pfn] = (pid, name)
                new += 1
        per_process.append((pid, os.path.basename(cmd[0].decode(errors="replace")), kind, len(frames), new))
    print(f"distinct {len(owner) * kb / 1024:.1f} MB over {len(per_process)} processes", file=out)
    print(f"{'pid':>8} {'process':<24} {'type':<28} {'resident MB':>11} {'new MB':>8}", file=out)
    for pid, name, kind, resident, new in per_process:
        print(f"{pid:>8} {name[:24]:<24} {kind[:28]:<28} {resident * kb / 1024:>11.1f} {new * kb / 1024:>8.1f}",
              file=out)
    by_mapping = collections.Counter()
    shared = collections.Counter()
    for pfn, (_, name) in owner.items():
        by_mapping[name] += 1
        if sharers[pfn] > 1:
            shared[name] += 1
    print(f"\n{'MB':>8} {'shared MB':>9}  mapping", file=out)
    for name, pages in by_mapping.most_common(top):
        print(f"{pages * kb / 1024:>8.1f} {shared[name] * kb / 1024:>9.1f}  {name}", file=out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()
    report(args.pid, args.top)
    return 0


if __name__ == "__main__":
    sys.exit(main())
