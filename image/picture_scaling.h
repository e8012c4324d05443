// A picture resized by a factor, for a texture made larger or smaller before it is tiled.
//
// Facts, written once:
// - The result is round(w x F) by round(h x F) pixels (halves up, at least 1), of the
//   source's depth, rows bottom-up as every picture's.
// - A whole factor N repeats each pixel N times across and down (nearest neighbour):
//   pixel (x, y) is source pixel (x / N, y / N), exactly.
// - Any other factor samples bilinearly at pixel centres: pixel (x, y) of a result W x H
//   reads the source at u = (x + 0.5) w / W - 0.5, v = (y + 0.5) h / H - 0.5, between the
//   four pixels around (u, v), weighted by the distances; the source wraps around at its
//   edges, as a tiled texture does, so the neighbour of the last column is the first.
//   Each byte (the alpha of a 32-bit picture too) is the weighted sum rounded to the
//   nearest, halves up.
#pragma once

#include <cstdint>

#include "image/picture.h"

// Whether a factor resizes by whole pixels, and so picks the nearest pixel.
bool WholeScaleFactor(double factor);

// The size a side of length pixels has once scaled by factor: round(length x factor),
// halves up, at least 1; more than MaxImageSide when it would be beyond it.
int64_t ScaledSide(int32_t length, double factor);

// The source resized by factor (above 0). Its failure is TooLarge when a side would be
// beyond MaxImageSide, NoMemory when the memory cannot be had, BadSize for a source that
// cannot be read.
MadePicture ScalePicture(const PictureView& source, double factor);
