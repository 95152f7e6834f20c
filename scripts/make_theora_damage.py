#!/usr/bin/env python3
"""Writes the damaged Theora files of tests/data from
tests/data/theora-80x48-ffmpeg-libtheora.ogv: one kind of damage each,
every page checksum made right again, so that each file draws one of
korrin-check's Theora codes and nothing of the container. The same input
gives the same bytes.

    scripts/make_theora_damage.py [DATA_FOLDER]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ogg_pages import write_damaged  # noqa: E402

SOURCE = "theora-80x48-ffmpeg-libtheora.ogv"


def id_version(pages):
    pages[0].body[8] = 3  # VMIN


def id_frame_rate(pages):
    struct.pack_into(">I", pages[0].body, 26, 0)  # FRD


def id_picture(pages):
    pages[0].body[14:17] = (81).to_bytes(3, "big")  # PICW one past the frame


def id_pixel_format(pages):
    pages[0].body[41] = (pages[0].body[41] & ~0x18) | 0x08  # PF 1


# The comment header opens the second page: 0x81 "theora", the vendor
# length at 7, "ffmpeg", the count at 17, the one comment's length at 21
# and "encoder=Lavc libtheora" at 25.
def comment_layout(pages):
    struct.pack_into("<I", pages[1].body, 21, 23)  # one past the packet's end


def comment_no_separator(pages):
    pages[1].body[32] = ord(" ")  # the '=' of "encoder="


def comment_field_name(pages):
    pages[1].body[25] = 0x7E  # '~' for the 'e' of "encoder"


def comment_utf8(pages):
    pages[1].body[40] = 0xFF  # in the value "Lavc libtheora"


def setup_header(pages):
    pages[1].body[47 + 7] ^= 0xFF  # the first byte after the setup header's 0x82 "theora"


def data_pages(pages):
    return [i for i, page in enumerate(pages) if page.granule() > 0]


def granule_decreases(pages):
    found = data_pages(pages)
    pages[found[-1]].set_granule(pages[found[0]].granule() - 1)


def granule_frames(pages):
    first = data_pages(pages)[0]
    pages[first].set_granule(pages[first].granule() + 1)


DAMAGE = [
    ("damaged-theora-id-version.ogv", id_version),
    ("damaged-theora-id-frame-rate.ogv", id_frame_rate),
    ("damaged-theora-id-picture.ogv", id_picture),
    ("damaged-theora-id-pixel-format.ogv", id_pixel_format),
    ("damaged-theora-granule-decreases.ogv", granule_decreases),
    ("damaged-theora-granule-frames.ogv", granule_frames),
    ("damaged-theora-comment-layout.ogv", comment_layout),
    ("damaged-theora-comment-no-separator.ogv", comment_no_separator),
    ("damaged-theora-comment-field-name.ogv", comment_field_name),
    ("damaged-theora-comment-utf8.ogv", comment_utf8),
    ("damaged-theora-setup-header.ogv", setup_header),
]


def main():
    write_damaged([(name, SOURCE, damage) for name, damage in DAMAGE])


if __name__ == "__main__":
    main()
