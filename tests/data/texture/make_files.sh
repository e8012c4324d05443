#!/bin/sh
# Remakes the texture test files with ImageMagick 6 (a development tool only) and the
# small Python helper beside this script. Run from this folder.
set -e
C=/usr/bin/convert

# six.ppm: 5 x 3, six colours; 5 columns leave row padding in every depth.
cat > six.ppm <<'PPM'
P3
5 3
255
255 0 0   0 255 0   0 0 255   255 255 255   0 0 0
0 0 0   255 255 0   0 255 255   255 0 255   255 0 0
255 255 255   0 0 0   255 0 0   0 255 0   0 0 255
PPM

# two.ppm: 3 x 2, two colours, for a 1-bit file.
cat > two.ppm <<'PPM'
P3
3 2
255
255 0 0   0 0 255   255 0 0
0 0 255   0 0 255   255 0 0
PPM

# alpha.txt: 3 x 2 with alpha.
cat > alpha.txt <<'TXT'
# ImageMagick pixel enumeration: 3,2,255,srgba
0,0: (255,0,0,255)
1,0: (0,255,0,128)
2,0: (0,0,255,0)
0,1: (255,255,255,64)
1,1: (0,0,0,255)
2,1: (10,20,30,200)
TXT

# grad.ppm: 5 x 4, twenty colours: pixel (x, y) = (50x, 80y, 255 - 50x).
python3 -c '
print("P3\n5 4\n255")
for y in range(4):
    print(" ".join("%d %d %d" % (50 * x, 80 * y, 255 - 50 * x) for x in range(5)))
' > grad.ppm

$C two.ppm -type palette BMP3:bits1.bmp
$C six.ppm -type palette BMP3:six4.bmp
$C grad.ppm -type palette -compress none BMP3:grad8.bmp
$C six.ppm -type palette -compress RLE BMP3:six_rle8.bmp
$C six.ppm -type truecolor BMP3:six24.bmp
$C six.ppm -type palette BMP2:six_core4.bmp
$C six.ppm -type truecolor BMP2:six_core24.bmp
$C six.ppm -define bmp:subtype=RGB555 BMP3:six555_no_masks.bmp
$C six.ppm -define bmp:subtype=RGB565 BMP:six565_v5.bmp
$C txt:alpha.txt -define bmp3:alpha=true BMP3:alpha32.bmp
$C txt:alpha.txt BMP:alpha32_v5.bmp
$C six.ppm -scale '10x6!' ICO:six_bmp.ico
$C six.ppm -scale '256x256!' ICO:six_png.ico
python3 make_top_down.py six24.bmp six24_top_down.bmp
