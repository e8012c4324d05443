// Fonts in numbered slots, and the measuring and drawing of text in the open drawing.
// Glyphs come from the platform's font rasteriser (fontconfig, FreeType, HarfBuzz);
// what is done with its advance widths, cell heights and white-on-black coverage is here.
#pragma once

#include <cstdint>
#include <string>

#include "text/text_layout.h"
#include "image/image_model.h"

using FontHandle = uintptr_t;

constexpr int TextFont = 0;

// The display's vertical resolution, handed over by the toolkit at start-up; 96 until then.
void SetDisplayDpi(int32_t dpi);
int32_t DisplayDpi();

// a x b / c in 64 bits, rounded to the nearest integer, halves away from zero.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

FontHandle OpenFontFace(int32_t slot, const std::string& face, int32_t size);
// Makes a font in a slot as OpenFontFace does, from a font as glimmet-render's --font
// names it: a font file (FILE, or FILE:index=N for a face of a collection), a fontconfig
// pattern ("DejaVu Sans:bold"), or a face name, which OpenFontFace's own rule makes
// (weight 400, upright).
FontHandle OpenRequestedFontFace(int32_t slot, const std::string& font, int32_t size);
// What fontconfig gave in place of the face the slot's font was asked for; empty when it
// is that face (see RasterFontSubstitute) or the slot is empty.
std::string FontFaceSubstitute(int32_t slot);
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
// The rows of ink a text reaches above its cell's top and below its bottom in the
// selected font (tone marks, stacked marks, tall fallback glyphs); 0 and 0 when its ink
// lies inside the cell, for an empty text or with no drawing open. DrawTextAt draws
// those rows too, above y and below the cell.
void MeasureTextInk(const std::string& text, int32_t& above, int32_t& below);
int32_t DrawTextAt(int32_t x, int32_t y, const std::string& text, ColourValue front,
                   ColourValue back);

// Colour glyphs (emoji): kept in their own colours (1, the default), when DrawTextAt
// leaves them out and DrawColourGlyphsAt draws them; or (0) coverage like any other glyph.
void SetColourGlyphsInColour(int inColour);
int ColourGlyphsInColour();
// Draws the colour glyphs of a text in the selected font, in their own colours, source
// over what the target holds (straight alpha on a 32-bit target), with the cell's top-left
// at (x, y), where DrawTextAt would place them; nothing when they count as coverage.
void DrawColourGlyphsAt(int32_t x, int32_t y, const std::string& text);
// The blend of one premultiplied colour pixel (blue, green, red, alpha) onto a target
// pixel of 3 or 4 bytes, as DrawColourGlyphsAt does it.
void BlendColourPixel(uint8_t* pixel, int32_t bytesPerPixel, const uint8_t* colour);

// The blend of one raster pixel (the bytes blue, green, red) onto one target pixel of
// 3 or 4 bytes, as DrawTextAt does it in the given mode with the given front colour.
void BlendTextPixel(uint8_t* pixel, int32_t bytesPerPixel, uint32_t mode,
                    const uint8_t* rasterPixel, ColourValue front);

struct RasterFont;
// The rasteriser's font behind a handle held in a slot (or the default font); null for
// any other handle.
const RasterFont* RasterFontOf(FontHandle font);
