"""Writes line.bmp, Glimmet's built-in texture: 64 x 64 pixels, 24-bit uncompressed BMP,
horizontal lines whose colour runs once through the rainbow from top to bottom, each line
brightest at its middle and with a faint sheen across. The picture repeats without seams
across and down, as a tiled texture should.

Run: python3 assets/make_line_bmp.py [output path, default assets/line.bmp]"""
import colorsys
import math
import struct
import sys

SIZE = 64
LINE_ROWS = 4  # rows per coloured line


def colour_at(x, y):
    hue = (y // LINE_ROWS) * LINE_ROWS / SIZE
    within = (y % LINE_ROWS + 0.5) / LINE_ROWS  # 0..1 across one line
    shade = 0.55 + 0.45 * math.sin(math.pi * within)
    sheen = 0.08 * math.cos(2 * math.pi * x / SIZE)
    r, g, b = colorsys.hsv_to_rgb(hue, 0.85, min(1.0, shade + sheen))
    return tuple(int(round(255 * c)) for c in (r, g, b))


def bmp_bytes():
    stride = (3 * SIZE + 3) // 4 * 4
    rows = []
    for y in reversed(range(SIZE)):  # bottom row first
        row = bytearray()
        for x in range(SIZE):
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row) + bytes(stride - len(row)))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return header + info + pixels


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "assets/line.bmp"
    with open(path, "wb") as f:
        f.write(bmp_bytes())
