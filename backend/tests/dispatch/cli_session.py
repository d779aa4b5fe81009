#!/usr/bin/env python3
"""A scripted session with marnovik-cli: calls on stdin, answers on stdout, data in a temporary folder."""
import itertools
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

cli = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


with tempfile.TemporaryDirectory() as home:
    env = dict(os.environ, XDG_DATA_HOME=home, HOME=home)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    lines = [
        {"id": 1, "cmd": "get_app_info"},
        {"id": 2, "cmd": "Get_App_Info", "args": {}},
        {"id": 3, "cmd": "open_external", "args": {}},
        {"id": 4, "cmd": "open_external", "args": {"url": None}},
        {"id": 5, "cmd": "open_external", "args": {"url": "file:///etc/passwd"}},
        {"dialog": ["/nowhere/folder"]},
        "this is not JSON",
        {"id": "six", "cmd": "get_app_info", "args": {"extra": [1, 2]}},
        {"id": 7, "cmd": "no_such_command"},
        {"id": 8, "cmd": "player_get_snapshot"},
        {"id": 9, "cmd": "player_seek", "args": {"position_secs": 3}},
        {"id": 10, "cmd": "get_music_folder"},
        {"id": 11, "cmd": "player_set_volume", "args": {"volume": 0.5}},
    ]
    text = "".join((l if isinstance(l, str) else json.dumps(l)) + "\n" for l in lines)
    run = subprocess.run([cli], input=text, capture_output=True, text=True, env=env, timeout=60)
    check(run.returncode == 0, f"exit status {run.returncode}, stderr: {run.stderr!r}")

    answers = []
    for raw in run.stdout.splitlines():
        try:
            msg = json.loads(raw)
        except ValueError:
            continue  # a log line
        if isinstance(msg, dict) and "id" in msg:
            answers.append(msg)
    ids = [a["id"] for a in answers]
    check(ids == [1, 2, 3, 4, 5, "six", 7, 8, 9, 10, 11], f"answers in input order, one each: {ids}")
    by_id = {a["id"]: a for a in answers}

    info = by_id.get(1, {}).get("ok")
    check(isinstance(info, dict) and list(info) == ["name", "platform", "version"],
          f"get_app_info answers name, platform, version: {by_id.get(1)}")
    check(isinstance(info, dict) and info.get("platform") == "linux" and info.get("name") == "Orvalin",
          f"get_app_info values: {info}")
    check(by_id.get("six", {}).get("ok") == info, "extra members are ignored")
    check(by_id.get(2) == {"id": 2, "err": "Command Get_App_Info not found"}, f"other letter case: {by_id.get(2)}")
    check(by_id.get(7) == {"id": 7, "err": "Command no_such_command not found"}, f"unknown name: {by_id.get(7)}")
    check(by_id.get(3) == {"id": 3, "err": "invalid args `url` for command `open_external`: "
                                         "command open_external missing required key url"},
          f"missing argument: {by_id.get(3)}")
    check(by_id.get(4) == {"id": 4, "err": "invalid args `url` for command `open_external`: "
                                         "invalid type: null, expected a string"},
          f"null argument: {by_id.get(4)}")
    refused = by_id.get(5, {}).get("err", "")
    check(refused and not refused.startswith(("invalid args", "Command ")),
          f"a local path is refused by the body, not the dispatcher: {by_id.get(5)}")
    snapshot = by_id.get(8, {}).get("ok")
    check(isinstance(snapshot, dict) and snapshot.get("status") == "stopped" and snapshot.get("queue") == [],
          f"the player registered by the set-up hook answers its snapshot: {by_id.get(8)}")
    check(by_id.get(9) == {"id": 9, "err": "invalid args `positionSecs` for command `player_seek`: "
                                         "command player_seek missing required key positionSecs"},
          f"the snake_case key does not count: {by_id.get(9)}")
    check(by_id.get(10) == {"id": 10, "ok": None}, f"no music folder without settings: {by_id.get(10)}")
    check(by_id.get(11) == {"id": 11, "ok": None}, f"a command without a value answers null: {by_id.get(11)}")
    check("riga ignorata" in run.stderr, f"the line that is not JSON is reported on stderr: {run.stderr!r}")

    # The set-up hook ran against the data folder of the environment.
    log_dir = os.path.join(home, "com.marnovik.app", "logs")
    check(os.path.isdir(log_dir) and os.listdir(log_dir), f"log file under {log_dir}")

# A broken settings.json does not stop the set-up hook; its error is logged to standard output and
# to the log file, since the log sink is the hook's first step.
with tempfile.TemporaryDirectory() as home:
    env = dict(os.environ, XDG_DATA_HOME=home, HOME=home)
    folder = os.path.join(home, "com.marnovik.app")
    os.makedirs(folder)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        f.write("{")
    run = subprocess.run([cli], input='{"id":1,"cmd":"player_audio_level"}\n', capture_output=True, text=True,
                         env=env, timeout=60)
    check(run.returncode == 0, f"broken settings: exit status {run.returncode}, stderr: {run.stderr!r}")
    check('{"id":1,"ok":{"picco":0.0,"rms":0.0}}' in run.stdout.splitlines(), f"level answered: {run.stdout!r}")
    check(run.stdout.count("settings.json non interpretabile") == 1, f"one settings error on stdout: {run.stdout!r}")
    logs = os.path.join(folder, "logs")
    text = "".join(open(os.path.join(logs, n)).read() for n in os.listdir(logs)) if os.path.isdir(logs) else ""
    check(text.count("settings.json non interpretabile") == 1, "one settings error in the log file")



def run_cli(data, stdin=None, hooks=False):
    """Runs the runner on `data` (bytes, or an iterable of byte chunks, so that a large input is
    never held here: the child's peak memory counts what this process held when it forked) or on
    the file `stdin`; (status, answers by id, ids in order, stderr, peak KiB)."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home, HOME=home)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if hooks:
            env["ORVALIN_TEST_HOOKS"] = "1"
        proc = subprocess.Popen([cli], stdin=subprocess.PIPE if stdin is None else stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        out, err = [], []
        readers = [threading.Thread(target=lambda s=s, into=into: into.append(s.read()))
                   for s, into in ((proc.stdout, out), (proc.stderr, err))]
        for r in readers:
            r.start()
        if stdin is None:
            try:
                for chunk in ([data] if isinstance(data, bytes) else data):
                    proc.stdin.write(chunk)
            except BrokenPipeError:
                pass
            proc.stdin.close()
        timer = threading.Timer(60, proc.kill)
        timer.start()
        # wait4 rather than wait: it also tells the child's peak memory.
        _, status, usage = os.wait4(proc.pid, 0)
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        for r in readers:
            r.join()
        text = out[0].decode("utf-8", "replace")
        answers = {}
        ordered = []
        for raw in text.splitlines():
            try:
                msg = json.loads(raw)
            except ValueError:
                continue
            if isinstance(msg, dict) and "id" in msg:
                ordered.append(msg["id"])
                answers.setdefault(json.dumps(msg["id"]), msg)
        return proc.returncode, answers, ordered, err[0].decode("utf-8", "replace"), usage.ru_maxrss


def line(obj):
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()


def padded_line(length, head, tail, unit=b"x"):
    """The chunks of a line of `length` bytes before its newline (less, to a whole number of
    `unit`s): `head`, `unit` repeated, `tail`."""
    count = (length - len(head) - len(tail)) // len(unit)
    step = max(1, (1 << 20) // len(unit))
    yield head
    while count > 0:
        n = min(count, step)
        yield unit * n
        count -= n
    yield tail + b"\n"


def padded_call(call_id, length):
    """A get_app_info call of exactly `length` bytes, its id first."""
    return padded_line(length, b'{"id":%d,"cmd":"get_app_info","args":{"pad":"' % call_id, b'"}}')


# The line cap: a line of 16 MiB runs, one a byte longer is answered with an error and skipped
# whole, also when it is far larger or its id comes last, and the lines after it still run;
# memory stays bounded. Only the top-level id counts: not one inside the arguments or a string.
cap = 16 * 1024 * 1024
big = 256 * 1024 * 1024
seventeen = 17 * 1024 * 1024
status, answers, ordered, err, peak_kib = run_cli(itertools.chain(
    padded_call(1, cap), padded_call(2, cap + 1), padded_call(3, big),
    padded_line(seventeen, b'{"cmd":"get_app_info","args":{"pad":"', b'"},"id":4}'),
    padded_line(seventeen, b'{"cmd":"get_app_info","args":{"id":99,"pad":"', b'"},"id" : {"n":[6,"}"]}}',
                unit=rb'\\\"id\":98,{[\\'),
    padded_line(seventeen, b'{"cmd":"get_app_info","args":{"pad":"', b'","id":7}}'),
    [line({"id": 5, "cmd": "get_app_info"})]))
too_long = "riga rifiutata: più lunga di 16 MiB"
check(status == 0, f"cap: exit status {status}, stderr: {err[-500:]!r}")
check(ordered == [1, 2, 3, 4, {"n": [6, "}"]}, 5], f"cap: one answer per line that shows its id: {ordered}")
check("ok" in answers.get("1", {}), f"cap: a line of exactly 16 MiB runs: {str(answers.get('1'))[:200]}")
check(answers.get("2") == {"id": 2, "err": too_long}, f"cap: one byte over: {answers.get('2')}")
check(answers.get("3") == {"id": 3, "err": too_long}, f"cap: 256 MiB: {answers.get('3')}")
check(answers.get("4") == {"id": 4, "err": too_long}, f"cap: 17 MiB with the id last: {answers.get('4')}")
six = json.dumps({"n": [6, "}"]})
check(answers.get(six) == {"id": {"n": [6, "}"]}, "err": too_long}, f"cap: the top-level id past escapes: {answers.get(six)}")
check("ok" in answers.get("5", {}), f"cap: the line after the long ones runs: {answers.get('5')}")
check(err.count("riga ignorata") == 1, f"cap: a long line with no top-level id is reported on stderr: {err[-500:]!r}")
check(peak_kib < 160 * 1024, f"cap: peak memory {peak_kib} KiB while reading a 256 MiB line")

# Every line with an id gets one answer, also one that cannot run.
status, answers, ordered, err, _ = run_cli(b"".join([
    line({"id": 1, "dialog": ["/x"], "cmd": "get_app_info"}),
    line({"id": 2}),
    line({"id": 3, "cmd": 7}),
    b'{"id":4,"cmd":"get_app_info",}\n',
    b'{"id":"five","cmd":"get_app_info"\n',
    line({"id": 6, "dialog": "not a list"}),
    line({"id": 7, "dialog": []}),
    line({"id": 8, "cmd": "no_such_command"}),
    line({"dialog": ["/x"], "cmd": "get_app_info"}),
    line({"id": 9, "cmd": "get_app_info"}),
    b'{"cmd":"x\\"}","args":{"a":[1,{"b":"]}"}]},"id":10,\n',  # the id found past quotes and brackets
]))
check(status == 0, f"bad lines: exit status {status}, stderr: {err!r}")
check(ordered == [1, 2, 3, 4, "five", 6, 7, 8, 9, 10], f"bad lines: one answer each, in order: {ordered}")
check(answers.get("1") == {"id": 1, "err": 'riga rifiutata: "dialog" e "cmd" nella stessa riga'},
      f"both keys: {answers.get('1')}")
check(answers.get("2") == {"id": 2, "err": 'riga rifiutata: manca "cmd"'}, f"no command: {answers.get('2')}")
check(answers.get("3") == {"id": 3, "err": 'riga rifiutata: "cmd" non è un testo'}, f"not a name: {answers.get('3')}")
for key in ("4", '"five"', "10"):
    check(answers.get(key, {}).get("err", "").startswith("riga rifiutata: "), f"not JSON: {answers.get(key)}")
check(answers.get("6", {}).get("err", "").startswith("riga rifiutata: dialog: "), f"bad dialog: {answers.get('6')}")
check(answers.get("7") == {"id": 7, "ok": None}, f"a dialog line with an id: {answers.get('7')}")
check(answers.get("8") == {"id": 8, "err": "Command no_such_command not found"}, f"unknown: {answers.get('8')}")
check("nella stessa riga" in err, f"both keys without an id go to stderr: {err!r}")

# A dispatch that throws before it has taken the reply still answers, and the runner ends at the
# end of input.
status, answers, ordered, err, _ = run_cli(line({"id": 1, "cmd": "__orv_test_throw"})
                                           + line({"id": 2, "cmd": "get_app_info"}), hooks=True)
check(status == 0, f"throwing dispatch: exit status {status}, stderr: {err!r}")
check(ordered == [1, 2], f"throwing dispatch: answers {ordered}")
check(answers.get("1") == {"id": 1, "err": "command __orv_test_throw ended without an answer"},
      f"throwing dispatch: {answers.get('1')}")

# A read error ends the runner with a failure status, after the answers still pending.
ours, theirs = socket.socketpair()
ours.sendall(line({"id": 1, "cmd": "__orv_test_late", "args": {"ms": 300}}) + line({"id": 2, "cmd": "get_app_info"}))
theirs.sendall(b"x")  # left unread on our side, so closing it resets the connection
ours.close()
try:
    status, answers, ordered, err, _ = run_cli(None, stdin=theirs, hooks=True)
finally:
    theirs.close()
check(status == 1, f"read error: exit status {status}, stderr: {err!r}")
check(sorted(ordered, key=str) == [1, 2] and answers.get("1") == {"id": 1, "ok": None},
      f"read error: the pending answers come first: {ordered}")
check("lettura dell'input non riuscita" in err, f"read error: said on stderr: {err!r}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
