// Colours as style sheets write them: hexadecimal notations and the named colours,
// read into a ColourValue.
//
// Facts, written once:
// - "#rgb", "#rgba", "#rrggbb" and "#rrggbbaa", the digits in either case; a one-digit
//   channel d stands for the byte 0xdd; without an alpha digit the colour is opaque.
// - The named colours are the 148 keywords of the CSS colour table (the SVG 1.1 names
//   and "rebeccapurple"), all opaque, with their sRGB bytes; "transparent" is apart from
//   them: transparent black, 0x00000000. Names are matched ignoring ASCII case.
// - The whole text is the colour: no spaces around it, nothing after it.
// - Channels go into the ColourValue as image/picture.h lays it out (straight alpha).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "image/picture.h"

// A named colour: its keyword in lower case and its red, green, blue bytes as 0xRRGGBB.
struct CssNamedColour {
  std::string_view Name;
  uint32_t Rgb;
};

// The colour the text names, or nothing for a text that is not one.
std::optional<ColourValue> ParseCssColour(std::string_view text);

// The named colours, sorted by name ("transparent" is not among them).
std::span<const CssNamedColour> CssNamedColours();
