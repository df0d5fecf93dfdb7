"""Prints the local path a Windows shortcut (.lnk) points to.

The layout is Microsoft's Shell Link format: a 76-byte header whose flags say
which parts follow; after the optional item list comes the LinkInfo block,
which holds the target's local path, in UTF-16 when its header is long enough
to carry that offset, else in the ANSI code page.
"""
import struct
import sys

HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2


def target(data: bytes) -> str:
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if not flags & HAS_LINK_INFO:
        raise ValueError("the shortcut names no local path")
    header_size = struct.unpack_from("<I", data, pos + 4)[0]
    if header_size >= 0x24:
        start = pos + struct.unpack_from("<I", data, pos + 0x1C)[0]
        end = start
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[start:end].decode("utf-16-le")
    start = pos + struct.unpack_from("<I", data, pos + 0x10)[0]
    return data[start:data.index(b"\0", start)].decode("cp1252")


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print(target(f.read()))
