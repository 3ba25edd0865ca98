"""Writes a RAR 5 archive of stored (uncompressed) members, for the archive tests: no RAR
writer is available here, and the stored form is short.
Usage: make_rar.py OUT NAME CONTENT [NAME CONTENT ...]"""
import struct
import sys
import zlib


def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def header(body):
    """A block: CRC32 of the size and the body, the size, then the body (type onwards)."""
    size = vint(len(body))
    return struct.pack("<I", zlib.crc32(size + body) & 0xFFFFFFFF) + size + body


def rar(out, members):
    data = b"Rar!\x1a\x07\x01\x00"
    data += header(vint(1) + vint(0) + vint(0))  # main header: no flags
    for name, content in members:
        nb = name.encode("utf-8")
        body = vint(2) + vint(0x0002) + vint(len(content))  # file header with a data area
        body += vint(0x0004) + vint(len(content)) + vint(0o100644) + struct.pack("<I", zlib.crc32(content) & 0xFFFFFFFF)
        body += vint(0) + vint(1) + vint(len(nb)) + nb  # stored, written on Unix (mode above)
        data += header(body) + content
    data += header(vint(5) + vint(0) + vint(0))  # end of archive
    with open(out, "wb") as f:
        f.write(data)


args = sys.argv[2:]
rar(sys.argv[1], [(args[i], args[i + 1].encode("utf-8")) for i in range(0, len(args), 2)])
