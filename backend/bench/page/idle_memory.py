#!/usr/bin/env python3
"""Idle memory: the real window some seconds after its page is ready, against the floor program
(a GTK window with one web view on a custom scheme), PSS of every process, the median of N starts
each under one Xvfb. Usage: idle_memory.py MARNOVIK FLOOR [STARTS] [IDLE_SECONDS]."""
import shutil
import sys
import tempfile

from page_startup import median_memory, one_start, start_xvfb, window_env


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    marnovik, floor = [sys.argv[1]], [sys.argv[2]]
    starts = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    idle_s = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    xvfb, display = start_xvfb()
    data_home = tempfile.mkdtemp(prefix="orv-idle-")
    try:
        env = window_env(display, data_home)
        # The window as it decides here, and composited; the floor as WebKit decides (composited
        # on llvmpipe) and without compositing, as the light page paints.
        rows = {
            "window": ("marnovik", marnovik, env),
            "window, hardware override": ("marnovik", marnovik, dict(env, ORVALIN_RENDERING="hardware")),
            "bare web view": ("floor", floor, env),
            "bare web view, no compositing": ("floor", floor, dict(env, WEBKIT_DISABLE_COMPOSITING_MODE="1")),
        }
        runs = {k: [] for k in rows}
        for _ in range(starts):
            for label, (kind, argv, row_env) in rows.items():
                runs[label].append(one_start(kind, argv, row_env, True, idle_s)[1])
        total = {}
        for label in rows:
            total[label], shown = median_memory(runs[label])
            print(f"{label:30s} PSS idle {idle_s:.0f} s after ready: {total[label] / 1024:.1f} MiB, the median of "
                  f"{starts} starts ({shown})")
        for window, bare in (("window", "bare web view"), ("window", "bare web view, no compositing"),
                             ("window, hardware override", "bare web view")):
            print(f"idle memory ratio, {window} / {bare} (PSS, all processes): {total[window] / total[bare]:.2f}x "
                  f"(target <= 1.3x)")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(data_home, ignore_errors=True)


if __name__ == "__main__":
    main()
