#!/usr/bin/env python3
"""One table from the benchmark programs' JSON (--benchmark_format=json) and console_bench.py's figures.

  bench_table.py DIR      reads DIR/*_bench.json, DIR/console.json and DIR/long_chat.json
"""
import glob
import json
import os
import sys

UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(directory):
    runs = {}
    for path in sorted(glob.glob(os.path.join(directory, "*_bench.json"))):
        program = os.path.basename(path)[:-5]
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            b["program"] = program
            b["ms"] = b["real_time"] * UNIT.get(b.get("time_unit", "ns"), 1e-6)
            runs[b["name"]] = b
    console = {}
    try:
        with open(os.path.join(directory, "console.json")) as f:
            console = json.load(f)
    except (OSError, ValueError):
        pass
    try:
        with open(os.path.join(directory, "long_chat.json")) as f:
            console["long_chat"] = json.load(f)
    except (OSError, ValueError):
        pass
    return runs, console


def fmt(value, digits=2):
    if value is None:
        return "n/a"
    if abs(value) >= 100:
        return f"{value:,.0f}"
    if abs(value) < 1:
        return f"{value:.3g}"
    return f"{value:.{digits}f}"


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "build/bench/results"
    runs, console = load(directory)
    used = set()
    rows = []

    def get(name, key="ms"):
        b = runs.get(name)
        if b is None:
            return None
        used.add(name)
        return b.get(key)

    def row(what, value, unit, ratio="", against="", target=""):
        rows.append((what, fmt(value) if isinstance(value, (int, float)) or value is None else value, unit,
                     ratio, target, against))

    def cpu(name):
        # Single-threaded figures are compared by CPU time: on a shared machine the wall clock also counts the
        # time other programs held the core.
        b = runs.get(name)
        if b is None:
            return None
        used.add(name)
        return b["cpu_time"] * UNIT.get(b.get("time_unit", "ns"), 1e-6)

    def ratio(value, anchor, digits=1):
        return f"{value / anchor:.{digits}f}x" if value and anchor else ""

    visitors = console.get("visitors", 1000)
    micro = lambda v: None if v is None else v * 1e6
    # The rows of the speed and scale goals first, each with its target and its anchor from this run.
    parse, scan = cpu("BM_PacketParser"), cpu("BM_MemchrScan")
    row("reply parsing, 1 MB of realistic frames", parse, "ms", ratio(parse, scan),
        f"memchr scan of the same bytes: {fmt(scan)} ms", "<= 30x")
    full_list = micro(get("BM_FullVisitorList/10000", "us_per_visitor"))
    anchor = micro(get("BM_XmlReaderAnchor/10000", "us_per_visitor"))
    row("full visitor list (10,000), per visitor", full_list, "us", ratio(full_list, anchor, 2),
        f"libxml2 xmlTextReader pass reading every attribute: {fmt(anchor)} us", "<= 1.5x")
    row(f"login to the filled visitor list ({visitors} visitors)", console.get("login_ms"), "ms", "",
        f"start-up to the login dialog: {fmt(console.get('startup_ms'))} ms, median of "
        f"{console.get('runs', '?')} runs", "< 1,000 ms")
    row("idle CPU, console and its web processes", console.get("idle_cpu_pct"), "% of a core", "",
        f"bench process with idle workers: {fmt(get('BM_IdleWorkerWakeUps/iterations:5/real_time', 'cpu_pct'))}"
        " %", "<= 0.1%")
    med = get("BM_PushReplyToWindowCallback/iterations:300/real_time", "median_ms")
    p99 = get("BM_PushReplyToWindowCallback/iterations:300/real_time", "p99_ms")
    np99 = get("BM_PushToHandOverLatency/iterations:300/real_time", "p99_ms")
    row("push reply -> window callback, p99", p99, "ms", "",
        f"median {fmt(med)} ms; push reply -> hand-over alone p99 {fmt(np99)} ms", "<= 10 ms")
    distinct, cdistinct = console.get("distinct_mb"), console.get("chromium_distinct_mb")
    row(f"memory, 4 views, {visitors} visitors, distinct physical pages", distinct, "MB",
        ratio(distinct, cdistinct, 2), f"headless Chromium, same 4 pages: {fmt(cdistinct)} MB", "<= 250 MB")
    small = micro(get("BM_MixedEvents/1000/100000", "us_per_packet"))
    large = micro(get("BM_MixedEvents/50000/100000", "us_per_packet"))
    row("per event at 50,000 visitors listed", large, "us", ratio(large, small, 2),
        f"1,000 listed: {fmt(small)} us", "<= 2x")
    chat = console.get("long_chat", {})
    first, last = chat.get("per_message_start_ms"), chat.get("per_message_end_ms")
    row(f"one more visitor message at {chat.get('messages', 2000):,} in the shown chat, console + web "
        "processes", last, "ms", ratio(last, first, 2), f"the first {chat.get('window', 'n/a')} messages: {fmt(first)} ms",
        "<= 1.3x")
    row("detail view rewrites for events of visitors not shown", console.get("detail_rewrites"), "", "",
        f"{console.get('detail_events', 'n/a')} events of other visitors, none shown", "0")
    logged = get("BM_PacketParserLogged", "log_bytes_per_packet")
    row("log growth per packet, no trace", logged, "bytes", "", "rotated by size while running", "bounded")
    row("", "", "", "", "")

    # The other figures of the benchmarks.
    logged_ms = cpu("BM_PacketParserLogged")
    body = runs.get("BM_PacketParser", {}).get("body_bytes")
    if body and parse:
        row("  parsing throughput", body / 1e6 / (parse / 1e3), "MB/s")
    row("  parsing with the diagnostic log on", logged_ms, "ms", ratio(logged_ms, parse), "parsing without")
    row("hostile push reply (4 fields of 5 MB, 100,000 departures), main thread", get("BM_HugeReplyHandling"),
        "ms")
    mid = micro(get("BM_MixedEvents/10000/100000", "us_per_packet"))
    row("packet dispatch, 10,000 visitors listed, per packet", mid, "us", ratio(mid, small, 2), "1,000 listed")
    row("visitor list rebuild, 10,000 visitors", get("BM_RebuildFullList/10000"), "ms")
    for name in sorted(n for n in runs if n.startswith("BM_Resort/")):
        row(f"visitor list re-sort, 10,000 visitors, column {name.split('/')[1]}", get(name), "ms")
    add = get("BM_AddOneToFullList")
    change, full = get("BM_StateChangeInFullList"), get("BM_StateChangeFullRefilter")
    row("one arrival added to 10,000 listed", add, "ms")
    row("one state change among 10,000 listed", change, "ms", f"{full / change:.0f}x less" if change and full else "",
        f"whole re-filter and re-sort: {fmt(full)} ms")
    nmed = get("BM_PushToHandOverLatency/iterations:300/real_time", "median_ms")
    row("push reply -> main-thread hand-over, median", nmed, "ms")
    row("idle network workers, wake-ups per second", get("BM_IdleWorkerWakeUps/iterations:5/real_time",
                                                         "wakeups_per_s"), "/s")
    rss, crss = console.get("rss_mb"), console.get("chromium_rss_mb")
    pss, cpss = console.get("pss_mb"), console.get("chromium_pss_mb")
    row(f"RSS, 4 views, {visitors} visitors", rss, "MB", ratio(rss, crss, 2),
        f"headless Chromium, same 4 pages: {fmt(crss)} MB")
    row(f"PSS, 4 views, {visitors} visitors", pss, "MB", ratio(pss, cpss, 2),
        f"headless Chromium, same 4 pages: {fmt(cpss)} MB")

    for name in sorted(runs):
        if name in used:
            continue
        b = runs[name]
        extra = [f"{k}={fmt(v)}" for k, v in b.items()
                 if k in ("requests_per_s", "bytes_per_visitor", "items_per_second")]
        row(f"{b['program']}: {name}", b["ms"], "ms", "", " ".join(extra))

    header = ("figure", "value", "unit", "ratio", "target", "anchor, same run")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(6)]
    line = lambda r: "  ".join([r[0].ljust(widths[0]), r[1].rjust(widths[1]), r[2].ljust(widths[2]),
                                r[3].rjust(widths[3]), r[4].ljust(widths[4]), r[5]]).rstrip()
    print(line(header))
    print("-" * (sum(widths) + 10))
    for r in rows:
        print(line(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
