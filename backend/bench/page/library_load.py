#!/usr/bin/env python3
"""The library load of 10,000 tracks from the back end to the page's first drawn view, in one run
under one Xvfb: the real program on the profile source against a loopback music server, started
with the 10,000 tracks and with an empty library (the difference is the load), and the memory
(summed PSS of every process) against the floor window holding the same records in a plain array.
Usage: library_load.py MARNOVIK FLOOR [STARTS]."""
import http.server
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_startup import SMOKE, one_start, start_xvfb  # noqa: E402

COUNT = 10000


def records(n):
    words = ("luna sole notte stella mare vento cuore amore strada fuoco pioggia cielo sogno tempo silenzio "
             "river night heart light fire dream road summer winter rain stone city shadow ocean dance").split()
    out = []
    for i in range(n):
        w = lambda k: words[(i * 7 + k * 13) % len(words)]  # noqa: E731
        out.append({"id": f"srv-{i:06d}", "title": f"{w(1).capitalize()} {w(2)} {w(3)}",
                    "artist": f"Artista {i % 340}" + (" feat. Ospite" if i % 11 == 0 else ""),
                    "album": f"Album {i // 10}", "genre": ["Pop", "Rock", "Jazz", ""][i % 4], "year": 1970 + i % 55,
                    "durationSecs": 120 + (i * 37) % 240 + 0.5, "cover": f"http://127.0.0.1/covers/{i % 997}.jpg",
                    "addedAt": 1700000000 + i, "sampleRate": 44100, "format": "mp3"})
    return out


def serve(body_by_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = body_by_path.get(self.path)
            self.send_response(200 if body is not None else 404)
            body = body if body is not None else b"{}"
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def settings_home(root, name, port, library_path):
    home = os.path.join(root, name)
    os.makedirs(os.path.join(home, "com.marnovik.app"))
    with open(os.path.join(home, "com.marnovik.app", "settings.json"), "w") as f:
        json.dump({"active_source": "profile", "server_url": f"http://127.0.0.1:{port}{library_path}",
                   "auth_token": "bench-token"}, f)
    return home


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    marnovik, floor = sys.argv[1], sys.argv[2]
    starts = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    full = json.dumps(records(COUNT)).encode()
    server = serve({"/full/api/library/tracks": full, "/empty/api/library/tracks": b"[]"})
    port = server.server_address[1]
    xvfb, display = start_xvfb()
    root = tempfile.mkdtemp(prefix="orv-bench-library-")
    try:
        records_file = os.path.join(root, "records.json")
        with open(records_file, "wb") as f:
            f.write(full)
        base = dict(os.environ, DISPLAY=display, ORVALIN_TEST_HOOKS="1", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        if os.geteuid() == 0:
            base["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        runs = {
            "full": ("marnovik", [marnovik], dict(base, XDG_DATA_HOME=settings_home(root, "full", port, "/full"))),
            "empty": ("marnovik", [marnovik], dict(base, XDG_DATA_HOME=settings_home(root, "empty", port, "/empty"))),
            "floor": ("floor", [floor, records_file], dict(base, XDG_DATA_HOME=os.path.join(root, "floor"))),
        }
        for kind, argv, env in runs.values():
            if not SMOKE:
                one_start(kind, argv, env, False)
        times = {k: [] for k in runs}
        memory = {k: [] for k in runs}
        for _ in range(starts):
            for name, (kind, argv, env) in runs.items():
                elapsed, mem = one_start(kind, argv, env, True)
                times[name].append(elapsed)
                memory[name].append(sum(k for _, k in mem))
        med = {k: statistics.median(v) for k, v in times.items()}
        pss = {k: statistics.median(v) for k, v in memory.items()}
        print(f"library of {COUNT} tracks, start to first drawn view: median {med['full'] * 1000:.1f} ms; "
              f"with an empty library {med['empty'] * 1000:.1f} ms; the load itself {(med['full'] - med['empty']) * 1000:.1f} ms")
        for name in runs:
            print(f"{name:6s} PSS once ready (median of {starts}): {pss[name] / 1024:.1f} MiB")
        print(f"library memory ratio (PSS, all processes, {COUNT} tracks / floor with the same records): "
              f"{pss['full'] / pss['floor']:.2f}x")
    finally:
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
