#!/usr/bin/env python3
"""oggz-validate (Debian's oggz-tools) as a floor under korrin-check.

oggz-validate is run over every file given (and every file in every folder
given). Every file it rejects must draw at least one warning or error from
korrin-check (-f jsonl, no config file), unless each of the messages it
rejects the file with is one the manual page's FALSE ALARMS section names:
those are messages oggz-validate gives for what RFC 3533 and RFC 7845
allow, and the page says why for each. The list is read from the page, so
the two cannot drift apart; a name there that no longer matches any message
of oggz-validate's is kept honest by the page's reason, not by this test.

A message is compared with its stream's serial number, its time stamp and
its numbers left out (they differ from file to file); a false alarm is
named on the page in that form, with N for each number left out.

Usage: oggz_floor_test.py --check BIN --man PAGE [--oggz-validate BIN] PATH...
Exits 0 when the floor holds, 1 otherwise, 77 when oggz-validate is not
installed (.ci/run installs it and fails on that skip)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys


def false_alarms(page):
    """The messages the FALSE ALARMS section names: each .TP entry's tag,
    in bold, with roff's escapes undone."""
    names = []
    in_section = False
    lines = open(page, encoding="utf-8").read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            in_section = line == ".SH FALSE ALARMS"
            continue
        if in_section and line == ".TP" and i + 1 < len(lines):
            tag = lines[i + 1]
            if tag.startswith(".B "):
                names.append(unroff(tag[3:]))
    return names


def unroff(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        text = text[1:-1]
    return text.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")


def normalised(message):
    """A message of oggz-validate's without what differs between files:
    its time stamp, its serial number and every other number."""
    # Its own complaints begin with the path it was run by.
    message = re.sub(r"^\S*/oggz-validate: ", "oggz-validate: ", message)
    message = re.sub(r"^\d\d:\d\d:\d\d\.\d+: ", "", message)
    message = re.sub(r"^serialno \d+: ", "", message)
    message = re.sub(r"\(previous [^)]*\)", "(previous N)", message)
    return re.sub(r"-?\d+", "N", message).strip()


def oggz_messages(oggz, path):
    """None when oggz-validate accepts the file, else its messages (every
    one: no limit on their number), normalised."""
    result = subprocess.run([oggz, "-M", "0", path], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=120)
    if result.returncode == 0:
        return None
    messages = []
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        # The heading names the file: "PATH: Error:".
        if line == path + ": Error:" or not line.strip():
            continue
        messages.append(normalised(line))
    # A rejection with no message is a rejection all the same.
    return sorted(set(messages)) or ["(no message)"]


def korrin_check_faults(check, path):
    """The codes of the warnings and errors korrin-check draws on the file."""
    result = subprocess.run([check, "--no-config", "-f", "jsonl", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if result.returncode > 3:
        return None, "korrin-check ended with status %d: %s" % (
            result.returncode, result.stderr.decode("utf-8", "replace").strip())
    codes = []
    for line in result.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        if record.get("type") == "finding" and record.get("severity") in ("warning", "error"):
            codes.append(record["code"])
    return codes, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--oggz-validate", default="oggz-validate")
    parser.add_argument("paths", nargs="+")
    opts = parser.parse_args()
    oggz = shutil.which(opts.oggz_validate)
    if oggz is None:
        print("oggz-validate is not installed (Debian's oggz-tools; .ci/run installs it): skipped")
        return 77
    alarms = set(false_alarms(opts.man))
    files = []
    for p in opts.paths:
        if os.path.isdir(p):
            files += [os.path.join(p, n) for n in sorted(os.listdir(p))
                      if os.path.isfile(os.path.join(p, n))]
        else:
            files.append(p)
    failures = []
    rejected = excused = 0
    for path in files:
        messages = oggz_messages(oggz, path)
        if messages is None:
            continue
        rejected += 1
        codes, trouble = korrin_check_faults(opts.check, path)
        if trouble:
            failures.append("%s: %s" % (path, trouble))
            continue
        if codes:
            continue
        if all(m in alarms for m in messages):
            excused += 1
            continue
        failures.append("%s: oggz-validate rejects it (%s), korrin-check draws no warning "
                        "or error" % (path, "; ".join(m for m in messages if m not in alarms)))
    for failure in failures:
        print(failure)
    print("%d files, %d rejected by oggz-validate, %d of them for false alarms alone, "
          "%d failed" % (len(files), rejected, excused, len(failures)))
    if not files or not rejected:
        print("no file was rejected: the floor was not tested")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
