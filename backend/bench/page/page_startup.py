#!/usr/bin/env python3
"""Start-up of the real window to the end of the page's start-up, against the floor program, in
one run under one Xvfb: the median of N starts each, and the memory (PSS) of every process of
each once ready, from the start whose sum is the median. Usage: page_startup.py MARNOVIK FLOOR [STARTS]."""
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

READY = {"marnovik": b"orvalin: pagina pronta", "floor": b"floor: pagina pronta"}
TIMEOUT_S = 60


# Under `scripts/bench --smoke` each start only has to run to its end: no start to warm the caches.
SMOKE = os.environ.get("ORVALIN_BENCH_SMOKE") == "1"


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    if not display:
        xvfb.kill()
        raise SystemExit("page_startup: Xvfb did not start")
    return xvfb, ":" + display


def children():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def descendants(pid):
    tree = children()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(tree.get(p, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_start(kind, argv, env, measure_memory, settle_s=1.0):
    # The web process writes the page's console to its standard error; a terminal keeps it unbuffered.
    master, slave = pty.openpty()
    began = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    seen = b""
    try:
        while READY[kind] not in seen:
            left = TIMEOUT_S - (time.monotonic() - began)
            if left <= 0:
                raise SystemExit(f"page_startup: {kind} did not report ready within {TIMEOUT_S} s; it wrote: {seen[-600:]!r}")
            ready, _, _ = select.select([master], [], [], left)
            chunk = b""
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    chunk = b""
            if not chunk and proc.poll() is not None:
                raise SystemExit(f"page_startup: {kind} exited with {proc.returncode} before it was ready")
            seen = seen[-4096:] + chunk
        elapsed = time.monotonic() - began
        memory = None
        if measure_memory:
            time.sleep(settle_s)  # let the processes settle after the first paint (not counted in the time)
            memory = [(comm(p), pss_kib(p)) for p in descendants(proc.pid)]
        return elapsed, memory
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        os.close(master)


def window_env(display, data_home):
    """The environment both programs start in."""
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=data_home, ORVALIN_TEST_HOOKS="1", NO_AT_BRIDGE="1",
               GDK_BACKEND="x11")
    if os.geteuid() == 0:
        # As root the web process sandbox cannot start; both programs run without it alike.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    return env


def median_memory(runs):
    """The start whose sum is the median: its total KiB, and its processes one by one as text."""
    middle = sorted(runs, key=lambda m: sum(k for _, k in m))[len(runs) // 2]
    return sum(k for _, k in middle), ", ".join(f"{name} {kib / 1024:.1f} MiB" for name, kib in middle if kib)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    programs = {"marnovik": [sys.argv[1]], "floor": [sys.argv[2]]}
    starts = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    xvfb, display = start_xvfb()
    data_home = tempfile.mkdtemp(prefix="orv-bench-")
    try:
        env = window_env(display, data_home)
        # One start of each first, not counted: the caches of the file system are then the same for both.
        for kind, argv in programs.items():
            if not SMOKE:
                one_start(kind, argv, env, False)
        times = {k: [] for k in programs}
        memory = {k: [] for k in programs}
        for _ in range(starts):
            for kind, argv in programs.items():
                elapsed, mem = one_start(kind, argv, env, True)
                times[kind].append(elapsed)
                memory[kind].append(mem)
        med = {k: statistics.median(v) for k, v in times.items()}
        for kind in programs:
            print(f"{kind:9s} ready: median {med[kind] * 1000:7.1f} ms over {starts} starts "
                  f"(min {min(times[kind]) * 1000:.1f}, max {max(times[kind]) * 1000:.1f})")
        print(f"start-up ratio (page ready / floor): {med['marnovik'] / med['floor']:.2f}x")
        total = {}
        for kind in programs:
            total[kind], parts = median_memory(memory[kind])
            print(f"{kind:9s} PSS once ready (median start): {total[kind] / 1024:.1f} MiB ({parts})")
        print(f"memory ratio (PSS, all processes): {total['marnovik'] / total['floor']:.2f}x")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(data_home, ignore_errors=True)


if __name__ == "__main__":
    main()
