// Shaping: HarfBuzz places a font's glyphs, so advances and kerning are the face's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/text_line.h"

// The glyphs of a UTF-8 text as HarfBuzz shapes it in the font's face alone, script and
// direction guessed from the text; invalid bytes become U+FFFD.
std::vector<ShapedGlyph> ShapeRasterText(const RasterFont* font, const std::string& text);
// Whether the font's face has a glyph for a character.
int RasterFontHasCharacter(const RasterFont* font, uint32_t codePoint);
// Shapes the code points [start, start + count) of a text of length code points, the rest
// serving as context, right to left or left to right, in a script (a HarfBuzz script
// tag, 0 for none). The glyphs come in visual order. False when they cannot be had.
bool ShapeRasterRun(const RasterFont* font, const uint32_t* text, size_t length, size_t start,
                    size_t count, int rightToLeft, uint32_t script,
                    std::vector<ShapedGlyph>& glyphs,
                    const std::vector<OpenTypeFeature>& features = {});
