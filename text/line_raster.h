// Line rasterising: a laid-out line (text_layout.h) drawn into a raster, its colour glyphs
// drawn apart, and the ink it reaches beyond its box measured.
//
// Facts, written once:
// - A raster is 24 bits per pixel, the bytes blue, green, red, with the top row first;
//   Pitch is the bytes from one row to the next. A colour raster has four bytes a pixel,
//   blue, green, red and alpha, the colours premultiplied by the alpha.
#pragma once

#include <cstdint>

#include "text/text_line.h"

// The raster that text is drawn into.
struct TextRasterView {
  uint8_t* Pixels;
  int32_t Width;
  int32_t Height;
  int32_t Pitch;
};

// Draws a line laid out in font (text_layout.h) white on black with its cell's top-left
// at (x, y) and the baseline the ascent below: the cell (the line's width by the cell
// height) is painted black, then the glyphs are drawn white. antialias 0 draws one-bit
// glyphs whatever fontconfig says. Colour glyphs (emoji) count by their alpha, or with
// colourApart are left out, for RasteriseLineColour. Nothing is written outside the
// raster. Returns the line's width.
int32_t RasteriseLine(const RasterFont* font, const TextLine& line, int64_t x, int64_t y,
                      int antialias, int colourApart, const TextRasterView& raster);
// Draws only the colour glyphs of the line, each in its own colours, source over onto a
// raster of premultiplied blue, green, red and alpha (Pitch bytes a row, four a pixel),
// at the places RasteriseLine gives them. Returns how many it drew.
int32_t RasteriseLineColour(const RasterFont* font, const TextLine& line, int64_t x, int64_t y,
                            const TextRasterView& raster);
// Whether a line has a glyph in colour.
int LineHasColourGlyphs(const TextLine& line);

// The ink a line reaches beyond its box: rows above the cell's top and below its bottom,
// columns before its left edge and past `width` columns from it. All 0 when its ink lies
// inside the box.
struct LineInk {
  int32_t Above = 0;
  int32_t Below = 0;
  int32_t Left = 0;
  int32_t Right = 0;
};

// The ink of a line laid out in font, as RasteriseLine draws it with antialiasing, beyond
// the box of its cell height by width columns.
LineInk MeasureLineInk(const RasterFont* font, const TextLine& line, int64_t width);
