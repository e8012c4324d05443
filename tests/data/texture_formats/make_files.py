#!/usr/bin/python3
# Remakes the PNG, JPEG and WebP texture test files and their reference BMPs. A
# development tool only: run from this folder with Debian's Python (python3-pil) and with
# ImageMagick 6 (/usr/bin/convert), cwebp and img2webp (webp) installed.
#
# Every picture is encoded by a program other than Glimmet, and its reference NAME.bmp
# (24 bits, the decoded red, green and blue, alpha dropped) is decoded by Pillow; for the
# 16-bit PNG files the reference comes from the samples themselves, each reduced to 8 bits
# as round(v * 255 / 65535). Each file's header is checked against what it is meant to be.
import struct
import subprocess
import zlib

from PIL import Image

CONVERT = "/usr/bin/convert"
W, H = 23, 17  # odd sizes: row padding in the BMPs, partial blocks in JPEG and WebP


def colour(x, y):
    return ((x * 11 + y * 3) % 256, (y * 15 + x * x) % 256, (x * y * 7 + 40) % 256)


def alpha(x, y):
    return (0, 255, 128, 1, (x * 17 + y * 29) % 256)[(x + 2 * y) % 5]


def grey(x, y):
    return (x * 11 + y * 5) % 256


def picture(mode):
    im = Image.new(mode, (W, H))
    for y in range(H):
        for x in range(W):
            if mode == "RGB":
                im.putpixel((x, y), colour(x, y))
            elif mode == "RGBA":
                im.putpixel((x, y), colour(x, y) + (alpha(x, y),))
            elif mode == "L":
                im.putpixel((x, y), grey(x, y))
            elif mode == "LA":
                im.putpixel((x, y), (grey(x, y), alpha(x, y)))
    return im


def reference(name):
    Image.open(name).convert("RGB").save(name.rsplit(".", 1)[0] + ".bmp")


def png_header(name):
    data = open(name, "rb").read()
    assert data[12:16] == b"IHDR", name
    width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return depth, colour_type, interlace, b"tRNS" in data


def check_png(name, depth, colour_type, interlace=0, trns=False):
    got = png_header(name)
    assert got == (depth, colour_type, interlace, trns), (name, got)


# --- PNG: every colour type, the low bit depths, tRNS, interlacing -------------------
picture("RGBA").save("rgba8.png")
check_png("rgba8.png", 8, 6)
picture("RGB").save("rgb8.png")
check_png("rgb8.png", 8, 2)
picture("L").save("grey8.png")
check_png("grey8.png", 8, 0)
picture("LA").save("grey_alpha8.png")
check_png("grey_alpha8.png", 8, 4)
picture("L").save("grey8_trns.png", transparency=grey(3, 2))
check_png("grey8_trns.png", 8, 0, trns=True)
picture("RGB").save("rgb8_trns.png", transparency=colour(5, 1))
check_png("rgb8_trns.png", 8, 2, trns=True)
palette = picture("RGB").quantize(200)
palette.save("palette8_trns.png", transparency=7)
check_png("palette8_trns.png", 8, 3, trns=True)
for bits in (1, 2, 4):
    picture("RGB").quantize(1 << bits).save(f"palette{bits}.png", bits=bits)
    check_png(f"palette{bits}.png", bits, 3)
picture("L").convert("1").save("grey1.png")
check_png("grey1.png", 1, 0)
for bits in (2, 4):
    levels = (1 << bits) - 1  # grey limited to the levels the depth holds, as 8-bit values
    picture("L").point(lambda v: v * levels // 255 * 255 // levels).save("levels.png")
    subprocess.run([CONVERT, "levels.png", "-type", "Grayscale", "-depth", str(bits),
                    f"grey{bits}.png"], check=True)
    check_png(f"grey{bits}.png", bits, 0)
subprocess.run(["rm", "-f", "levels.png"], check=True)
subprocess.run([CONVERT, "rgba8.png", "-interlace", "PNG", "rgba8_interlaced.png"], check=True)
check_png("rgba8_interlaced.png", 8, 6, interlace=1)
subprocess.run([CONVERT, "grey1.png", "-interlace", "PNG", "-define", "png:bit-depth=1",
                "-define", "png:color-type=0", "grey1_interlaced.png"], check=True)
check_png("grey1_interlaced.png", 1, 0, interlace=1)
subprocess.run([CONVERT, "palette4.png", "-interlace", "PNG", "palette8_interlaced.png"],
               check=True)
check_png("palette8_interlaced.png", 8, 3, interlace=1)
for name in ["rgba8", "rgb8", "grey8", "grey_alpha8", "grey8_trns", "rgb8_trns",
             "palette8_trns", "palette1", "palette2", "palette4", "grey1", "grey2", "grey4",
             "rgba8_interlaced", "grey1_interlaced", "palette8_interlaced"]:
    reference(name + ".png")


# --- PNG, 16 bits: written by ImageMagick from listed samples ------------------------
# Samples near the halfway points tell rounding (the choice) from truncation.
SPECIAL = [0x0000, 0x0080, 0x0081, 0x7F7F, 0x7F80, 0x8080, 0xFE00, 0xFE80, 0xFF7F, 0xFFFF]


def sample16(x, y, c):
    n = x + W * y + 7 * c
    return SPECIAL[n % len(SPECIAL)] if n % 3 == 0 else (n * 40503 + c * 12345) % 65536


def reduce16(v):
    return (v * 255 + 65535 // 2) // 65535  # round(v * 255 / 65535); no sample is a tie


def unfilter(raw, pixel_bytes):
    # The five PNG row filters undone, as the format defines them.
    stride = pixel_bytes * W
    rows, previous = [], bytearray(stride)
    for y in range(H):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - pixel_bytes] if i >= pixel_bytes else 0
            b = previous[i]
            c = previous[i - pixel_bytes] if i >= pixel_bytes else 0
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (
                b if abs(p - b) <= abs(p - c) else c)
            row[i] = (row[i] + (0, a, b, (a + b) // 2, paeth)[kind]) % 256
        rows.append(bytes(row))
        previous = row
    return rows


def write_bmp24(name, rgb_at):
    pitch = (3 * W + 3) // 4 * 4
    rows = b"".join(bytes(v for x in range(W) for v in reversed(rgb_at(x, y))) +
                    b"\0" * (pitch - 3 * W) for y in reversed(range(H)))
    head = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(name, "wb").write(head + info + rows)


for name, channels, colour_type, define in [("rgb16", 3, 2, "PNG48"), ("rgba16", 4, 6, "PNG64"),
                                            ("grey16", 1, 0, None), ("grey_alpha16", 2, 4, None)]:
    kind = {1: "gray", 2: "graya", 3: "srgb", 4: "srgba"}[channels]
    lines = [f"# ImageMagick pixel enumeration: {W},{H},65535,{kind}"]
    for y in range(H):
        for x in range(W):
            lines.append(f"{x},{y}: (" + ",".join(str(sample16(x, y, c)) for c in range(channels)) + ")")
    open("samples.txt", "w").write("\n".join(lines) + "\n")
    target = f"{define}:{name}.png" if define else f"{name}.png"
    extra = [] if define else ["-define", "png:bit-depth=16", "-define", f"png:color-type={colour_type}"]
    subprocess.run([CONVERT, "txt:samples.txt", "-depth", "16"] + extra + [target], check=True)
    check_png(f"{name}.png", 16, colour_type)
    # The samples in the file are those listed: read back through zlib, no decoder involved.
    data = open(f"{name}.png", "rb").read()
    idat, at = b"", 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    rows = unfilter(zlib.decompress(idat), 2 * channels)
    for y in range(H):
        for x in range(W):
            for c in range(channels):
                at = 2 * (channels * x + c)
                assert struct.unpack(">H", rows[y][at:at + 2])[0] == sample16(x, y, c), name
    if channels >= 3:
        rgb = lambda x, y: tuple(reduce16(sample16(x, y, c)) for c in range(3))
    else:
        rgb = lambda x, y: (reduce16(sample16(x, y, 0)),) * 3
    write_bmp24(f"{name}.bmp", rgb)
subprocess.run(["rm", "-f", "samples.txt"], check=True)


# --- JPEG: baseline, progressive, greyscale, CMYK (Pillow on libjpeg-turbo) ------------
picture("RGB").save("baseline.jpg", quality=90)
picture("RGB").save("progressive.jpg", quality=90, progressive=True)
picture("L").save("grey.jpg", quality=90)
picture("RGB").convert("CMYK").save("cmyk.jpg", quality=95)
for name in ["baseline", "progressive", "grey", "cmyk"]:
    reference(name + ".jpg")
assert Image.open("progressive.jpg").info.get("progressive") == 1
assert Image.open("cmyk.jpg").mode == "CMYK"


# --- WebP: lossless, lossy, with alpha (cwebp), an animation (img2webp) -------------
picture("RGB").save("source_rgb.png")
picture("RGBA").save("source_rgba.png")
subprocess.run(["cwebp", "-quiet", "-lossless", "source_rgb.png", "-o", "lossless.webp"], check=True)
subprocess.run(["cwebp", "-quiet", "-lossless", "-exact", "source_rgba.png", "-o",
                "lossless_alpha.webp"], check=True)
subprocess.run(["cwebp", "-quiet", "-q", "85", "source_rgb.png", "-o", "lossy.webp"], check=True)
subprocess.run(["cwebp", "-quiet", "-q", "85", "-exact", "source_rgba.png", "-o",
                "lossy_alpha.webp"], check=True)
subprocess.run(["img2webp", "-lossless", "source_rgb.png", "source_rgba.png", "-o",
                "animated.webp"], check=True)
for name in ["lossless", "lossless_alpha", "lossy", "lossy_alpha"]:
    reference(name + ".webp")
assert Image.open("animated.webp").n_frames == 2
assert open("lossless.webp", "rb").read()[12:16] == b"VP8L"
assert open("lossy.webp", "rb").read()[12:16] == b"VP8 "
subprocess.run(["rm", "-f", "source_rgb.png", "source_rgba.png"], check=True)
