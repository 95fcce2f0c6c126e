#!/usr/bin/env python3
"""Figures of the real console against velquor-sim, measured from outside (standard library only).

  console_bench.py --velquor BIN --url SIM_URL --out FILE.json [--visitors 1000] [--chromium BIN]

The caller has made the profile (HOME, VELQUOR_HOME...), the display and the simulator. Measured:
  startup_ms   launch to the login dialog starting its automatic login (the log's StartLogin line);
  login_ms     that line to the console window showing the full list (the log's RebuildVisitorList line);
  idle_cpu_pct CPU of the console and its QtWebEngine processes over a minute with nothing happening;
  rss_mb/pss_mb resident memory of the same, with its four web views and --visitors visitors listed;
  distinct_mb  the physical pages of the same, each counted once (as root; see soak.distinct_pages);
               with --map FILE, where those pages are, per process and per mapping (memory_map.py);
  detail_rewrites the documents the visitor detail view loaded or wrote while detail_events events about
               visitors it does not show arrived (the log's "[TBrowserForm::...] info: document N" lines);
and, for comparison, the resident memory of headless Chromium holding the pages of the four views.
"""
import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import memory_map  # noqa: E402  (distinct pages per process and mapping)
import soak  # noqa: E402  (process tree and /proc sampling)

STAMP = re.compile(rb"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ")


def log_time(path, marker):
    """Wall-clock time of the first log line holding marker, or None."""
    try:
        with open(path, "rb") as f:
            for line in f:
                if marker in line:
                    m = STAMP.match(line)
                    if m:
                        stamp = datetime.datetime.strptime(m.group(1).decode(), "%Y-%m-%d %H:%M:%S.%f")
                        return stamp.timestamp()
    except OSError:
        pass
    return None


def tree_memory(pid):
    pids = soak.process_tree(pid)
    procs = [s for s in (soak.sample(p) for p in pids) if s]
    distinct = soak.distinct_pages(pids)
    return (sum(s[1] for s in procs) / 1024, sum(s[2] for s in procs) / 1024, len(procs),
            distinct[0] / 1024 if distinct else None)


def tree_cpu(pid):
    return sum(s[3] for s in (soak.sample(p) for p in soak.process_tree(pid)) if s)


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def start_console(binary, log):
    if os.path.exists(log):
        os.remove(log)
    launched = time.time()
    proc = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    login = listed = None
    deadline = time.time() + 90
    while time.time() < deadline and proc.poll() is None:
        login = login or log_time(log, b"[TLoginForm::StartLogin]")
        listed = login and log_time(log, b"[TCustomerForm::RebuildVisitorList]")
        if listed:
            break
        time.sleep(0.05)
    if not listed:
        stop(proc)
        raise RuntimeError(f"the console did not log in and list the visitors; see {log}")
    return proc, (login - launched) * 1000, (listed - login) * 1000


DETAIL_WRITE = re.compile(rb"\[TBrowserForm::\w+\] info: document (\d+)")


def detail_writes(path):
    """How many documents the visitor detail view has had so far, from the log."""
    count = 0
    try:
        with open(path, "rb") as f:
            for line in f:
                m = DETAIL_WRITE.search(line)
                if m:
                    count = int(m.group(1))
    except OSError:
        pass
    return count


def other_visitors_events(url, vids, log):
    """Takes each visitor through a page change, a chat request, a colleague's chat, its end and the
    departure while the console shows none of them; answers (events, detail view documents meanwhile)."""
    before = detail_writes(log)
    events = 0
    for vid in vids:
        steps = [(f"visitors/{vid}/page", {"url": "http://shop.example/p2", "title": "第二页"}),
                 (f"visitors/{vid}/call", {"question": "在吗？"}),
                 ("operator/take", {"vid": vid}),
                 (f"visitors/{vid}/endchat", {}),
                 (f"visitors/{vid}/leave", {})]
        for command, body in steps:
            if "error" not in soak.control(url, command, body):
                events += 1
    # The console takes the last events off the push channel within a second or two.
    time.sleep(5)
    return events, detail_writes(log) - before


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def chromium_memory(binary, urls, seconds):
    profile = tempfile.mkdtemp(prefix="velquor-bench-chromium-")
    try:
        # Headless Chromium opens one page from its command line; the others come through its DevTools port.
        proc = subprocess.Popen([binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 f"--user-data-dir={profile}", "--remote-debugging-port=0", urls[0]],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port = None
            deadline = time.time() + 30
            while port is None and time.time() < deadline and proc.poll() is None:
                try:
                    with open(os.path.join(profile, "DevToolsActivePort")) as f:
                        port = f.readline().strip() or None
                except OSError:
                    time.sleep(0.2)
            tabs = None
            if port:
                for url in urls[1:]:
                    req = urllib.request.Request(f"http://127.0.0.1:{port}/json/new?{url}", method="PUT")
                    try:
                        urllib.request.urlopen(req, timeout=10).close()
                    except OSError:
                        pass
                time.sleep(seconds)
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as reply:
                        tabs = sum(1 for t in json.load(reply) if t.get("type") == "page")
                except (OSError, ValueError):
                    pass
            rss, pss, count, distinct = tree_memory(proc.pid)
            return {"chromium_rss_mb": rss, "chromium_pss_mb": pss, "chromium_processes": count,
                    "chromium_distinct_mb": distinct,
                    "chromium_pages": tabs}
        finally:
            stop(proc)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velquor", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--visitors", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "")
    parser.add_argument("--map", help="write where the console's distinct pages are to this file")
    args = parser.parse_args()
    log = os.path.join(os.environ["VELQUOR_HOME"], "velquor.dd")

    for i in range(args.visitors):
        soak.control(args.url, "visitors", {"vid": f"bench{i}", "region": "广东省深圳市",
                                            "pageTitle": f"产品页 {i % 97} - 演示商城"})
    result = {"visitors": args.visitors}

    startups, logins = [], []
    for _ in range(max(1, args.runs - 1)):
        proc, startup, login = start_console(args.velquor, log)
        stop(proc)
        startups.append(startup)
        logins.append(login)
    # The last run stays up for the idle and memory figures.
    proc, startup, login = start_console(args.velquor, log)
    startups.append(startup)
    logins.append(login)
    result.update(startup_ms=median(startups), login_ms=median(logins), runs=len(startups))
    try:
        time.sleep(20)  # the web views load their pages
        before, t0 = tree_cpu(proc.pid), time.monotonic()
        time.sleep(args.idle_seconds)
        after, t1 = tree_cpu(proc.pid), time.monotonic()
        result["idle_cpu_pct"] = 100 * (after - before) / (t1 - t0)
        rss, pss, count, distinct = tree_memory(proc.pid)
        result.update(rss_mb=rss, pss_mb=pss, processes=count, distinct_mb=distinct)
        if args.map:
            with open(args.map, "w") as f:
                try:
                    memory_map.report(proc.pid, out=f)
                except PermissionError as e:
                    print(e, file=f)
        # After the figures at rest: the events start chats, balloons and blinking.
        events, rewrites = other_visitors_events(args.url, [f"bench{i}" for i in range(min(20, args.visitors))],
                                                 log)
        result.update(detail_events=events, detail_rewrites=rewrites)
    finally:
        stop(proc)

    if args.chromium:
        # The console's four views at rest: the web console page of the session, and three blank pages (the
        # visitor detail, the transcript and the message editor with nobody selected).
        pages = soak.control(args.url, "requests?path=/setting/session.php")
        rows = pages if isinstance(pages, list) else pages.get("requests", [])
        web = [r for r in rows if r.get("path") == "/setting/session.php"]
        first = args.url + "/setting/session.php"
        if web:
            query = web[-1].get("query", "")
            first += "?" + query if query else ""
        result["chromium_urls"] = [first, "about:blank", "about:blank", "about:blank"]
        result.update(chromium_memory(args.chromium, result["chromium_urls"], 20))

    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
