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


# --- JPEG, flat CMYK and YCCK at quality 100: every sample decodes exactly ------------
# A flat picture at quality 100 (every quantiser 1) keeps each sample exactly, so the
# colours are those of the format's definitions, and Pillow's decode is checked against
# them. Samples are stored inverted (255 no ink), as Adobe's convention has them; the
# colour is round(sample x K sample / 255). The CMYK samples 201, 150, 90 under K 200
# give 157.6, 117.6, 70.6: rounding and truncation differ in every channel.
CMYK_SAMPLES = (201, 150, 90, 200)
CMYK_COLOUR = (158, 118, 71)
Image.new("CMYK", (W, H), tuple(255 - v for v in CMYK_SAMPLES)).save("cmyk_flat.jpg", quality=100)
data = open("cmyk_flat.jpg", "rb").read()
adobe = data.index(b"\xff\xee")
assert data[adobe + 4:adobe + 9] == b"Adobe" and data[adobe + 15] == 0  # transform 0: CMYK
(length,) = struct.unpack(">H", data[adobe + 2:adobe + 4])
open("cmyk_no_adobe.jpg", "wb").write(data[:adobe] + data[adobe + 2 + length:])
assert b"Adobe" not in open("cmyk_no_adobe.jpg", "rb").read()


def flat_jpeg(name, samples, adobe_transform):
    # A baseline JPEG of one colour, written from the format's definition: one all-ones
    # quantisation table, every component sampled 1 x 1, each block only its DC
    # coefficient 8 (v - 128), coded as a difference from the block before.
    def segment(marker, body):
        return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body
    n = len(samples)
    out = b"\xff\xd8"
    if adobe_transform is not None:
        out += segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, adobe_transform))
    out += segment(0xDB, b"\x00" + b"\x01" * 64)
    out += segment(0xC0, struct.pack(">BHHB", 8, H, W, n) +
                   b"".join(struct.pack(">BBB", i + 1, 0x11, 0) for i in range(n)))
    # DC table: categories 0 to 11, each a 4-bit code equal to it; AC table: end of block,
    # the code 0.
    out += segment(0xC4, b"\x00" + bytes([0, 0, 0, 12] + [0] * 12) + bytes(range(12)))
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xDA, bytes([n]) + b"".join(bytes([i + 1, 0]) for i in range(n)) + b"\x00\x3f\x00")
    bits = ""
    blocks = ((W + 7) // 8) * ((H + 7) // 8)
    for block in range(blocks):
        for v in samples:
            diff = 8 * (v - 128) if block == 0 else 0
            size = abs(diff).bit_length()
            bits += format(size, "04b")
            if size:
                bits += format(diff if diff > 0 else diff + (1 << size) - 1, f"0{size}b")
            bits += "0"
    bits += "1" * (-len(bits) % 8)
    scan = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    out += scan.replace(b"\xff", b"\xff\x00") + b"\xff\xd9"
    open(name, "wb").write(out)


# YCCK (Adobe transform 2): Y 100, Cb 128, Cr 150, K 200. YCbCr to RGB (JFIF): R = Y +
# 1.402 (Cr - 128) = 130.8, G = Y - 0.71414 (Cr - 128) = 84.3, B = Y = 100; the samples
# C, M, Y are 255 minus those: 124, 171, 155; the colour round(sample x 200 / 255).
YCCK_COLOUR = (97, 134, 122)
flat_jpeg("ycck.jpg", (100, 128, 150, 200), 2)
for name, expected in [("cmyk_flat", CMYK_COLOUR), ("cmyk_no_adobe", CMYK_COLOUR),
                       ("ycck", YCCK_COLOUR)]:
    im = Image.open(name + ".jpg")
    assert im.mode == "CMYK" and im.size == (W, H), name
    colours = set(im.convert("RGB").getdata())
    assert colours == {expected}, (name, colours)
    reference(name + ".jpg")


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
