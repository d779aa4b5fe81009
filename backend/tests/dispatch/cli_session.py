#!/usr/bin/env python3
"""A scripted session with marnovik-cli: calls on stdin, answers on stdout, data in a temporary folder."""
import json
import os
import subprocess
import sys
import tempfile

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

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
