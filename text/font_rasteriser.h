// The font rasteriser: fontconfig turns a face name into a font file as the desktop does,
// FreeType renders the glyphs and HarfBuzz places them, so advances and kerning are the
// face's own. Antialiasing and hinting follow what fontconfig configures for the match.
//
// Each job has a header of its own, all of them included here:
// - font_matching.h  fontconfig: a face name, pattern or file to a font file; listing fonts
// - font_faces.h     FreeType faces, fonts made from them and their metrics
// - font_fallback.h  the fallback order and a face for the characters a face lacks
// - text_shaping.h   HarfBuzz shaping
// - line_raster.h    drawing a laid-out line, its colour glyphs, measuring its ink
// Colour glyphs (CBDT/CBLC, sbix, COLR) are drawn by line_raster.h through
// colour_glyphs.cpp. The text layout (text_layout.h) is included too, for the code that
// reads a laid-out line from this header.
#pragma once

#include "text/font_faces.h"
#include "text/font_fallback.h"
#include "text/font_matching.h"
#include "text/line_raster.h"
#include "text/text_layout.h"
#include "text/text_line.h"
#include "text/text_shaping.h"
