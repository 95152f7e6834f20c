#!/usr/bin/env python3
"""korrin-check as the checker of beets' badfiles plugin, configured as the
README shows: copies of clean and damaged files of tests/data are imported
into a scratch library (beet import -A -C: as they are, where they are),
and `beet bad` must name exactly the damaged ones. badfiles runs the
command of a file's extension with the file's path last and takes a status
above zero for a bad file; beets' home, configuration folder and library
all lie in a scratch folder, so the user's own are never touched.

Usage: beets_test.py --source-dir DIR --bin-dir DIR   (DIR holding korrin-check)
Exits 0 when beet bad names exactly the damaged files, 1 otherwise, 77 when
beet is not installed (.ci/run installs it and fails on that skip)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

CLEAN = ["opus-stereo-48k-gstreamer.opus", "opus-tags-utf8-libopusenc.opus",
         "mux-opus-vorbis-ffmpeg.ogg", "vorbis-gstreamer.ogg"]
# Each damaged file under the name it is imported as: a damaged Opus file
# named .ogg too, so that both of badfiles' commands are run.
DAMAGED = {"damaged-drop-page.opus": "damaged-drop-page.opus",
           "damaged-trunc-mid.opus": "damaged-trunc-mid.opus",
           "damaged-bitflip.opus": "damaged-bitflip.opus",
           "damaged-page-after-eos.opus": "damaged-page-after-eos.opus",
           "damaged-drop-page-as-ogg.ogg": "damaged-drop-page.opus"}


def readme_config(source_dir):
    """The README's badfiles configuration: its yaml block naming badfiles."""
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        text = f.read()
    for block in re.findall(r"^```yaml\n(.*?)^```$", text, re.S | re.M):
        if "badfiles:" in block:
            return block
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--bin-dir", required=True)
    args = parser.parse_args()
    beet = shutil.which("beet")
    if beet is None:
        print("beet is not installed (Debian's beets; .ci/run installs it): skipped")
        return 77
    config = readme_config(args.source_dir)
    if config is None:
        print("README.md shows no badfiles configuration (a yaml block with badfiles:)")
        return 1
    scratch = tempfile.mkdtemp(prefix="korrin-beets-")
    try:
        data = os.path.join(args.source_dir, "tests", "data")
        inbox = os.path.join(scratch, "inbox")
        os.makedirs(inbox)
        for name in CLEAN:
            shutil.copyfile(os.path.join(data, name), os.path.join(inbox, name))
        for name, source in DAMAGED.items():
            shutil.copyfile(os.path.join(data, source), os.path.join(inbox, name))
        config_path = os.path.join(scratch, "config.yaml")
        with open(config_path, "w", encoding="utf-8") as f:
            f.write(config)
            f.write(f"directory: {scratch}/library\nlibrary: {scratch}/library.db\n"
                    "ui:\n  color: no\n")
        env = dict(os.environ, HOME=os.path.join(scratch, "home"),
                   BEETSDIR=os.path.join(scratch, "beets"),
                   XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                   PATH=os.path.abspath(args.bin_dir) + ":" + os.environ["PATH"])

        def beet_run(*words):
            return subprocess.run([beet, "-c", config_path] + list(words), env=env,
                                  capture_output=True, text=True, timeout=120)

        failures = []
        imported = beet_run("import", "-A", "-C", "-q", inbox)
        if imported.returncode != 0:
            failures.append("beet import failed:\n" + imported.stdout + imported.stderr)
        listed = beet_run("ls", "-p")
        expected_all = sorted(os.path.join(inbox, n) for n in CLEAN + list(DAMAGED))
        if sorted(listed.stdout.split("\n")[:-1]) != expected_all:
            failures.append("the library does not hold every copy:\n" + listed.stdout)
        bad = beet_run("bad")
        named = {}
        for line in bad.stdout.split("\n"):
            m = re.match(r"^(\S.*): checker exited with status (\d+)$", line)
            if m:
                named[m.group(1)] = int(m.group(2))
            elif line and not line.startswith("  "):
                failures.append("beet bad wrote a line of another kind: " + line)
        expected = sorted(os.path.join(inbox, n) for n in DAMAGED)
        if sorted(named) != expected:
            failures.append(f"beet bad named\n{sorted(named)}\nnot\n{expected}\n" + bad.stdout)
        if any(status not in (1, 2) for status in named.values()):
            failures.append(f"korrin-check's statuses: {named}")
        if "checker" in bad.stderr or "command not found" in bad.stderr:
            failures.append("beet bad could not run a checker:\n" + bad.stderr)
        for f in failures:
            print(f)
        print(f"beet bad named {len(named)} damaged files of {len(expected_all)}; "
              f"{len(failures)} failures")
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
