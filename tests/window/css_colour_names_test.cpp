// The named colours against another reader of them: Qt's QColor knows the SVG names
// (every keyword of the table but "rebeccapurple", which came after them) and
// "transparent", each with its sRGB bytes.
#include <QColor>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

#include "image/css_colour.h"

namespace {

TEST(CssColourNames, EachOfQtsNamedColoursReadsAsQtReadsIt) {
  const QStringList names = QColor::colorNames();
  ASSERT_FALSE(names.isEmpty());
  for (const QString& name : names) {
    const std::string text = name.toStdString();
    const QColor expected = QColor::fromString(name);
    const std::optional<ColourValue> read = ParseCssColour(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read & 0xFF, uint32_t(expected.red())) << text;
    EXPECT_EQ((*read >> 8) & 0xFF, uint32_t(expected.green())) << text;
    EXPECT_EQ((*read >> 16) & 0xFF, uint32_t(expected.blue())) << text;
    EXPECT_EQ(*read >> 24, uint32_t(expected.alpha())) << text;
  }
  // And the table holds no name Qt lacks but the one that came after the SVG names (a
  // later Qt may know it too).
  for (const CssNamedColour& c : CssNamedColours())
    if (c.Name != "rebeccapurple") {
      EXPECT_TRUE(names.contains(QString::fromUtf8(c.Name.data(), qsizetype(c.Name.size())))) << c.Name;
    }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
