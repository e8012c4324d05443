// The characters that draw nothing, against ICU's character properties for every code point.
#include "text/drawn_characters.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>


TEST(DrawnCharacters, ControlsAndDefaultIgnorablesAsIcuHasThem) {
  // ICU's table is of a Unicode version; a later one may add default-ignorables.
  UVersionInfo unicode;
  u_getUnicodeVersion(unicode);
  if (unicode[0] != 15) GTEST_SKIP() << "ICU has Unicode " << int(unicode[0]) << ", not 15";
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const bool icu =
        u_charType(c) == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    if (DrawsNothing(uint32_t(c)) != icu && ++differences <= 10)
      ADD_FAILURE() << "U+" << std::hex << c << ": ICU " << (icu ? "draws nothing" : "draws");
  }
  EXPECT_EQ(differences, 0);
}

TEST(DrawnCharacters, BeyondUnicodeDrawsSomething) {
  EXPECT_FALSE(DrawsNothing(0x110000));
  EXPECT_FALSE(DrawsNothing(0xFFFFFFFF));
}
