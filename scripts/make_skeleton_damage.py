#!/usr/bin/env python3
"""Writes the damaged Ogg Skeleton files of tests/data from
tests/data/mux-opus-skeleton-small-gstreamer.opus: one kind of damage to
its fishead or fisbone each, every page checksum made right again, so that
each file draws one of korrin-check's Skeleton codes and nothing of the
container. The same input gives the same bytes.

    scripts/make_skeleton_damage.py [DATA_FOLDER]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ogg_pages import write_damaged  # noqa: E402

SOURCE = "mux-opus-skeleton-small-gstreamer.opus"


def page_starting(pages, magic):
    for page in pages:
        if bytes(page.body[:len(magic)]) == magic:
            return page
    raise SystemExit("no page begins with %r" % magic)


def fishead_version(pages):
    struct.pack_into("<H", page_starting(pages, b"fishead\0").body, 8, 5)


def fishead_denominator(pages):
    struct.pack_into("<q", page_starting(pages, b"fishead\0").body, 20, 0)


def fisbone_serial(pages):
    body = page_starting(pages, b"fisbone\0").body
    struct.pack_into("<I", body, 12, struct.unpack_from("<I", body, 12)[0] ^ 0xFFFF)


def fisbone_granulerate(pages):
    struct.pack_into("<q", page_starting(pages, b"fisbone\0").body, 28, 0)


def fisbone_content_type(pages):
    body = page_starting(pages, b"fisbone\0").body
    at = bytes(body).index(b"Content-Type:")
    body[at:at + 13] = b"Content-Kind:"


def fisbone_offset(pages):
    struct.pack_into("<I", page_starting(pages, b"fisbone\0").body, 8, 0xFFFF)


DAMAGE = [
    ("damaged-skeleton-fishead-version.opus", fishead_version),
    ("damaged-skeleton-fishead-denominator.opus", fishead_denominator),
    ("damaged-skeleton-fisbone-serial.opus", fisbone_serial),
    ("damaged-skeleton-fisbone-granulerate.opus", fisbone_granulerate),
    ("damaged-skeleton-fisbone-content-type.opus", fisbone_content_type),
    ("damaged-skeleton-fisbone-offset.opus", fisbone_offset),
]


def main():
    write_damaged([(name, SOURCE, damage) for name, damage in DAMAGE])


if __name__ == "__main__":
    main()
