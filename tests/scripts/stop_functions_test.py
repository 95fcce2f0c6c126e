#!/usr/bin/env python3
"""The clean-up of every script that starts programs, run when all it would stop has already ended.

A script ends through its EXIT trap; under `set -e` a clean-up whose last step fails turns a run that did all
its work into a failed one. Each case starts a virtual display, lets its programs end, points the script's
process variables at processes that are gone, and exits 0 through the script's own clean-up function: the
run must still exit 0.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Script -> the variables its clean-up reads that name processes it started.
SCRIPTS = {
    "scripts/demo": ["console_pid", "sim_pid"],
    "scripts/package": ["console_pid", "sim_pid"],
    "scripts/soak": ["driver_pid", "console_pid", "VELQUOR_SIM_PID"],
    "scripts/bench": ["VELQUOR_SIM_PID"],
    "scripts/sim_browser_check": ["BROWSER_PID", "SIM_PID"],
    "tests/e2e/run.sh": ["node_pid"],
    "tests/wayland/run.sh": ["console_pid", "sim_pid", "WESTON_PID"],
    "tests/wayland/native_test.sh": ["WESTON_PID"],
}

HARNESS = r"""
set -euo pipefail
cd "$ROOT"
source scripts/lib/xvfb.sh
source scripts/lib/console.sh
source tests/wayland/weston.sh
velquor_start_display >/dev/null
# The window manager and Xvfb end before the clean-up runs (a crash, or an earlier stop).
kill "$VELQUOR_WM_PID" "$VELQUOR_XVFB_PID" 2>/dev/null || true
wait "$VELQUOR_WM_PID" "$VELQUOR_XVFB_PID" 2>/dev/null || true
sleep 0 &
gone=$!
wait "$gone"
for name in $PID_VARS; do printf -v "$name" '%s' "$gone"; done
headless=1
display_started=1
work=$SCRATCH/work WORK=$SCRATCH/work out=$SCRATCH/work pids=$SCRATCH/pids
mkdir -p "$work"
: >"$pids"
eval "$CLEANUP"
trap cleanup EXIT
echo "all work done"
exit 0
"""


def cleanup_function(script):
    with open(os.path.join(ROOT, script), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^cleanup\(\) \{\n.*?^\}\n", text, re.S | re.M)
    return m.group(0) if m else None


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("openbox"), "needs Xvfb and openbox")
class StopFunctionsTest(unittest.TestCase):
    def test_a_clean_up_after_everything_ended_still_exits_0(self):
        for script, pid_vars in SCRIPTS.items():
            with self.subTest(script=script):
                cleanup = cleanup_function(script)
                self.assertIsNotNone(cleanup, f"{script} has no cleanup() function")
                with tempfile.TemporaryDirectory() as scratch:
                    env = dict(os.environ, ROOT=ROOT, CLEANUP=cleanup, PID_VARS=" ".join(pid_vars),
                               SCRATCH=scratch)
                    env.pop("DISPLAY", None)
                    done = subprocess.run(["bash", "-c", HARNESS], env=env, capture_output=True, text=True,
                                          timeout=60)
                self.assertIn("all work done", done.stdout, done.stderr)
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_the_display_can_be_stopped_again(self):
        # scripts/test stops the display itself and once more from its EXIT trap.
        script = ('set -euo pipefail; source scripts/lib/xvfb.sh; velquor_start_display >/dev/null; '
                  'trap velquor_stop_display EXIT; velquor_stop_display; velquor_stop_display; echo stopped')
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run(["bash", "-c", script], cwd=ROOT, env=env, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "stopped"), done.stderr)


if __name__ == "__main__":
    unittest.main()
