#!/usr/bin/env python3
"""Writes the damaged Speex files of tests/data: header and comment damage
from tests/data/speex-stereo-8k-speexenc.spx, granule damage from
tests/data/speex-uwb-32k-ffmpeg-libspeex.spx (which has two audio pages).
One kind of damage each, every page checksum made right again, so that each
file draws one of korrin-check's Speex codes and nothing of the container.
The same input gives the same bytes.

    scripts/make_speex_damage.py [DATA_FOLDER]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ogg_pages import write_damaged  # noqa: E402

HEADER_SOURCE = "speex-stereo-8k-speexenc.spx"
GRANULE_SOURCE = "speex-uwb-32k-ffmpeg-libspeex.spx"


def header_field(at, value):
    def damage(pages):
        struct.pack_into("<i", pages[0].body, at, value)
    return damage


def comment_vendor(pages):
    struct.pack_into("<I", pages[1].body, 0, 0xFFFFFFFF)


def comment_utf8(pages):
    # The first comment is "title=korrin tone": its 'k' becomes a lone
    # continuation byte.
    body = pages[1].body
    at = body.index(b"title=korrin")
    body[at + 6] = 0x80


def comment_separator(pages):
    body = pages[1].body
    at = body.index(b"author=")
    body[at + 6] = ord("_")


def audio_pages(pages):
    return [i for i, page in enumerate(pages) if i >= 2 and page.granule() > 0]


def granule_beyond(pages):
    first = audio_pages(pages)[0]
    pages[first].set_granule(pages[first].granule() + 5000)


def granule_decreases(pages):
    found = audio_pages(pages)
    last = found[-1]
    pages[last].set_granule(pages[found[0]].granule() - 1)


def granule_missing(pages):
    first = audio_pages(pages)[0]
    pages[first].set_granule(-1)


DAMAGE = [
    ("damaged-speex-header-version.spx", HEADER_SOURCE, header_field(28, 2)),
    ("damaged-speex-header-mode.spx", HEADER_SOURCE, header_field(40, 3)),
    ("damaged-speex-header-channels.spx", HEADER_SOURCE, header_field(48, 3)),
    ("damaged-speex-header-frame-size.spx", HEADER_SOURCE, header_field(56, 320)),
    ("damaged-speex-header-frames-per-packet.spx", HEADER_SOURCE, header_field(64, 0)),
    ("damaged-speex-comment-vendor.spx", HEADER_SOURCE, comment_vendor),
    ("damaged-speex-comment-utf8.spx", HEADER_SOURCE, comment_utf8),
    ("damaged-speex-comment-separator.spx", HEADER_SOURCE, comment_separator),
    ("damaged-speex-granule-beyond.spx", GRANULE_SOURCE, granule_beyond),
    ("damaged-speex-granule-decreases.spx", GRANULE_SOURCE, granule_decreases),
    ("damaged-speex-granule-missing.spx", GRANULE_SOURCE, granule_missing),
]


def main():
    write_damaged(DAMAGE)


if __name__ == "__main__":
    main()
