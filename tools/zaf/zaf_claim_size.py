#!/usr/bin/env python3
"""zaf_claim_size.py ARCHIVE INDEX SIZE: sets the file size that block INDEX
of a ZAF archive (beginning at offset 0) claims, as damage or a crafted
file would, deciphering and enciphering the block table with the format's
cipher. For the zaf tool's tests."""
import struct
import sys


def cipher_table():
    table = [0] * 1280
    state = 0x0135A7E1
    for column in range(256):
        for row in range(5):
            state = (state * 48271 + 12345) % 2147483647
            high = (state >> 7) & 0xFFFF
            state = (state * 48271 + 12345) % 2147483647
            low = (state >> 7) & 0xFFFF
            table[row * 256 + column] = (high << 16) | low
    return table


def crypt(table, words, key, decipher):
    state = 0x9A3C5E71
    out = []
    for w in words:
        state = (state + table[1024 + (key & 0xFF)]) & 0xFFFFFFFF
        x = w ^ ((state + key) & 0xFFFFFFFF)
        plain = x if decipher else w
        out.append(x)
        state = (state * 45 + plain + 0x2B) & 0xFFFFFFFF
        key = ((((~key) << 13) + 0x3C6EF372) & 0xFFFFFFFF) ^ (key >> 19)
    return out


def main():
    path, index, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0)
    data = bytearray(open(path, 'rb').read())
    block_offset, = struct.unpack_from('<I', data, 20)
    entries, = struct.unpack_from('<I', data, 28)
    table = cipher_table()
    assert table[0] == 0x846959F8
    words = list(struct.unpack_from('<%dI' % (entries * 4), data, block_offset))
    plain = crypt(table, words, 0x2F83E709, True)
    plain[index * 4 + 2] = size
    struct.pack_into('<%dI' % (entries * 4), data, block_offset, *crypt(table, plain, 0x2F83E709, False))
    open(path, 'wb').write(data)


main()
