#!/usr/bin/env python3
"""Writes the damaged Vorbis files of tests/data from
tests/data/vorbis-stereo-44k1-ffmpeg-libvorbis.ogg: one kind of damage
each, every page checksum made right again, so that each file draws one of
korrin-check's Vorbis codes and nothing of the container. The same input
gives the same bytes.

    scripts/make_vorbis_damage.py [DATA_FOLDER]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ogg_pages import write_damaged  # noqa: E402

SOURCE = "vorbis-stereo-44k1-ffmpeg-libvorbis.ogg"


def id_version(pages):
    struct.pack_into("<I", pages[0].body, 7, 1)


def id_blocksize(pages):
    byte = pages[0].body[28]
    pages[0].body[28] = ((byte & 0x0F) << 4) | (byte >> 4)  # short above long


def comment_vendor(pages):
    struct.pack_into("<I", pages[1].body, 7, 0xFFFFFFFF)


def comment_framing(pages):
    body = pages[1].body
    vendor = struct.unpack_from("<I", body, 7)[0]
    at = 11 + vendor
    count = struct.unpack_from("<I", body, at)[0]
    at += 4
    for _ in range(count):
        at += 4 + struct.unpack_from("<I", body, at)[0]
    body[at] &= 0xFE


def setup_codebook(pages):
    # The setup header is the packet after the comment header; its first
    # codebook's sync pattern begins 8 bytes in.
    for page in pages[1:]:
        for start in page.packet_starts():
            if page.body[start] == 5 and page.body[start + 1:start + 7] == b"vorbis":
                page.body[start + 8] ^= 0xFF
                return
    raise SystemExit("no setup header found")


def audio_pages(pages):
    return [i for i, page in enumerate(pages) if i >= 2 and page.granule() > 0]


def granule_behind(pages):
    middle = audio_pages(pages)[len(audio_pages(pages)) // 2]
    pages[middle].set_granule(pages[middle].granule() + 1000)


def granule_decreases(pages):
    found = audio_pages(pages)
    a, b = found[1], found[2]
    ga, gb = pages[a].granule(), pages[b].granule()
    pages[a].set_granule(gb)
    pages[b].set_granule(ga)


def granule_missing(pages):
    middle = audio_pages(pages)[len(audio_pages(pages)) // 2]
    pages[middle].set_granule(-1)


def packet_type(pages):
    middle = audio_pages(pages)[len(audio_pages(pages)) // 2]
    start = pages[middle].packet_starts()[1]
    pages[middle].body[start] |= 0x01


DAMAGE = [
    ("damaged-vorbis-id-version.ogg", id_version),
    ("damaged-vorbis-id-blocksize.ogg", id_blocksize),
    ("damaged-vorbis-comment-vendor.ogg", comment_vendor),
    ("damaged-vorbis-comment-framing.ogg", comment_framing),
    ("damaged-vorbis-setup-codebook.ogg", setup_codebook),
    ("damaged-vorbis-granule-behind.ogg", granule_behind),
    ("damaged-vorbis-granule-decreases.ogg", granule_decreases),
    ("damaged-vorbis-granule-missing.ogg", granule_missing),
    ("damaged-vorbis-packet-type.ogg", packet_type),
]


def main():
    write_damaged([(name, SOURCE, damage) for name, damage in DAMAGE])


if __name__ == "__main__":
    main()
