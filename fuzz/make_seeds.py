#!/usr/bin/env python3
"""Writes the fuzz seeds: the real files of tests/data cut down to a few pages
per stream (each cut stream still ends with an end-of-stream page), plus a few
hand-made streams for paths the real files never take. The seeds are then
minimised into fuzz/corpus with libFuzzer's -merge=1 (see fuzz/README.md).

    fuzz/make_seeds.py OUTPUT_FOLDER
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from ogg_checksum import page_checksum  # noqa: E402
DATA = os.path.join(ROOT, "tests", "data")
PAGES_PER_STREAM = 3
# Larger seeds only slow the fuzzer down; the one real file above this (a
# picture in the comment header) is stood in for by a hand-made one.
MAX_SEED_SIZE = 40000
# One real file is kept whole, so that some inputs are longer than the
# reader's blocks and the synchroniser's first buffer.
WHOLE_FILE = "opus-long-3m30s-mono-6k-ffmpeg-libopus.opus"


def seal(page):
    """Returns the page with its checksum recomputed."""
    page = bytearray(page)
    page[22:26] = b"\0\0\0\0"
    page[22:26] = struct.pack("<I", page_checksum(page))
    return bytes(page)


def split_pages(data):
    pages, at = [], 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        n = data[at + 26]
        size = 27 + n + sum(data[at + 27:at + 27 + n])
        if at + size > len(data):
            break
        pages.append(data[at:at + size])
        at += size
    return pages


def serial_of(page):
    return struct.unpack_from("<I", page, 14)[0]


def cut_down(pages):
    """Keeps the first pages of every stream, and marks each stream's last kept
    page as its end."""
    kept, count = [], {}
    for page in pages:
        s = serial_of(page)
        if count.get(s, 0) < PAGES_PER_STREAM:
            count[s] = count.get(s, 0) + 1
            kept.append(bytearray(page))
    last = {}
    for i, page in enumerate(kept):
        last[serial_of(page)] = i
    for i in last.values():
        kept[i][5] |= 0x04
    return b"".join(seal(p) for p in kept)


def page(serial, sequence, granule, flags, packets, unfinished=False):
    lacing, body = [], b""
    for i, packet in enumerate(packets):
        n = len(packet)
        lacing += [255] * (n // 255)
        if not (unfinished and i == len(packets) - 1):
            lacing.append(n % 255)
        body += packet
    header = b"OggS" + bytes([0, flags]) + struct.pack("<qIII", granule, serial, sequence, 0)
    return seal(header + bytes([len(lacing)] + lacing) + body)


def opus_head(channels=2, pre_skip=312, rate=48000, gain=0, family=0, mapping=b""):
    head = b"OpusHead" + struct.pack("<BBHIhB", 1, channels, pre_skip, rate, gain, family)
    return head + mapping


def opus_tags(vendor=b"seed", comments=()):
    tags = b"OpusTags" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(comments))
    for c in comments:
        tags += struct.pack("<I", len(c)) + c
    return tags


def stream(serial, audio, granules, head=None, tags=None, first_sequence=0):
    """An Opus stream: header pages, then one page per list of audio packets."""
    out = [page(serial, first_sequence, 0, 0x02, [head or opus_head()]),
           page(serial, first_sequence + 1, 0, 0, [tags or opus_tags()])]
    for i, (packets, granule) in enumerate(zip(audio, granules)):
        flags = 0x04 if i == len(audio) - 1 else 0
        out.append(page(serial, first_sequence + 2 + i, granule, flags, packets))
    return out


def hand_made():
    celt20 = b"\xfc" + b"\x55" * 39  # 20 ms, one frame
    code3 = b"\xfb\x03" + b"\x11" * 30  # code 3, three 20 ms frames
    seeds = {}
    seeds["hand-family1-mapping"] = stream(
        0x11, [[celt20, celt20]], [960 * 2 + 312],
        head=opus_head(channels=3, family=1, mapping=bytes([2, 1, 0, 2, 1])))
    seeds["hand-comments"] = stream(
        0x12, [[celt20]], [960 + 312],
        tags=opus_tags(b"v", [b"TITLE=ok", b"noequals", b"BAD\x01NAME=x", b"A=\xc3\x28",
                              b"B=\xe2\x82", b"C=\xf0\x9f\x98\x80", b"=empty"]))
    picture = b"METADATA_BLOCK_PICTURE=" + b"AAAAAwAAAAlpbWFnZS9wbmc" * 200
    seeds["hand-long-comment-across-pages"] = [
        page(0x15, 0, 0, 0x02, [opus_head()]),
        page(0x15, 1, 0, 0, [opus_tags(b"v", [picture])[:2550]], unfinished=True),
        page(0x15, 2, 0, 0x01, [opus_tags(b"v", [picture])[2550:]]),
        page(0x15, 3, 312 + 960, 0x04, [celt20]),
    ]
    seeds["hand-toc-kinds"] = stream(
        0x13, [[b"", b"\x03", code3, b"\x00\x00\x00", celt20], [celt20]],
        [312 + 960 * 4, 312 + 960 * 5])
    long_packet = b"\xfc" + b"\x22" * 700
    seeds["hand-packet-across-pages"] = [
        page(0x14, 0, 0, 0x02, [opus_head()]),
        page(0x14, 1, 0, 0, [opus_tags()]),
        page(0x14, 2, -1, 0, [long_packet[:510]], unfinished=True),
        page(0x14, 3, 312 + 960, 0x05, [long_packet[510:]]),
    ]
    seeds["hand-serial-minus-one-granule-faults"] = stream(
        0xFFFFFFFF, [[celt20], [celt20], [], [celt20]], [100, 50, 2000, 0])
    many = []
    for s in range(7):
        many.append(page(0x20 + s, 0, 0, 0x02, [opus_head()]))
    for s in range(7):
        many.append(page(0x20 + s, 1, 0, 0x04, [opus_tags()]))
    seeds["hand-seven-streams"] = many
    seeds["hand-chain-and-misplaced"] = (
        stream(0x30, [[celt20]], [1272]) + stream(0x31, [[celt20]], [1272])[:2] +
        [page(0x32, 0, 0, 0x02, [opus_head()])] + stream(0x31, [[celt20]], [1272])[2:] +
        [page(0x30, 9, 0, 0, [celt20])])
    seeds["hand-other-types"] = [
        page(0x40, 0, 0, 0x02, [b"\x01vorbis" + b"\0" * 23]),
        page(0x41, 0, 0, 0x02, [b"\x7fFLAC\x01\x00"]),
        page(0x42, 0, 0, 0x02, [b"fLaC"]),
        page(0x43, 0, 0, 0x02, [b"Speex   " + b"\0" * 72]),
        page(0x44, 0, 0, 0x02, [b"fishead\0" + b"\0" * 56]),
        page(0x45, 0, 0, 0x02, [b"\x80kate\0\0\0" + b"\0" * 56]),
        page(0x46, 0, 0, 0x02, []),
        page(0x47, 0, 0, 0x02, [b"KW-DIRAC", b"second"]),
    ]
    return {name: b"".join(pages) for name, pages in seeds.items()}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in sorted(os.listdir(DATA)):
        path = os.path.join(DATA, name)
        if not os.path.isfile(path) or name.endswith(".md"):
            continue
        data = open(path, "rb").read()
        pages = split_pages(data)
        if pages:
            seed = cut_down(pages)
        else:
            seed = data[:2048]  # not Ogg: a little is enough
        if len(seed) <= MAX_SEED_SIZE:
            open(os.path.join(out, "real-" + name), "wb").write(seed)
        if name == WHOLE_FILE:
            open(os.path.join(out, "whole-" + name), "wb").write(data)
    for name, data in hand_made().items():
        open(os.path.join(out, name + ".ogg"), "wb").write(data)


if __name__ == "__main__":
    main()
