// What the installed faces leave out: a character that none of them has, and whether a
// face fontconfig gave in place of a family is the stand-in its configuration names.
//
// Facts, written once:
// - A character no installed face has is one that neither the font's face nor any face
//   of its fallback order (font_fallback.h) has; controls and default-ignorable
//   characters (joiners, variation selectors, tags), which draw nothing in any face, are
//   never among them.
// - A stand-in is a family that fontconfig's configuration binds strongly to a family a
//   request names, as its metric-compatible aliases do (Liberation Sans for Arial);
//   families it adds weakly, as the generic defaults, are no stand-ins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RasterFont;

// The distinct characters of a UTF-8 text that no installed face has, in increasing
// order; invalid UTF-8 counts as U+FFFD.
std::vector<uint32_t> CharactersNoFaceHas(const RasterFont* font, const std::string& text);

// Whether family is a stand-in for the request (a face name or a fontconfig pattern).
bool ConfiguredStandIn(const std::string& request, const std::string& family);
