// The state of the one open drawing, shared by the drawing operations of the image model
// and the text operations of the fonts module. Only the image and text modules include this.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_model.h"

using FontHandle = uintptr_t;

struct DrawingTextState {
  FontHandle Font = 0;              // the font selected for text
  int32_t ItalicOverhang = 0;       // pixels added to text widths
  std::vector<uint8_t> TextRaster;  // 24-bit, top row first, TextRasterWidth wide
  int32_t TextRasterWidth = 0;
  int32_t TextRasterHeight = 0;     // 0 when there is no raster
};

struct OpenDrawingState {
  int Open = 0;
  DrawingTarget Target{};
  uint32_t Mode = DrawDefault;
  ColourValue FrontColour = 0;
  ColourValue BackColour = 0;
  DrawingTextState Text;
};

// The one drawing.
extern OpenDrawingState OpenDrawing;

// The open drawing's target as a view; none with no drawing open.
PictureView OpenDrawingView();

// Called by BeginDrawing once the drawing is open: selects the default font and makes
// the first TextRaster. Returns 0 when the text state cannot be set up.
int BeginDrawingText();
// Called by EndDrawing: releases the raster and the selection (not the font).
void EndDrawingText();
