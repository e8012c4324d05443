// Fallback faces: the faces a character the font's face lacks is drawn from.
//
// Facts, written once:
// - A character the font's face lacks is drawn from a fallback face: the first face of
//   fontconfig's sorted list for the same request (FcFontSort) whose character set has
//   it, at the font's em size in pixels, with the rendering settings fontconfig gives
//   that face, on the font's baseline. Glyphs of any face may reach above the font's
//   ascent or below its descent; MeasureLineInk (line_raster.h) says how far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text_line.h"

// Which faces a fallback may come from: any, only colour faces (fontconfig's FC_COLOR,
// for emoji presentation) or only the others (text presentation).
enum FacePresentation { AnyFace, ColourFace, TextFace };
// The fallback font for characters the font's face lacks: the first face in the font's
// fallback order that has all of them (of the presentation asked for), made at the
// font's em size and kept while the font lives. Null when no other face has them all
// (or font is itself a fallback).
const RasterFont* FallbackRasterFont(const RasterFont* font, const uint32_t* codePoints,
                                     size_t count, FacePresentation presentation = AnyFace);
