// glimmet-render's --help text, made from the options' declarations.
//
// Facts of the help, written once:
// - An option's line is two spaces, its names ("-o, --output"), a space and its value
//   word when it takes one, then its help from the column HelpColumn (two spaces
//   further when the names and the word reach it); the help's further lines start at
//   that column. help2man and the bash completion read the options from these lines.
// - The limits it names are the program's own: the largest size is the font module's
//   at 96 dpi.
#include "app/render/help_text.h"

#include <string_view>

#include "app/render/render_options.h"
#include "label/layers.h"
#include "label/outline.h"
#include "label/shadow.h"
#include "text/fonts_text.h"

namespace {

constexpr size_t HelpColumn = 21;
constexpr std::string_view OptionIndent = "  ";
constexpr std::string_view ColumnGap = "  ";

// An option's help with the limits it names filled in.
std::string FilledHelp(std::string_view help) {
  const std::pair<std::string_view, std::string> limits[] = {
      {"{largest}", std::to_string(LargestFontSize(StandardDisplayDpi))},
      {"{size}", std::to_string(BuiltInFontSize)},
      {"{outline}", LimitText(MaxOutlineWidth)},
      {"{blur}", LimitText(MaxShadowBlur)},
      {"{offset}", std::to_string(MaxShadowOffset)},
      {"{padding}", std::to_string(MaxLabelPadding)},
      {"{picture}", std::to_string(DefaultMaxPictureMiB)},
      {"{pictures}", std::to_string(MaxPictureMiB)},
  };
  std::string text(help);
  for (const auto& [mark, value] : limits)
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, mark.size(), value);
  return text;
}

// The lines of one option.
std::string OptionLines(const OptionDeclaration& d) {
  std::string head(OptionIndent);
  if (!d.Short.empty()) head.append(d.Short).append(", ");
  head.append(d.Long);
  if (!d.ValueWord.empty()) head.append(" ").append(d.ValueWord);
  if (head.size() + ColumnGap.size() > HelpColumn) head.append(ColumnGap);
  else head.resize(HelpColumn, ' ');
  const std::string help = FilledHelp(d.Help);
  std::string lines = head;
  for (char c : help) {
    lines += c;
    if (c == '\n') lines.append(HelpColumn, ' ');
  }
  return lines + "\n";
}

}  // namespace

std::string HelpText() {
  std::string options;
  for (const OptionDeclaration& d : OptionDeclarations()) options += OptionLines(d);
  return
      "Usage: glimmet-render [options] TEXT\n"
      "   or: glimmet-render [options] --batch FILE\n"
      "\n"
      "Draws TEXT in a font, fills the glyphs with a tiled texture and saves the result as\n"
      "an RGBA PNG file whose alpha is the glyph coverage: the same picture the Glimmet\n"
      "window makes and saves for the same text, font, size and texture.\n"
      "\n"
      "Options:\n" +
      options +
      "\n"
      "An option's value may also follow an \"=\" (--size=48). Existing files are replaced.\n"
      "Nothing is printed on success; in batch mode a progress line shows on standard\n"
      "error when that is a terminal.\n"
      "\n"
      "Exit status: 0 when every image was saved; 1 when the font, the texture or an\n"
      "output file fails (\"Can't load NAME\", \"Can't save FILE\"), or a text makes no\n"
      "image: an empty text, or one wider than " + std::to_string(MaxImageSide) +
      " pixels (\"the text measures W x H\n"
      "pixels: no image can be made of it\"); 2 for bad usage, a --names list with a bad\n"
      "line among it: then nothing is written. A batch stops at its first failure (with\n"
      "--jobs, each thread at its own) and reports the earliest line that failed.\n";
}
