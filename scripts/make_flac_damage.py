#!/usr/bin/env python3
"""Writes the damaged FLAC files of tests/data from
tests/data/flac-stereo-11k-flac-cli.oga: one kind of damage each, every page
checksum made right again, so that each file draws korrin-check's FLAC codes
of its damage and nothing of the container. The same input gives the same
bytes.

    scripts/make_flac_damage.py [DATA_FOLDER]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ogg_pages import write_damaged  # noqa: E402

SOURCE = "flac-stereo-11k-flac-cli.oga"


def frame_crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def frame_crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def packets_of(page):
    """(start, size) in the body of each packet wholly on the page."""
    spans, at, size = [], 0, 0
    for value in page.lacing():
        size += value
        if value < 255:
            spans.append((at, size))
            at += size
            size = 0
    return spans


def crc8_at(frame):
    """Where the CRC-8 of a frame header with a one-byte frame number lies."""
    block_code, rate_code = frame[2] >> 4, frame[2] & 0x0F
    at = 5 + {6: 1, 7: 2}.get(block_code, 0) + {12: 1, 13: 2, 14: 2}.get(rate_code, 0)
    return at


def audio_page(pages):
    """The page of the source's frames: the first whose first packet begins with 0xFF."""
    for page in pages:
        spans = packets_of(page)
        if spans and page.body[spans[0][0]] == 0xFF:
            return page
    raise SystemExit("no audio page")


def reseal_frame(page, span):
    """Makes a frame's CRC-16 right again after a change to its bytes."""
    start, size = span
    crc = frame_crc16(page.body[start:start + size - 2])
    struct.pack_into(">H", page.body, start + size - 2, crc)


def frame_crc16_broken(pages):
    page = audio_page(pages)
    start, size = packets_of(page)[1]
    page.body[start + size // 2] ^= 0x55


def frame_crc8_broken(pages):
    page = audio_page(pages)
    start, _ = packets_of(page)[0]
    page.body[start + crc8_at(page.body[start:])] ^= 0xFF


def header_count_wrong(pages):
    count = struct.unpack_from(">H", pages[0].body, 7)[0]
    struct.pack_into(">H", pages[0].body, 7, count + 1)


def frame_number_gap(pages):
    # The second frame's number 1 becomes 2, both checksums made right.
    page = audio_page(pages)
    span = packets_of(page)[1]
    start = span[0]
    assert page.body[start + 4] == 1
    page.body[start + 4] = 2
    at = crc8_at(page.body[start:])
    page.body[start + at] = frame_crc8(page.body[start:start + at])
    reseal_frame(page, span)


def granule_short(pages):
    pages[-1].set_granule(pages[-1].granule() - 1000)


DAMAGES = {
    "damaged-flac-frame-crc16.oga": frame_crc16_broken,
    "damaged-flac-frame-crc8.oga": frame_crc8_broken,
    "damaged-flac-header-count.oga": header_count_wrong,
    "damaged-flac-frame-number.oga": frame_number_gap,
    "damaged-flac-granule.oga": granule_short,
}


def main():
    write_damaged([(name, SOURCE, damage) for name, damage in DAMAGES.items()])


if __name__ == "__main__":
    main()
