// Font matching: fontconfig turns a face name, a pattern or a font file into the font file
// and face a font is made from, as the desktop resolves them; the listing of fonts.
// Antialiasing and hinting follow what fontconfig configures for the match.
#pragma once

#include <string>
#include <vector>

// Every family and style fontconfig has that match a pattern (all for an empty one), one
// "Family: Style" line each, sorted, each line once. False when the pattern does not
// parse.
bool ListFontStyles(const std::string& pattern, std::vector<std::string>& lines);

// Lets matches come from the match store (match_store.h) and go to it, so that a request
// met before needs no fontconfig. For a program whose fontconfig is the one its
// environment configures (it adds no fonts or configuration of its own), called before
// its first font.
void UseMatchStore();
