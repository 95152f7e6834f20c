#!/usr/bin/env python3
"""korrin-check --pages against a page walk of its own.

For every file given (and every file in every folder given), the "page" and
"hole" records of -f jsonl --pages are held to a walk of the same bytes made
here from the page layout alone (capture pattern, 27 header bytes
and the segment table, the CRC-32 of polynomial 0x04C11DB7 over the page with
its checksum field zeroed):
  - the pages are the walk's pages, in order, with their offset, length,
    serial, sequence, granule, flags and body bytes; the holes cover exactly
    the bytes between them (a hole may come in several pieces);
  - pages, holes and findings come in file order;
  - packets_completed is the count of the page's lacing values below 255;
  - for an Opus stream, samples_completed is the sum of the durations of its
    audio packets (from their TOC bytes) completed on a page that runs on
    without a gap, with the smallest and largest among them; a stream of a
    codec that is not timed (not Opus or Vorbis) has none.
Usage: page_records_test.py --check BIN PATH...
"""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))
from ogg_checksum import page_checksum  # noqa: E402

failures = []
timed_pages = 0  # pages whose samples were compared
vorbis_pages = 0  # Vorbis pages held to their encoder's granule positions


CUT = "cut"


def page_at(data, at):
    """The page whose capture pattern is at `at`, None when there is none,
    or CUT when the data ends before the page it begins would: a reader
    waits for the rest of it, and at the end of the input the walk ends."""
    if at + 27 > len(data):
        return CUT
    if data[at:at + 4] != b"OggS":
        return None
    segments = data[at + 26]
    if at + 27 + segments > len(data):
        return CUT
    lacing = data[at + 27:at + 27 + segments]
    header = 27 + segments
    length = header + sum(lacing)
    if at + length > len(data):
        return CUT
    raw = bytearray(data[at:at + length])
    stored = int.from_bytes(raw[22:26], "little")
    raw[22:26] = b"\0\0\0\0"
    if page_checksum(raw) != stored:
        return None
    return {
        "offset": at,
        "length": length,
        "flags": data[at + 5],
        "granule": int.from_bytes(data[at + 6:at + 14], "little", signed=True),
        "serial": int.from_bytes(data[at + 14:at + 18], "little"),
        "sequence": int.from_bytes(data[at + 18:at + 22], "little"),
        "body_bytes": length - header,
        "lacing": list(lacing),
        "body": data[at + header:at + length],
    }


def walk(data):
    pages = []
    at = 0
    while True:
        at = data.find(b"OggS", at)
        if at < 0:
            return pages
        page = page_at(data, at)
        if page is CUT:
            return pages
        if page is None:
            at += 1
            continue
        pages.append(page)
        at += page["length"]


def opus_samples(packet):
    """The packet's duration at 48 kHz from its TOC byte, or None."""
    if not packet or packet[:2] == b"Op":
        return None
    config = packet[0] >> 3
    if config < 12:
        size = (480, 960, 1920, 2880)[config % 4]
    elif config < 16:
        size = (480, 960)[config % 2]
    else:
        size = (120, 240, 480, 960)[config % 4]
    code = packet[0] & 3
    if code == 0:
        frames = 1
    elif code in (1, 2):
        frames = 2
    else:
        if len(packet) < 2:
            return None
        frames = packet[1] & 0x3F
    if frames < 1 or frames > 48:
        return None
    samples = size * frames
    return samples if 120 <= samples <= 5760 else None


def expected_packets(streams, page):
    """(packets completed, their Opus durations, whether the page runs on
    without a gap, the stream's state) for the page. A run of pages of new
    serials opens streams; a new serial at any other point, while a stream
    is open, begins a stream that is closed from the start (its pages go to
    no handler), as is a stream after its last page."""
    serial = page["serial"]
    if serial not in streams:
        open_streams = sum(1 for k, v in streams.items() if k != "group" and not v["ended"])
        misplaced = open_streams > 0 and not streams.get("group", False)
        streams["group"] = True
        streams[serial] = {"next": None, "partial": None, "packets": 0, "opus": None,
                           "ended": misplaced}
    else:
        streams["group"] = False
    state = streams[serial]
    if state["ended"]:
        return 0, [], False, state
    clean = state["next"] is None or state["next"] == page["sequence"]
    if state["next"] is None and page["flags"] & 1:
        clean = False
    state["next"] = (page["sequence"] + 1) & 0xFFFFFFFF
    partial = state["partial"] if clean and page["flags"] & 1 else None
    if not clean:
        partial = None
    done = []
    at = 0
    current = partial if partial is not None else (b"" if not page["flags"] & 1 else None)
    for value in page["lacing"]:
        piece = page["body"][at:at + value]
        at += value
        if current is not None:
            current += piece
        if value < 255:
            if current is not None:
                done.append(current)
            current = b""
    state["partial"] = current if page["lacing"] and page["lacing"][-1] == 255 else None
    count_all = sum(1 for v in page["lacing"] if v < 255)
    durations = []
    for packet in done:
        state["packets"] += 1
        if state["packets"] == 1:
            state["opus"] = packet[:8] == b"OpusHead"
            # Another timed codec's samples are its own tests' to check.
            state["other_timed"] = packet[:7] == b"\x01vorbis"
        elif state["packets"] > 2 and state["opus"]:
            samples = opus_samples(packet)
            if samples is not None:
                durations.append(samples)
    return count_all, durations, clean and state["packets"] >= 1, state


def check(check_bin, path):
    with open(path, "rb") as f:
        data = f.read()
    run = subprocess.run([check_bin, "--pages", "-S", "info", path], capture_output=True)
    records = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]
    pages = [r for r in records if r["type"] == "page"]
    holes = [r for r in records if r["type"] == "hole"]
    walked = walk(data)
    if len(pages) != len(walked):
        failures.append(f"{path}: {len(pages)} page records, the walk finds {len(walked)}")
        return
    keys = ("offset", "length", "serial", "sequence", "granule", "flags", "body_bytes")
    streams = {}
    for got, want in zip(pages, walked):
        for key in keys:
            if got[key] != want[key]:
                failures.append(f"{path}: page at {want['offset']}: {key} {got[key]}, "
                                f"the walk has {want[key]}")
        count, durations, clean, state = expected_packets(streams, want)
        count = sum(1 for v in want["lacing"] if v < 255)
        if got["packets_completed"] != count:
            failures.append(f"{path}: page at {want['offset']}: packets_completed "
                            f"{got['packets_completed']}, the walk has {count}")
        if state["ended"]:
            if got["samples_completed"] is not None:
                failures.append(f"{path}: page at {want['offset']} of a closed stream has "
                                f"samples_completed {got['samples_completed']}")
            continue
        if want["flags"] & 4:
            state["ended"] = True
        if state["opus"] is False and not state.get("other_timed") and \
                got["samples_completed"] is not None:
            failures.append(f"{path}: page at {want['offset']} of a stream that is not Opus "
                            f"has samples_completed {got['samples_completed']}")
        # A clean Vorbis file from an encoder (tests/data's vorbis-*.ogg,
        # each link starting at sample 0): the samples its pages complete,
        # counted up, are the granule position the encoder wrote on every
        # page but the last, whose position may trim the end.
        if state.get("other_timed") and os.path.basename(path).startswith("vorbis-") and \
                not want["flags"] & 4 and want["granule"] != -1:
            state["vorbis_total"] = state.get("vorbis_total", 0) + \
                (got["samples_completed"] or 0)
            if state["vorbis_total"] != want["granule"]:
                failures.append(f"{path}: page at {want['offset']}: the samples counted up to "
                                f"it are {state['vorbis_total']}, the encoder's granule "
                                f"position {want['granule']}")
            global vorbis_pages
            vorbis_pages += 1
        elif state.get("other_timed") and got["samples_completed"] is not None:
            state["vorbis_total"] = state.get("vorbis_total", 0) + got["samples_completed"]
        if state["opus"] and clean and got["samples_completed"] is not None:
            global timed_pages
            timed_pages += 1
            want_min = min(durations) if durations else None
            want_max = max(durations) if durations else None
            if (got["samples_completed"], got["packet_samples_min"],
                    got["packet_samples_max"]) != (sum(durations), want_min, want_max):
                failures.append(f"{path}: page at {want['offset']}: samples "
                                f"{got['samples_completed']} ({got['packet_samples_min']}.."
                                f"{got['packet_samples_max']}), the walk has {sum(durations)} "
                                f"({want_min}..{want_max})")
    # The holes cover the bytes no page holds, up to the last page's end.
    covered = []
    at = 0
    for page in walked:
        if page["offset"] > at:
            covered.append((at, page["offset"]))
        at = page["offset"] + page["length"]
    if True:
        merged = []
        for hole in holes:
            start, end = hole["offset"], hole["offset"] + hole["length"]
            if merged and merged[-1][1] == start:
                merged[-1] = (merged[-1][0], end)
            else:
                merged.append((start, end))
        # After the last page, holes run on from its end, within the file.
        inner = [h for h in merged if h[0] < at]
        after = [h for h in merged if h[0] >= at]
        if inner != covered or (after and (after[0][0] != at or len(after) > 1 or
                                           after[0][1] > len(data))):
            failures.append(f"{path}: holes {merged[:4]}..., the walk has {covered[:4]}...")
    # File order: each record's offset is at or past the page or hole before.
    last = -1
    for r in records:
        if r["type"] in ("page", "hole"):
            if r["offset"] < last:
                failures.append(f"{path}: {r['type']} at {r['offset']} after {last}")
            last = r["offset"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    files = []
    for path in args.paths:
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                files += [os.path.join(root, n) for n in sorted(names)]
        else:
            files.append(path)
    for path in sorted(files):
        check(args.check, path)
    for f in failures[:50]:
        print(f)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    if timed_pages == 0 or vorbis_pages == 0:
        print("no Opus or no Vorbis page's samples were compared")
        return 1
    print(f"{len(files)} files: page records agree with the walk "
          f"({timed_pages} Opus pages' samples compared, {vorbis_pages} Vorbis pages')")
    return 0


if __name__ == "__main__":
    sys.exit(main())
