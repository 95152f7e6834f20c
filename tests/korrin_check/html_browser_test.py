#!/usr/bin/env python3
"""korrin-check -f html as a real browser draws it.

The reports of three files of tests/data (one clean, one with a gap in its
page sequence, one with holes) are rendered by Debian's headless Chromium;
the screenshots are kept in the folder given to --out. Each must not be
blank and must show the page strip: a band of rows in the first stream's
colour across most of the strip's width; in the band, the hole colour for
the file with holes and none for the clean file; black (pages with
findings) in the lower part of the band and a warning marker just above it
for the file with a gap. The PNG is read here with zlib alone.
Exit 77 (skipped) when Chromium is not installed.
Usage: html_browser_test.py --check BIN --data DIR --out DIR
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

STREAM = (0x00, 0x72, 0xB2)
HOLE = (0xD5, 0x5E, 0x00)
BAD = (0x00, 0x00, 0x00)
WARNING = (0xE6, 0x9F, 0x00)
failures = []


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if body[12] != 0:
                raise ValueError("interlaced")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if depth != 8 or colour not in (2, 6):
        raise ValueError(f"depth {depth}, colour type {colour}")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


def near(pixel, colour):
    return all(abs(p - c) <= 4 for p, c in zip(pixel, colour))


def count(row, colour):
    return sum(1 for p in row if near(p, colour))


def check(label, png, want):
    width, height, rows = read_png(png)
    colours = set()
    ink = 0
    for row in rows[::8]:
        for p in row[::4]:
            colours.add(p)
            ink += p != (255, 255, 255)
    if len(colours) < 8 or ink < 200:
        failures.append(f"{label}: the screenshot is blank ({len(colours)} colours)")
        return
    # The strip: rows where the stream's colour spans a good part of the width.
    band = [y for y, row in enumerate(rows) if count(row, STREAM) > width // 8]
    if not band:
        failures.append(f"{label}: no row shows the strip in the stream's colour")
        return
    top = band[0]
    run = [y for y in band if y - top < 80]
    bottom = run[-1]
    height_px = bottom - top + 1
    if not 8 <= height_px <= 70 or len(run) != height_px:
        failures.append(f"{label}: the strip's band is rows {top}..{bottom}, {len(run)} of them")
        return
    strip_rows = [rows[y] for y in range(top, bottom + 1)]
    holes = sum(count(row, HOLE) for row in strip_rows)
    bad = sum(count(row, BAD) for row in strip_rows)
    if want == "holes" and holes == 0:
        failures.append(f"{label}: no hole colour in the strip (rows {top}..{bottom})")
    if want == "clean" and (holes or bad):
        failures.append(f"{label}: the clean file's strip shows {holes} hole and {bad} black "
                        "pixels")
    if want == "gap":
        if bad == 0:
            failures.append(f"{label}: no page with findings is marked in the strip")
        above = sum(count(rows[y], WARNING) for y in range(max(0, top - 25), top))
        if above == 0:
            failures.append(f"{label}: no warning marker above the strip")
    print(f"{label}: {width}x{height}, strip rows from {top}, {len(colours)} colours, "
          f"{holes} hole pixels, {bad} black pixels")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    browser = shutil.which("chromium")
    if browser is None:
        print("Chromium is not installed (Debian's chromium package): skipped")
        return 77
    os.makedirs(args.out, exist_ok=True)
    cases = [("opus-stereo-48k-gstreamer.opus", "clean"), ("damaged-drop-page.opus", "gap"),
             ("damaged-garbage-head.opus", "holes")]
    profile = tempfile.mkdtemp()
    try:
        for name, want in cases:
            page = os.path.join(args.out, name + ".html")
            png = os.path.join(args.out, name + ".png")
            with open(page, "wb") as f:
                subprocess.run([args.check, "-f", "html", os.path.join(args.data, name)],
                               stdout=f)
            if os.path.exists(png):
                os.remove(png)
            subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                            "--hide-scrollbars", f"--user-data-dir={profile}",
                            f"--screenshot={png}", "--window-size=1200,2000",
                            "file://" + os.path.abspath(page)],
                           capture_output=True, timeout=120)
            if not os.path.exists(png):
                failures.append(f"{name}: Chromium wrote no screenshot")
                continue
            check(name, png, want)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    for f in failures:
        print(f)
    if failures:
        return 1
    print(f"3 screenshots in {args.out} show the strip")
    return 0


if __name__ == "__main__":
    sys.exit(main())
