"""Writes a copy of an uncompressed BMP with its rows stored top row first: the height
becomes negative and the row order is reversed; nothing else changes."""
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
offset = struct.unpack_from("<I", data, 10)[0]
width, height = struct.unpack_from("<ii", data, 18)
bits = struct.unpack_from("<H", data, 28)[0]
stride = (width * bits + 31) // 32 * 4
rows = [data[offset + r * stride: offset + (r + 1) * stride] for r in range(height)]
data[offset: offset + stride * height] = b"".join(reversed(rows))
struct.pack_into("<i", data, 22, -height)
open(sys.argv[2], "wb").write(data)
