#!/usr/bin/env python3
"""One table from the benchmark programs' JSON (--benchmark_format=json) and console_bench.py's figures.

  bench_table.py DIR      reads DIR/*_bench.json and DIR/console.json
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

    def row(what, value, unit, ratio="", against=""):
        rows.append((what, fmt(value) if isinstance(value, (int, float)) or value is None else value, unit,
                     ratio, against))

    parse, scan = get("BM_PacketParser"), get("BM_MemchrScan")
    logged = get("BM_PacketParserLogged")
    body = runs.get("BM_PacketParser", {}).get("body_bytes")
    row("reply parsing, 1 MB body", parse, "ms", f"{parse / scan:.1f}x" if parse and scan else "",
        "memchr scan of the same bytes")
    if body and parse:
        row("  parsing throughput", body / 1e6 / (parse / 1e3), "MB/s")
    row("  with the diagnostic log on", logged, "ms", f"{logged / parse:.1f}x" if logged and parse else "",
        "parsing without")
    # The per-item counters are inverted rates: seconds per item in the JSON.
    micro = lambda v: None if v is None else v * 1e6
    full_list = micro(get("BM_FullVisitorList/10000", "us_per_visitor"))
    anchor = micro(get("BM_XmlReaderAnchor/10000", "us_per_visitor"))
    row("full visitor list (10,000), per visitor", full_list, "us",
        f"{full_list / anchor:.2f}x" if full_list and anchor else "",
        "libxml2 streaming pass reading every attribute (target 1.5x)")
    row("hostile push reply (4 fields of 5 MB, 100,000 departures), main thread", get("BM_HugeReplyHandling"),
        "ms")
    small = micro(get("BM_MixedEvents/1000/100000", "us_per_packet"))
    large = micro(get("BM_MixedEvents/10000/100000", "us_per_packet"))
    row("packet dispatch, 1,000 visitors listed, per packet", small, "us")
    row("packet dispatch, 10,000 visitors listed, per packet", large, "us",
        f"{large / small:.2f}x" if large and small else "", "1,000 listed")
    row("visitor list rebuild, 10,000 visitors", get("BM_RebuildFullList/10000"), "ms")
    for name in sorted(n for n in runs if n.startswith("BM_Resort/")):
        row(f"visitor list re-sort, 10,000 visitors, column {name.split('/')[1]}", get(name), "ms")
    add = get("BM_AddOneToFullList")
    change, full = get("BM_StateChangeInFullList"), get("BM_StateChangeFullRefilter")
    row("one arrival added to 10,000 listed", add, "ms")
    row("one state change among 10,000 listed", change, "ms", f"{full / change:.0f}x less" if change and full else "",
        f"whole re-filter and re-sort: {fmt(full)} ms")
    med = get("BM_PushReplyToWindowCallback/iterations:300/real_time", "median_ms")
    p99 = get("BM_PushReplyToWindowCallback/iterations:300/real_time", "p99_ms")
    row("push reply -> window callback, median", med, "ms")
    row("push reply -> window callback, p99", p99, "ms")
    nmed = get("BM_PushToHandOverLatency/iterations:300/real_time", "median_ms")
    np99 = get("BM_PushToHandOverLatency/iterations:300/real_time", "p99_ms")
    row("  of which push reply -> main-thread hand-over, median / p99",
        f"{fmt(nmed)} / {fmt(np99)}" if nmed is not None else None, "ms")
    row("start-up to the login dialog", console.get("startup_ms"), "ms", "",
        f"median of {console.get('runs', '?')} runs" if console else "")
    row(f"login to the filled visitor list ({console.get('visitors', 1000)} visitors)", console.get("login_ms"),
        "ms")
    row("idle CPU, console and its web processes", console.get("idle_cpu_pct"), "% of a core")
    row("idle network workers, wake-ups per second", get("BM_IdleWorkerWakeUps/iterations:5/real_time",
                                                         "wakeups_per_s"), "/s")
    row("  bench process CPU while they idle", get("BM_IdleWorkerWakeUps/iterations:5/real_time", "cpu_pct"),
        "% of a core")
    rss, crss = console.get("rss_mb"), console.get("chromium_rss_mb")
    pss, cpss = console.get("pss_mb"), console.get("chromium_pss_mb")
    row(f"RSS, 4 views, {console.get('visitors', 1000)} visitors", rss, "MB",
        f"{rss / crss:.2f}x" if rss and crss else "", f"headless Chromium, same 4 pages: {fmt(crss)} MB")
    row(f"PSS, 4 views, {console.get('visitors', 1000)} visitors", pss, "MB",
        f"{pss / cpss:.2f}x" if pss and cpss else "", f"headless Chromium, same 4 pages: {fmt(cpss)} MB")

    for name in sorted(runs):
        if name in used:
            continue
        b = runs[name]
        extra = [f"{k}={fmt(v)}" for k, v in b.items()
                 if k in ("requests_per_s", "bytes_per_visitor", "items_per_second")]
        row(f"{b['program']}: {name}", b["ms"], "ms", "", " ".join(extra))

    widths = [max(len(r[i]) for r in rows + [("figure", "value", "unit", "ratio", "against")]) for i in range(5)]
    header = ("figure", "value", "unit", "ratio", "against")
    line = lambda r: "  ".join([r[0].ljust(widths[0]), r[1].rjust(widths[1]), r[2].ljust(widths[2]),
                                r[3].rjust(widths[3]), r[4]]).rstrip()
    print(line(header))
    print("-" * (sum(widths) + 8))
    for r in rows:
        print(line(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
