"""The Ogg page checksum (RFC 3533 section 6): CRC-32 with polynomial
0x04C11DB7, initial value 0, no reflection and no final XOR, over the whole
page with its checksum field zeroed. For the scripts that make and damage
test files and the tests that walk pages on their own."""
import struct


def _table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


_TABLE = _table()


def page_checksum(data):
    """The checksum of data, a page whose checksum field (bytes 22 to 25)
    holds zeros."""
    r = 0
    for b in data:
        r = ((r << 8) & 0xFFFFFFFF) ^ _TABLE[(r >> 24) ^ b]
    return r


def seal(page):
    """Writes the checksum of page (a bytearray) into its field."""
    page[22:26] = b"\0\0\0\0"
    page[22:26] = struct.pack("<I", page_checksum(page))
