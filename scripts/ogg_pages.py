"""Ogg pages as the damage scripts edit them: a file split into pages, each
page's fields read and written in place, and each page sealed again with its
checksum when it is written out. Also the loop every damage script runs:
one damaged copy of a clean file per kind of damage."""
import os
import struct
import sys

from ogg_checksum import page_checksum

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Page:
    def __init__(self, raw):
        count = raw[26]
        self.header = bytearray(raw[:27 + count])
        self.body = bytearray(raw[27 + count:])

    def lacing(self):
        return list(self.header[27:])

    def granule(self):
        return struct.unpack_from("<q", self.header, 6)[0]

    def set_granule(self, value):
        struct.pack_into("<q", self.header, 6, value)

    def packet_starts(self):
        """Offsets in the body where each packet that begins on the page begins."""
        starts, at, begun = [], 0, not (self.header[5] & 1)
        for value in self.lacing():
            if begun:
                starts.append(at)
                begun = False
            at += value
            if value < 255:
                begun = True
        return starts

    def bytes(self):
        struct.pack_into("<I", self.header, 22, 0)
        struct.pack_into("<I", self.header, 22, page_checksum(bytes(self.header) + bytes(self.body)))
        return bytes(self.header) + bytes(self.body)


def pages_of(data):
    pages, at = [], 0
    while at < len(data):
        count = data[at + 26]
        size = 27 + count + sum(data[at + 27:at + 27 + count])
        pages.append(Page(data[at:at + size]))
        at += size
    return pages


def write_damaged(damages):
    """Writes each (name, source, damage) of damages: the pages of the file
    source, edited in place by damage, sealed and written as name, in the
    folder the command line names (tests/data by default)."""
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data")
    for name, source, damage in damages:
        with open(os.path.join(folder, source), "rb") as f:
            pages = pages_of(f.read())
        damage(pages)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"".join(page.bytes() for page in pages))
