// A TrueType face made on the spot, for tests that need a face holding exactly the
// characters they name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A small upright face named family whose glyphs are squares, one for each character,
// 1000 units to the em, ascent 800 and descent 200, each glyph 600 units wide.
std::vector<uint8_t> MakeFace(const std::string& family, const std::vector<uint32_t>& chars);
