#!/usr/bin/env python3
"""korrin-check -f html read back with html5lib, as a browser parses it.

For every file given (and every file in every folder given):
  - the page parses as HTML5 without a parse error, within the size bound;
  - every warning and error that -f jsonl writes for the same file has a
    marker on the page strip with its offset and code, linked to a row of
    the findings table that exists;
  - each page's mark stands on the strip at the place its offset gives
    (x = left + span * offset / extent), its width proportional to its
    length.
Then, on files built here: a comment that holds a script tag, and a path
that holds markup, show as text (the page holds one script, its own); a file
of 60,002 pages is drawn in bins within the bounds, covering it; and a
run of several inputs has an index line for each, linked to its section,
the first input and the flawed ones open and the other clean ones folded.
Usage: html_report_test.py --check BIN [--limit BYTES] PATH...
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import html5lib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))
from ogg_checksum import page_checksum  # noqa: E402

failures = []
NS = "{http://www.w3.org/1999/xhtml}"
SVG = "{http://www.w3.org/2000/svg}"


def fail(what):
    failures.append(what)


def parse(data, label):
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=True)
    try:
        return parser.parse(data)
    except html5lib.html5parser.ParseError as error:
        fail(f"{label}: not valid HTML5: {error}")
        return None


def strips(document):
    return [s for s in document.iter(SVG + "svg") if "strip" in s.get("class", "")]


def check_file(check, path, limit):
    run = subprocess.run([check, "-f", "html", path], capture_output=True)
    if len(run.stdout) > limit:
        fail(f"{path}: the page is {len(run.stdout)} bytes, over {limit}")
    document = parse(run.stdout, path)
    if document is None:
        return
    rows = {r.get("id") for r in document.iter(NS + "tr") if r.get("id")}
    records = [json.loads(line) for line in subprocess.run(
        [check, path], capture_output=True).stdout.splitlines()]
    wanted = sorted((r["offset"], r["code"]) for r in records
                    if r["type"] == "finding" and r["severity"] in ("warning", "error")
                    and r["offset"] is not None)
    svgs = strips(document)
    if not svgs:
        if wanted and any(code != "file.no_ogg" for _, code in wanted):
            fail(f"{path}: findings but no strip")
        return
    # A timed stream is drawn over playback time: every Opus and Vorbis file
    # from an encoder has its plots, the Vorbis ones at the header's rate.
    name = os.path.basename(path)
    if name.startswith(("opus-", "vorbis-")) and "headers-only" not in name:
        plots = [s for s in document.iter(SVG + "svg") if "plot" in s.get("class", "")]
        if not plots:
            fail(f"{path}: a timed stream without plots")
    strip = svgs[0]
    markers = []
    for a in strip.iter(SVG + "a"):
        markers.append((int(a.get("data-offset")), a.get("data-code")))
        target = a.get("href", "")
        if not target.startswith("#") or target[1:] not in rows:
            fail(f"{path}: marker at {a.get('data-offset')} links to {target}, no such row")
        if not any(t.text for t in a.iter(SVG + "title")):
            fail(f"{path}: marker at {a.get('data-offset')} has no title")
    if sorted(markers) != wanted:
        missing = [w for w in wanted if w not in markers]
        fail(f"{path}: markers {len(markers)}, findings {len(wanted)}; missing {missing[:5]}")
    left = float(strip.get("data-left"))
    span = float(strip.get("data-span"))
    extent = int(strip.get("data-extent"))
    if extent < os.path.getsize(path) and strip.get("data-binned") == "0":
        fail(f"{path}: the strip ends at {extent}, the file at {os.path.getsize(path)}")
    for rect in strip.iter(SVG + "rect"):
        if rect.get("data-offset") is None:
            continue
        start, end = int(rect.get("data-offset")), int(rect.get("data-end"))
        x, width = float(rect.get("x")), float(rect.get("width"))
        if abs(x - (left + span * start / extent)) > 0.002:
            fail(f"{path}: mark of {start} stands at {x}")
        if abs(width - max(span * (end - start) / extent, 0.4)) > 0.002:
            fail(f"{path}: mark of {start}..{end} is {width} wide")
    for a in strip.iter(SVG + "a"):
        offset = int(a.get("data-offset"))
        shape = next(a.iter(SVG + "path"))
        x = float(shape.get("d")[1:].split()[0])
        if abs(x - (left + span * offset / extent)) > 0.01:
            fail(f"{path}: marker of {offset} stands at {x}")


# Pages built here, from the page layout, for the escaping and index checks.
def page(serial, sequence, granule, flags, packets):
    lacing = b""
    for p in packets:
        lacing += bytes([255] * (len(p) // 255) + [len(p) % 255])
    header = (b"OggS\0" + bytes([flags]) + granule.to_bytes(8, "little", signed=True) +
              serial.to_bytes(4, "little") + sequence.to_bytes(4, "little") + b"\0\0\0\0" +
              bytes([len(lacing)]) + lacing)
    raw = bytearray(header + b"".join(packets))
    raw[22:26] = page_checksum(raw).to_bytes(4, "little")
    return bytes(raw)


def opus_file(comments, audio_pages=1):
    head = b"OpusHead\x01\x02" + (312).to_bytes(2, "little") + (48000).to_bytes(4, "little") + \
        b"\0\0\0"
    tags = b"OpusTags" + (5).to_bytes(4, "little") + b"tests" + \
        len(comments).to_bytes(4, "little")
    for c in comments:
        tags += len(c).to_bytes(4, "little") + c
    audio = [bytes([0xFC, 0xFF, 0xFE])] * 50  # 20 ms each
    pages = [page(7, 0, 0, 2, [head]), page(7, 1, 0, 0, [tags])]
    for n in range(audio_pages):
        last = n == audio_pages - 1
        pages.append(page(7, 2 + n, 312 + 48000 * (n + 1), 4 if last else 0, audio))
    return b"".join(pages)


def check_bins(check, folder):
    """A file of 60,002 pages: its strip and plots are merged into bins
    within their bounds, which still cover the file from its first byte to
    its last, in order, and keep each bin's extremes."""
    path = os.path.join(folder, "long.opus")
    with open(path, "wb") as f:
        f.write(opus_file([], audio_pages=60000))
    size = os.path.getsize(path)
    run = subprocess.run([check, "-f", "html", path], capture_output=True)
    document = parse(run.stdout, "the page of 60,002 pages")
    if document is None:
        return
    strip = strips(document)[0]
    marks = [r for r in strip.iter(SVG + "rect") if r.get("class") == "page"]
    if strip.get("data-binned") != "1" or not 1 <= len(marks) <= 5000:
        fail(f"60,002 pages: {len(marks)} marks, binned {strip.get('data-binned')}")
    spans = [(int(r.get("data-offset")), int(r.get("data-end"))) for r in marks]
    if spans and (spans[0][0] != 0 or spans[-1][1] != size or
                  any(a[1] != b[0] for a, b in zip(spans, spans[1:]))):
        fail(f"60,002 pages: the bins do not cover the file in order: {spans[:3]}...")
    plots = [s for s in document.iter(SVG + "svg") if "plot" in s.get("class", "")]
    for plot in plots:
        for line in plot.iter(SVG + "polyline"):
            points = line.get("points").split()
            if not 1 <= len(points) <= 50000:
                fail(f"60,002 pages: a plot line of {len(points)} points")
    rate = [p for p in plots if p.get("aria-label") == "Page duration"]
    if not rate or len(list(rate[0].iter(SVG + "polyline"))) != 2:
        fail("60,002 pages: the binned page duration has no min and max lines")
    if len(run.stdout) > 4 << 20:
        fail(f"60,002 pages: the page is {len(run.stdout)} bytes")


def check_escaping(check, folder):
    path = os.path.join(folder, "<b>bold & 'q'<script>.opus")
    script = b"TITLE=<script>alert(1)</script>"
    with open(path, "wb") as f:
        f.write(opus_file([script, b"ARTIST=\x01\xff\xc2\x85",
                           b"ALBUM=\xef\xb7\x90|\xf0\x9f\xbf\xbe|\xf4\x8f\xbf\xbf"]))
    run = subprocess.run([check, "-f", "html", path], capture_output=True)
    document = parse(run.stdout, "the page of a comment holding a script")
    if document is None:
        return
    scripts = list(document.iter(NS + "script"))
    if len(scripts) != 1 or "alert" in (scripts[0].text or ""):
        fail(f"a comment's script tag became {len(scripts)} scripts")
    text = "".join(document.itertext())
    if "TITLE=<script>alert(1)</script>" not in text:
        fail("the comment holding a script tag is not shown as text")
    if "ARTIST=\\x01\\xFF\\xC2\\x85" not in text:
        fail("the control byte, the byte that is not UTF-8 and the C1 control are not \\xHH")
    # Noncharacters of every plane, which a browser's parser reports.
    if "ALBUM=\\xEF\\xB7\\x90|\\xF0\\x9F\\xBF\\xBE|\\xF4\\x8F\\xBF\\xBF" not in text:
        fail("the noncharacters U+FDD0, U+1FFFE and U+10FFFF are not \\xHH")
    if not any("".join(h.itertext()).endswith("<b>bold & 'q'<script>.opus")
               for h in document.iter(NS + "h2")):
        fail("the path holding markup is not its section's heading as text")
    if list(document.iter(NS + "b")):
        fail("the path's markup became an element")


def check_index(check, data_folder):
    names = ["opus-mono-48k-ffmpeg-libopus.opus", "opus-mono-8k-ffmpeg-libopus.opus",
             "damaged-drop-page.opus"]
    run = subprocess.run([check, "-f", "html"] + [os.path.join(data_folder, n) for n in names],
                         capture_output=True)
    document = parse(run.stdout, "the page of three inputs")
    if document is None:
        return
    sections = {d.get("id"): d for d in document.iter(NS + "details")}
    index = [r for r in document.iter(NS + "tr")
             if any(a.get("href", "").startswith("#i") for a in r.iter(NS + "a"))]
    if len(index) != 3:
        fail(f"the index has {len(index)} lines for 3 inputs")
    for row, name, want_open in zip(index, names, (True, False, True)):
        link = next(row.iter(NS + "a"))
        target = sections.get(link.get("href")[1:])
        if target is None or not link.text.endswith(name):
            fail(f"the index line of {name} leads to {link.get('href')}")
        elif (target.get("open") is not None) != want_open:
            fail(f"{name}: open is {target.get('open')!r}")
    top = [a for a in document.iter(NS + "a") if a.get("href") == "#index"]
    if not top or not any(s.get("id") == "index" for s in document.iter(NS + "section")):
        fail("no link from the top to the index")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--limit", type=int, default=4 << 20)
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
        check_file(args.check, path, args.limit)
    folder = tempfile.mkdtemp()
    try:
        check_escaping(args.check, folder)
        check_bins(args.check, folder)
    finally:
        shutil.rmtree(folder)
    check_index(args.check, args.data)
    for f in failures[:40]:
        print(f)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print(f"{len(files)} files: pages valid, markers and marks where the findings are")
    return 0


if __name__ == "__main__":
    sys.exit(main())
