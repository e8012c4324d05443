"""Textured labels in one Pillow process, as a Python script would make them: the text's
coverage drawn into an "L" mask, the texture tiled from the top-left corner pasted through
it onto a transparent picture as large as the text (its advance by the face's ascent plus
descent), saved as PNG with Pillow's defaults. bench/batch_vs_pillow.sh runs it.

    python3 pillow_labels.py LABELS FONT_FILE PIXELS TEXTURE OUT_DIR

Line n of LABELS (an empty line skipped, as glimmet-render skips it) goes to
OUT_DIR/label-nnnn.png.
"""
import math
import sys

from PIL import Image, ImageDraw, ImageFont


def main():
    labels, font_file, pixels, texture_file, out = sys.argv[1:6]
    font = ImageFont.truetype(font_file, int(pixels))
    ascent, descent = font.getmetrics()
    height = ascent + descent
    with open(labels, encoding="utf-8") as f:
        lines = f.read().splitlines()
    widths = [max(1, math.ceil(font.getlength(text))) for text in lines]
    # The texture tiled once over the widest label; each label takes its corner of it.
    texture = Image.open(texture_file).convert("RGBA")
    tiled = Image.new("RGBA", (max(widths, default=1), height))
    for y in range(0, height, texture.height):
        for x in range(0, tiled.width, texture.width):
            tiled.paste(texture, (x, y))
    for n, (text, width) in enumerate(zip(lines, widths), 1):
        if not text:
            continue
        mask = Image.new("L", (width, height), 0)
        ImageDraw.Draw(mask).text((0, 0), text, font=font, fill=255)
        label = Image.new("RGBA", (width, height), (0, 0, 0, 0))
        label.paste(tiled.crop((0, 0, width, height)), (0, 0), mask)
        label.save(f"{out}/label-{n:04d}.png")


if __name__ == "__main__":
    main()
