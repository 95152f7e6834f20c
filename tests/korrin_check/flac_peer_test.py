#!/usr/bin/env python3
"""flac -t (Debian's flac) and korrin-check --decode, verdict for verdict.

For every Ogg FLAC file given (and every .oga in every folder given), and
for copies of each sound one with a byte changed in a page after its
mapping packet's and comment's (the page's checksum made right, so that
only the decoder can tell), `flac -t` must
fail exactly where korrin-check --decode -f jsonl reports a decode.*
finding. flac -t fails on a frame libFLAC cannot decode and on an MD5
signature that does not match the decoded samples; it passes, with a
warning, where STREAMINFO holds no signature.

Usage: flac_peer_test.py --check BIN [--flac BIN] PATH...
Exits 0 when every verdict agrees, 1 otherwise, 77 when flac is not
installed (.ci/run installs it and fails on that skip)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))
from ogg_checksum import seal  # noqa: E402

# Changes made to each sound file: this many bytes of its audio pages, at
# even steps through them.
CHANGES_PER_FILE = 24


def pages(data):
    """(offset, header size, body size) of each page of data, which is a
    run of whole pages."""
    out = []
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        count = data[at + 26]
        header = 27 + count
        body = sum(data[at + 27:at + 27 + count])
        out.append((at, header, body))
        at += header + body
    return out


def flac_verdict(flac, path):
    """True when flac -t passes the file."""
    run = subprocess.run([flac, "-t", "-s", "--ogg", path], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=60, check=False)
    return run.returncode == 0


def check_verdict(check, path):
    """True when korrin-check --decode reports no decode.* finding, and
    the codes it reports."""
    run = subprocess.run([check, "--no-config", "--decode", "-f", "jsonl", path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                         check=False)
    codes = []
    for line in run.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        if record.get("type") == "finding" and record["code"].startswith("decode."):
            codes.append(record["code"])
    return not codes, codes


def is_ogg_flac(path):
    with open(path, "rb") as f:
        head = f.read(80)
    return head[:4] == b"OggS" and b"\x7fFLAC" in head


def variants(data):
    """Copies of data with one byte inverted in the body of a page after
    the first two (the mapping packet's and the comment's): further
    metadata blocks, then the frames."""
    audio = [(at + header, body) for at, header, body in pages(data)[2:] if body > 0]
    spots = [(at, i) for at, body in audio for i in range(body)]
    if not spots:
        return []
    out = []
    step = max(1, len(spots) // CHANGES_PER_FILE)
    for n in range(0, len(spots), step):
        body_at, i = spots[n]
        copy = bytearray(data)
        copy[body_at + i] ^= 0xFF
        page_at = max(at for at, _, _ in pages(data) if at <= body_at)
        header = 27 + copy[page_at + 26]
        body = sum(copy[page_at + 27:page_at + header])
        page = copy[page_at:page_at + header + body]
        seal(page)
        copy[page_at:page_at + header + body] = page
        out.append((f"byte {body_at + i}", bytes(copy)))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--flac", default=shutil.which("flac"))
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    if args.flac is None:
        print("flac is not installed", file=sys.stderr)
        return 77
    files = []
    for path in args.paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, name) for name in os.listdir(path)
                            if name.endswith(".oga"))
        else:
            files.append(path)
    files = [f for f in files if is_ogg_flac(f)]
    if not files:
        print("no Ogg FLAC file given", file=sys.stderr)
        return 1
    failures = []
    counts = {"files": 0, "agree_pass": 0, "agree_fail": 0}
    with tempfile.TemporaryDirectory() as scratch:
        cases = []
        for path in files:
            cases.append((path, path))
            with open(path, "rb") as f:
                data = f.read()
            if flac_verdict(args.flac, path) and os.path.basename(path).startswith("flac-"):
                for name, copy in variants(data):
                    changed = os.path.join(scratch, f"{os.path.basename(path)}.{len(cases)}.oga")
                    with open(changed, "wb") as out:
                        out.write(copy)
                    cases.append((f"{path} ({name} inverted)", changed))
        for name, path in cases:
            counts["files"] += 1
            flac_passes = flac_verdict(args.flac, path)
            check_passes, codes = check_verdict(args.check, path)
            if flac_passes != check_passes:
                failures.append(f"{name}: flac -t {'passes' if flac_passes else 'fails'}, "
                                f"korrin-check --decode reports {codes or 'no decode finding'}")
            elif flac_passes:
                counts["agree_pass"] += 1
            else:
                counts["agree_fail"] += 1
    for line in failures:
        print(line, file=sys.stderr)
    print(f"{counts['files']} files: flac -t and korrin-check --decode agree on "
          f"{counts['agree_pass']} passes and {counts['agree_fail']} failures, "
          f"disagree on {len(failures)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
