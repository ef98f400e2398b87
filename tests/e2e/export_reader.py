"""Reads the wall's export files over and over while doors and the wall tool rewrite them, as a
web server would, and reports any read that was not a whole file.

Usage: export_reader.py JSON HTML READY STOP REPORT
Starts reading once both files are there; writes READY after its first whole reads; after STOP
appears it reads once more and writes REPORT: "reads=N bad=M versions=K", then each bad read.
"""
import json
import os
import sys


def whole_json(text):
    try:
        return isinstance(json.loads(text).get("lines"), list)
    except ValueError:
        return False


def whole_html(text):
    return text.startswith('<ul class="quorv-wall">\n') and text.endswith("</ul>\n")


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def main():
    json_path, html_path, ready, stop, report = sys.argv[1:6]
    reads, bad, versions = 0, [], set()
    while not (os.path.exists(json_path) and os.path.exists(html_path)):
        if os.path.exists(stop):
            break
    last = False
    while True:
        last = os.path.exists(stop)
        for path, check in ((json_path, whole_json), (html_path, whole_html)):
            text = read(path)
            reads += 1
            versions.add(text)
            if not check(text):
                bad.append("%s: %r" % (path, text[:200]))
        if reads == 2:
            open(ready, "w").close()
        if last:
            break
    with open(report, "w") as f:
        f.write("reads=%d bad=%d versions=%d\n" % (reads, len(bad), len(versions)))
        for line in bad[:5]:
            f.write(line + "\n")


if __name__ == "__main__":
    main()
