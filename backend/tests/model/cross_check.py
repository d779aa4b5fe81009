#!/usr/bin/env python3
"""Independent reader for the JSON cross-check: python's own json module.

Reads the compact and the indented text written by our writer, checks that they hold the same
document with the keys in the record order, and writes it back ASCII-escaped for our reader.
"""
import json
import sys

compact_path, indented_path, out_path = sys.argv[1:4]
with open(compact_path, encoding="utf-8") as f:
    compact_text = f.read()
with open(indented_path, encoding="utf-8") as f:
    indented_text = f.read()

compact = json.loads(compact_text)
indented = json.loads(indented_text)
if compact != indented:
    sys.exit("compact and indented forms differ")
if "\n" in compact_text or indented_text.endswith("\n"):
    sys.exit("layout: compact text has a line break or indented text ends with one")

track_keys = ["id", "title", "artist", "album", "genre", "year", "durationSecs", "cover", "addedAt",
              "sampleRate", "format"]
for t in compact["tracks"]:
    if list(t.keys()) != track_keys:
        sys.exit("track keys out of order: %r" % list(t.keys()))
for s in compact["settings"]:
    if list(s.keys()) != ["music_folder", "active_source", "server_url", "auth_token", "profile_username", "audio",
                            "sign_in_count"]:
        sys.exit("settings keys out of order")

with open(out_path, "w", encoding="ascii") as f:
    json.dump(compact, f, ensure_ascii=True, indent=1)
