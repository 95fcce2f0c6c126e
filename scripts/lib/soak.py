#!/usr/bin/env python3
"""The soak's driver and report (standard library only).

  soak.py run --url URL --pid PID --minutes N --out DIR [--visitors 300] [--chats 3] [--long-chat 0]
      keeps about --visitors simulated visitors present (0: only the simulator's own arrivals), hands chats of
      the simulated colleague (opid 12) to the console's operator (opid 11) so that it holds up to --chats of
      them, drives one chat of its own to --long-chat visitor messages (--long-chat-rate a minute) and keeps
      it open, and once a minute writes the resident memory and CPU time of PID and every process below it to
      DIR/soak.csv and the load to DIR/load.csv.
  soak.py report --out DIR [--label TEXT] [--against DIR2 --against-label TEXT]
      prints the summary and draws DIR/soak.png with gnuplot; --against draws the distinct pages of another
      run (say, of the commit before a change) beside this run's.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

CONSOLE_OPID = "11"
COLLEAGUE_OPID = "12"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def control(url, command, body=None, timeout=10):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"{url}/_sim/{command}", data=data,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as reply:
            return json.load(reply)
    except Exception as e:  # the simulator answers 400 with a JSON error; anything else counts as no answer
        body = getattr(e, "read", None)
        if body:
            try:
                return json.loads(body())
            except Exception:
                pass
        return {"error": str(e)}


def process_tree(root):
    """root and every process below it, as {pid: name}."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        after = stat[stat.rindex(")") + 2:].split()
        parents[int(entry)] = int(after[1])
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid not in parents and pid != root:
            continue
        tree.append(pid)
        todo.extend(child for child, parent in parents.items() if parent == pid)
    return tree


def sample(pid):
    """(name, rss_kb, pss_kb, cpu_s) of one process, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        rss = pss = 0
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        return None
    after = stat[stat.rindex(")") + 2:].split()
    cpu = (int(after[11]) + int(after[12])) / CLOCK_TICKS  # utime + stime
    return name, rss, pss, cpu


PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63


def distinct_pages(pids):
    """Physical pages mapped by any of pids, each counted once, as (distinct_kb, outside_kb) or None.

    PSS divides a shared page among every process that maps it, so the sum over a tree falls by a third as
    soon as another Qt/Chromium process runs beside it; RSS counts a page once per process. The frame
    numbers in /proc/PID/pagemap give each page once. outside_kb is the part of those pages that processes
    outside the tree map too (from /proc/kpagecount): shared libraries, mostly. Only root reads frame numbers;
    for anyone else the answer is None.
    """
    frames = {}
    for pid in pids:
        try:
            maps = open(f"/proc/{pid}/smaps")
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
        except OSError:
            continue
        with maps, pagemap:
            ranges, start = [], None
            try:
                for line in maps:
                    head = line.split(None, 1)[0]
                    if "-" in head and not head.endswith(":"):
                        lo, hi = head.split("-")
                        start = (int(lo, 16), int(hi, 16))
                    elif head == "Rss:" and start and int(line.split()[1]) > 0:
                        ranges.append(start)  # untouched reservations (Chromium's are terabytes) are skipped
            except OSError:
                continue
            for lo, hi in ranges:
                seen_here = set()
                for at in range(lo, hi, 1 << 30):  # read at most 2 MB of the map at a time
                    end = min(hi, at + (1 << 30))
                    try:
                        pagemap.seek(at // PAGE_SIZE * 8)
                        data = pagemap.read((end - at) // PAGE_SIZE * 8)
                    except OSError:
                        break
                    for (entry,) in _entries(data):
                        if entry & PRESENT:
                            pfn = entry & PFN_MASK
                            if pfn == 0:
                                return None  # not root: the kernel hides frame numbers
                            if pfn not in seen_here:
                                seen_here.add(pfn)
                                frames[pfn] = frames.get(pfn, 0) + 1
    outside = 0
    try:
        with open("/proc/kpagecount", "rb") as counts:
            for pfn, mapped_here in frames.items():
                counts.seek(pfn * 8)
                raw = counts.read(8)
                if len(raw) == 8 and int.from_bytes(raw, "little") > mapped_here:
                    outside += 1
    except OSError:
        outside = 0
    return len(frames) * PAGE_SIZE // 1024, outside * PAGE_SIZE // 1024


def _entries(data):
    import struct
    return struct.iter_unpack("<Q", data)


def run(args):
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    os.makedirs(args.out, exist_ok=True)
    soak_csv = open(os.path.join(args.out, "soak.csv"), "w")
    soak_csv.write("minute,elapsed_s,pid,process,rss_kb,pss_kb,cpu_s\n")
    load_csv = open(os.path.join(args.out, "load.csv"), "w")
    load_csv.write("minute,elapsed_s,present,chatting,console_chats,handed_over,spawned,long_chat_messages\n")
    distinct_csv = open(os.path.join(args.out, "distinct.csv"), "w")
    distinct_csv.write("minute,elapsed_s,distinct_kb,shared_outside_kb\n")
    if args.visitors:
        control(args.url, "bots", {"count": args.visitors})
    start = time.monotonic()
    handed_over = spawned = 0
    long_chat = LongChat(args.url, args.long_chat, args.long_chat_rate) if args.long_chat else None
    next_sample = start + 60
    minute = 0
    while not stop and minute < args.minutes:
        if not os.path.exists(f"/proc/{args.pid}"):
            print("the console has exited", file=sys.stderr)
            break
        # Keep the crowd near its size: bots leave after one to ten minutes.
        state = control(args.url, "state")
        present = state.get("present", 0)
        if args.visitors and present and present < args.visitors * 0.95:
            count = args.visitors - present
            control(args.url, "bots", {"count": count})
            spawned += count
        if long_chat:
            long_chat.step(time.monotonic() - start)
        # The console's operator takes over chats the simulated colleague holds, a few at a time.
        visitors = control(args.url, "visitors")
        rows = visitors if isinstance(visitors, list) else visitors.get("visitors", [])
        chatting = [v for v in rows if v.get("state") == "chatting"]
        mine = sum(1 for v in chatting if v.get("opid") == CONSOLE_OPID)
        for v in chatting:
            if mine >= args.chats:
                break
            if v.get("opid") == COLLEAGUE_OPID:
                if "error" not in control(args.url, "operator/transfer", {"vid": v["vid"], "to": CONSOLE_OPID}):
                    mine += 1
                    handed_over += 1
        now = time.monotonic()
        if now >= next_sample:
            minute += 1
            elapsed = round(now - start)
            for pid in process_tree(args.pid):
                s = sample(pid)
                if s:
                    soak_csv.write(f"{minute},{elapsed},{pid},{s[0]},{s[1]},{s[2]},{s[3]:.2f}\n")
            soak_csv.flush()
            sent = long_chat.sent if long_chat else 0
            load_csv.write(f"{minute},{elapsed},{present},{len(chatting)},{mine},{handed_over},{spawned},{sent}\n")
            load_csv.flush()
            pids = process_tree(args.pid)
            tree = [s for s in (sample(p) for p in pids) if s]
            distinct = distinct_pages(pids)
            if distinct:
                distinct_csv.write(f"{minute},{elapsed},{distinct[0]},{distinct[1]}\n")
                distinct_csv.flush()
            shown = f"distinct {distinct[0] / 1024:.0f} MB, " if distinct else ""
            print(f"minute {minute}: {present} visitors, {len(chatting)} chatting ({mine} with the console), "
                  f"{shown}RSS {sum(s[1] for s in tree) / 1024:.0f} MB, PSS {sum(s[2] for s in tree) / 1024:.0f} MB "
                  f"in {len(tree)} processes", flush=True)
            next_sample += 60
        for _ in range(10):
            if stop:
                break
            time.sleep(1)
    return 0


class LongChat:
    """One visitor of the driver's own (no bot: it never leaves by itself) whose chat the simulated colleague
    takes and hands to the console's operator; the visitor then writes up to `total` messages, `rate` a minute,
    and the chat stays open to the end, so the console holds one long transcript through the whole run."""

    def __init__(self, url, total, rate):
        self.url, self.total, self.rate = url, total, rate
        self.vid = None
        self.sent = 0

    def step(self, elapsed):
        if self.vid is None:
            vid = control(self.url, "visitors", {"pageTitle": "长对话", "guestname": "长对话访客"}).get("vid")
            if not vid:
                return
            call = control(self.url, f"visitors/{vid}/call", {"question": "我有很多问题想问"})
            if "error" in call or "error" in control(self.url, "operator/take", {"vid": vid, "opid": COLLEAGUE_OPID}):
                return
            if "error" in control(self.url, "operator/transfer", {"vid": vid, "to": CONSOLE_OPID}):
                return
            self.vid = vid
            self.started = elapsed
        due = min(self.total, int((elapsed - self.started) / 60 * self.rate) + 1)
        while self.sent < due:
            n = self.sent + 1
            text = f"第{n}条：请问订单 A{100000 + n} 的物流到哪里了？Order A{100000 + n}, where is it now?"
            if "error" in control(self.url, f"visitors/{self.vid}/message", {"msg": text}):
                return
            self.sent = n


def slope_per_hour(points):
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    if sxx == 0:
        return 0.0
    return sum((x - mx) * (y - my) for x, y in points) / sxx * 3600


def report(args):
    path = os.path.join(args.out, "soak.csv")
    minutes = {}
    with open(path) as f:
        next(f)
        for line in f:
            minute, elapsed, pid, name, rss, pss, cpu = line.strip().split(",")
            m = minutes.setdefault(int(minute), {"elapsed": int(elapsed), "procs": {}})
            m["procs"][int(pid)] = (name, int(rss), int(pss), float(cpu))
    if not minutes:
        print("no samples in " + path)
        return 1
    console_pid = min(min(m["procs"]) for m in minutes.values())  # the tree's root started first
    rows = []
    previous = None
    for minute in sorted(minutes):
        m = minutes[minute]
        procs = m["procs"]
        rss = sum(p[1] for p in procs.values()) / 1024
        pss = sum(p[2] for p in procs.values()) / 1024
        root = procs.get(console_pid, ("", 0, 0, 0.0))
        cpu = console_cpu = None
        if previous:
            seconds = m["elapsed"] - previous["elapsed"]
            used = sum(p[3] - previous["procs"].get(pid, ("", 0, 0, 0.0))[3] for pid, p in procs.items())
            root_before = previous["procs"].get(console_pid, ("", 0, 0, 0.0))[3]
            cpu = 100 * used / seconds
            console_cpu = 100 * (root[3] - root_before) / seconds
        rows.append((minute, m["elapsed"], rss, pss, root[1] / 1024, root[2] / 1024, cpu, console_cpu,
                     len(procs)))
        previous = m
    distinct = []
    try:
        with open(os.path.join(args.out, "distinct.csv")) as f:
            distinct = [(int(l.split(",")[0]), int(l.split(",")[1]), int(l.split(",")[2]) / 1024)
                        for l in list(f)[1:]]
    except (OSError, ValueError, IndexError):
        pass
    distinct_at = {d[0]: d[2] for d in distinct}
    data = os.path.join(args.out, "soak.dat")
    with open(data, "w") as f:
        f.write("# minute elapsed_s rss_mb pss_mb console_rss_mb console_pss_mb cpu_pct console_cpu_pct distinct_mb\n")
        for r in rows:
            cpu = "NaN" if r[6] is None else f"{r[6]:.2f}"
            ccpu = "NaN" if r[7] is None else f"{r[7]:.2f}"
            dmb = f"{distinct_at[r[0]]:.1f}" if r[0] in distinct_at else "NaN"
            f.write(f"{r[0]} {r[1]} {r[2]:.1f} {r[3]:.1f} {r[4]:.1f} {r[5]:.1f} {cpu} {ccpu} {dmb}\n")
    load_rows = []
    load = os.path.join(args.out, "load.csv")
    if os.path.exists(load):
        with open(load) as f:
            load_rows = [l.strip().split(",") for l in f][1:]
    load_data = os.path.join(args.out, "load.dat")
    with open(load_data, "w") as f:
        f.write("# minute present console_chats long_chat_messages\n")
        for l in load_rows:
            f.write(f"{l[0]} {l[2]} {l[4]} {l[7] if len(l) > 7 else 0}\n")

    half = [r for r in rows if r[0] > rows[-1][0] / 2] or rows
    cpus = [r[6] for r in rows if r[6] is not None]
    ccpus = [r[7] for r in rows if r[7] is not None]
    first, last = rows[0], rows[-1]
    print(f"soak: {len(rows)} samples over {last[1] / 60:.1f} minutes, console and "
          f"{last[8] - 1} QtWebEngine processes at the end")
    print(f"  memory (MB)        start    end   peak   slope over the last half (MB/hour)")
    if distinct:
        points = [(d[1], d[2]) for d in distinct]
        dhalf = [p for p in points if p[0] > points[-1][0] / 2] or points
        print(f"  distinct pages     {points[0][1]:6.1f} {points[-1][1]:6.1f} {max(p[1] for p in points):6.1f}   "
              f"{slope_per_hour(dhalf):+.1f}   (over the whole run {slope_per_hour(points):+.1f})")
    print(f"  RSS, all           {first[2]:6.1f} {last[2]:6.1f} {max(r[2] for r in rows):6.1f}   "
          f"{slope_per_hour([(r[1], r[2]) for r in half]):+.1f}")
    print(f"  PSS, all           {first[3]:6.1f} {last[3]:6.1f} {max(r[3] for r in rows):6.1f}   "
          f"{slope_per_hour([(r[1], r[3]) for r in half]):+.1f}")
    print(f"  RSS, console only  {first[4]:6.1f} {last[4]:6.1f} {max(r[4] for r in rows):6.1f}   "
          f"{slope_per_hour([(r[1], r[4]) for r in half]):+.1f}")
    print(f"  PSS, console only  {first[5]:6.1f} {last[5]:6.1f} {max(r[5] for r in rows):6.1f}   "
          f"{slope_per_hour([(r[1], r[5]) for r in half]):+.1f}")
    if cpus:
        print(f"  CPU (% of one core) mean {sum(cpus) / len(cpus):.1f}, peak minute {max(cpus):.1f}; "
              f"console process alone mean {sum(ccpus) / len(ccpus):.1f}")
    if load_rows:
        lines = load_rows
        present = [int(l[2]) for l in lines]
        chats = [int(l[4]) for l in lines]
        print(f"  load: {min(present)}-{max(present)} visitors present, {lines[-1][5]} chats handed to the "
              f"console's operator, {lines[-1][6]} bots spawned besides the simulator's own arrivals; the console "
              f"held {min(chats)}-{max(chats)} chats" + (f", the long one {lines[-1][7]} messages"
                                                        if len(lines[-1]) > 7 and lines[-1][7] != "0" else ""))

    png = os.path.join(args.out, "soak.png")
    against = ""
    if args.against:
        with open(os.path.join(args.against, "distinct.csv")) as f:
            other = [l.strip().split(",") for l in list(f)[1:]]
        other_data = os.path.join(args.out, "against.dat")
        with open(other_data, "w") as f:
            for l in other:
                f.write(f"{l[0]} {int(l[2]) / 1024:.1f}\n")
        slope = slope_per_hour([(int(l[1]), int(l[2]) / 1024) for l in other])
        print(f"  against {args.against}: distinct pages {int(other[0][2]) / 1024:.1f} -> "
              f"{int(other[-1][2]) / 1024:.1f} MB, {slope:+.1f} MB/hour over its whole run")
        label = args.against_label or args.against
        against = f", \\\n     '{other_data}' using 1:2 with linespoints title '{label}'"
    script = f"""
set terminal pngcairo size 1100,1200 font ',10'
set output '{png}'
set datafile missing 'NaN'
set multiplot layout 4,1 title 'velquor soak: console and its QtWebEngine processes'
set grid
set xrange [0:*]
set xlabel 'minutes'
set key bottom right
set ylabel 'distinct MB'
plot '{data}' using 1:9 with linespoints lw 2 title '{args.label or "distinct physical pages, each counted once"}'{against}
set ylabel 'MB'
plot '{data}' using 1:3 with linespoints title 'RSS, all', \\
     '{data}' using 1:4 with linespoints title 'PSS, all', \\
     '{data}' using 1:5 with lines title 'RSS, console', \\
     '{data}' using 1:6 with lines title 'PSS, console'
set ylabel 'load'
set yrange [0:*]
set key top left
plot '{load_data}' using 1:2 with lines title 'visitors present', \\
     '{load_data}' using 1:3 with lines title 'chats the console holds', \\
     '{load_data}' using 1:($4/10) with lines title 'messages of the long chat / 10'
set ylabel 'CPU % of one core'
set key bottom right
plot '{data}' using 1:7 with linespoints title 'all processes', \\
     '{data}' using 1:8 with lines title 'console process'
unset multiplot
"""
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True, timeout=60)
        print(f"  plot: {png}")
    except (OSError, subprocess.SubprocessError) as e:
        print(f"  no plot ({e}); the figures are in {data}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--url", required=True)
    r.add_argument("--pid", type=int, required=True)
    r.add_argument("--minutes", type=int, required=True)
    r.add_argument("--out", required=True)
    r.add_argument("--visitors", type=int, default=300)
    r.add_argument("--chats", type=int, default=3)
    r.add_argument("--long-chat", type=int, default=0)
    r.add_argument("--long-chat-rate", type=float, default=20)
    p = sub.add_parser("report")
    p.add_argument("--out", required=True)
    p.add_argument("--label", default="")
    p.add_argument("--against", default="")
    p.add_argument("--against-label", default="")
    args = parser.parse_args()
    return run(args) if args.command == "run" else report(args)


if __name__ == "__main__":
    sys.exit(main())
