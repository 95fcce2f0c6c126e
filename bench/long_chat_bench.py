#!/usr/bin/env python3
"""What one more visitor message costs in a long chat: the real console against velquor-sim, measured from
outside (standard library only).

  long_chat_bench.py --velquor BIN --url SIM_URL --out FILE.json [--messages 2000] [--window 200]
                     [--interval-ms 50] [--rounds 1]

The caller has made the profile (HOME, VELQUOR_HOME...), the display and a simulator with nobody on it
(scripts/bench does all three). The console logs in; one visitor arrives (the only row, so the console shows
it), asks for a chat and the console's operator takes it; then the visitor writes --messages messages, one
every --interval-ms. The CPU time of the console and its QtWebEngine processes is read over the first --window
messages and over the last --window, less what the same processes spend at rest over the same time, and
divided by the messages of the window: per_message_start_ms and per_message_end_ms, and end / start. With
--rounds N the console is started N times, each with a visitor of its own, and the figures are the rounds'
medians (each round's own figures are under "rounds").
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
import console_bench  # noqa: E402  (starting the console, CPU of its process tree)
import soak  # noqa: E402  (the control API)

CONSOLE_OPID = "11"
VID = "longchat"


class LogTail:
    """Reads the console's log as it grows; the log rotates only at 20 MB, far beyond one run."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.pending = b""

    def lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        data = self.pending + data
        lines = data.split(b"\n")
        self.pending = lines.pop()
        return lines

    def wait_for(self, marker, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if any(marker in line for line in self.lines()):
                return True
            time.sleep(0.02)
        return False


def message(i):
    # Like a visitor's line: Chinese text with a number, now and then a longer one.
    text = f"第{i}条：请问这款42码的运动鞋还有货吗？什么时候能发货，包邮吗"
    if i % 7 == 0:
        text += "？另外我想问一下退换货的规矩，如果尺码不合适可以换吗，运费谁出" * 2
    return f"m{i}# " + text


def send_messages(url, tail, vid, first, last, interval):
    """Sends messages first..last, paced; answers once the console has handled the last of them."""
    start = time.monotonic()
    for i in range(first, last + 1):
        reply = soak.control(url, f"visitors/{vid}/message", {"msg": message(i)})
        if "error" in reply:
            raise RuntimeError(f"message {i}: {reply['error']}")
        next_at = start + (i - first + 1) * interval
        time.sleep(max(0.0, next_at - time.monotonic()))
    if not tail.wait_for(f"msg=m{last}#".encode(), 60):
        raise RuntimeError(f"the console did not take message {last}")


def run_seconds(pid):
    """CPU seconds of one process's threads to the nanosecond (schedstat), or None when it has gone. A window's
    share of the console is a few dozen clock ticks, which /proc/PID/stat would count to one in ten; a thread
    that ends within the window takes its time with it, and the console's and the engine's threads live on."""
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    except OSError:
        return None
    return total / 1e9


def cpu_by_process(root):
    """CPU seconds of root and each process below it, by pid, with the process names."""
    result = {}
    for pid in soak.process_tree(root):
        sample, seconds = soak.sample(pid), run_seconds(pid)
        if sample and seconds is not None:
            result[pid] = (sample[0], seconds)
    return result


def tree_seconds(root):
    return sum(cpu for _, cpu in cpu_by_process(root).values())


def measure(proc, url, tail, vid, first, last, interval, idle_rate, settle):
    """Per message over messages first..last: (ms less the rest figure, ms as read, ms per process name)."""
    before, t0 = cpu_by_process(proc.pid), time.monotonic()
    send_messages(url, tail, vid, first, last, interval)
    # The views draw the last message after the handler has run.
    time.sleep(settle)
    after, t1 = cpu_by_process(proc.pid), time.monotonic()
    count = last - first + 1
    names = {}
    for pid, (name, cpu) in after.items():
        names[name] = names.get(name, 0.0) + cpu - before.get(pid, (name, 0.0))[1]
    total = sum(names.values())
    busy = total - idle_rate * (t1 - t0)
    return 1000 * busy / count, 1000 * total / count, {k: 1000 * v / count for k, v in names.items()}


def one_round(args, vid, interval, log):
    """One console run with one chat of --messages messages: the figures of its first and last window."""
    proc, _, _ = console_bench.start_console(args.velquor, log)
    try:
        tail = LogTail(log)
        reply = soak.control(args.url, "visitors", {"vid": vid, "site": "demo", "region": "广东省深圳市",
                                                    "pageTitle": "运动鞋 - 演示商城"})
        if "error" in reply:
            raise RuntimeError(f"visitor: {reply['error']}")
        for command, body in ((f"visitors/{vid}/call", {"question": "在吗？"}),
                              ("operator/take", {"vid": vid, "opid": CONSOLE_OPID})):
            reply = soak.control(args.url, command, body)
            if "error" in reply:
                raise RuntimeError(f"{command}: {reply['error']}")
        # The chat is the console's and shown once the transcript view has had its first page.
        if not tail.wait_for(b"[TBrowserForm::SetFileContent] chat:", 30):
            raise RuntimeError(f"the console did not show the chat; see {log}")
        time.sleep(5)  # the views settle after the chat's start
        idle_before, t0 = tree_seconds(proc.pid), time.monotonic()
        time.sleep(5)
        idle_rate = (tree_seconds(proc.pid) - idle_before) / (time.monotonic() - t0)

        w, n = args.window, args.messages
        start, start_raw, start_split = measure(proc, args.url, tail, vid, 1, w, interval, idle_rate,
                                                args.settle_seconds)
        send_messages(args.url, tail, vid, w + 1, n - w, interval)
        end, end_raw, end_split = measure(proc, args.url, tail, vid, n - w + 1, n, interval, idle_rate,
                                          args.settle_seconds)
    finally:
        console_bench.stop(proc)
    # The next round's console must find nobody but its own visitor.
    for command in (f"visitors/{vid}/endchat", f"visitors/{vid}/leave"):
        soak.control(args.url, command, {})
    return dict(per_message_start_ms=start, per_message_end_ms=end,
                ratio=end / start if start > 0 else None, idle_cpu_pct=100 * idle_rate,
                per_message_start_raw_ms=start_raw, per_message_end_raw_ms=end_raw,
                per_message_start_by_process_ms=start_split, per_message_end_by_process_ms=end_split)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velquor", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--window", type=int, default=200)
    parser.add_argument("--interval-ms", type=int, default=50)
    parser.add_argument("--settle-seconds", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    if args.messages < 2 * args.window:
        parser.error("--messages must hold two windows")
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    interval = args.interval_ms / 1000
    log = os.path.join(os.environ["VELQUOR_HOME"], "velquor.dd")

    # A window's figure moves by a fifth from run to run with whatever else the machine does (timers,
    # the rest figure taken apart): each round is a console of its own, and the figures are their medians.
    rounds = [one_round(args, f"{VID}{r}" if r else VID, interval, log) for r in range(args.rounds)]
    result = {"messages": args.messages, "window": args.window, "interval_ms": args.interval_ms,
              "rounds": rounds, "load_average": os.getloadavg()}
    for key in ("per_message_start_ms", "per_message_end_ms", "ratio", "idle_cpu_pct",
                "per_message_start_raw_ms", "per_message_end_raw_ms"):
        values = [r[key] for r in rounds if r[key] is not None]
        result[key] = statistics.median(values) if values else None
    # The split of the round whose ratio is the median, so that its parts add up.
    middle = sorted((r for r in rounds if r["ratio"] is not None), key=lambda r: r["ratio"])
    if middle:
        pick = middle[(len(middle) - 1) // 2]
        result["per_message_start_by_process_ms"] = pick["per_message_start_by_process_ms"]
        result["per_message_end_by_process_ms"] = pick["per_message_end_by_process_ms"]

    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
