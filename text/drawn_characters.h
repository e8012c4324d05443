// Characters that draw nothing in any face, whatever the face: they need no face, so a
// text that has them lacks no face for them.
//
// Facts, written once:
// - Nothing is drawn for the controls (Unicode's general category Cc: U+0000-U+001F and
//   U+007F-U+009F) nor for the default-ignorable code points (the Default_Ignorable_Code_Point
//   property of Unicode 15's DerivedCoreProperties.txt: joiners, directional marks, the
//   soft hyphen, variation selectors, tags, fillers and the code points reserved for them).
// - Kept here as a table rather than asked of a Unicode library, so that a label need not
//   load one at start-up.
#pragma once

#include <cstdint>

// Whether the code point c draws nothing in any face.
bool DrawsNothing(uint32_t c);
