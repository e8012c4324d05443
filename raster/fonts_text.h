// Fonts in numbered slots, and the measuring and drawing of text in the open drawing.
// Glyphs come from the platform's font rasteriser (fontconfig, FreeType, HarfBuzz);
// what is done with its advance widths, cell heights and white-on-black coverage is here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text_layout.h"
#include "raster/image_model.h"

using FontHandle = uintptr_t;

constexpr int TextFont = 0;

// The display's vertical resolution, handed over by the toolkit at start-up; 96 until then.
void SetDisplayDpi(int32_t dpi);
int32_t DisplayDpi();

// a x b / c in 64 bits, rounded to the nearest integer, halves away from zero.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

FontHandle OpenFontFace(int32_t slot, const std::string& face, int32_t size);
// The largest size in points OpenFontFace accepts at the current dpi; a negative size
// (a cell height) is accepted down to minus this.
int32_t LargestFontFaceSize();
void FreeFontFace(int32_t slot);
// The layout options (OpenType features, letter spacing) the slot's font measures and
// draws every text with from now on; nothing for an empty slot.
void SetFontFaceLayout(int32_t slot, const TextLayoutOptions& options);
int FontFaceExists(int32_t slot);
FontHandle FontFaceHandle(int32_t slot);
// Releases every font still held; the end of the program.
void FreeAllFontFaces();

void ApplyDrawingFont(FontHandle font);
int32_t MeasureTextWidth(const std::string& text);
int32_t MeasureTextHeight(const std::string& text);
int32_t DrawTextAt(int32_t x, int32_t y, const std::string& text, ColourValue front,
                   ColourValue back);

// The blend of one raster pixel (the bytes blue, green, red) onto one target pixel of
// 3 or 4 bytes, as DrawTextAt does it in the given mode with the given front colour.
void BlendTextPixel(uint8_t* pixel, int32_t bytesPerPixel, uint32_t mode,
                    const uint8_t* rasterPixel, ColourValue front);

struct RasterFont;
// The rasteriser's font behind a handle held in a slot (or the default font); null for
// any other handle.
const RasterFont* RasterFontOf(FontHandle font);
