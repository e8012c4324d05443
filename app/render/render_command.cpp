// glimmet-render: the window's text picture made without a window, one label from the
// command line or many from a list, each saved as an RGBA PNG file.
//
// Facts of the command, written once:
// - Exit codes: 0 every label saved; 1 a label could not be made or saved (the reason on
//   standard error, one line); 2 bad usage or a bad --names line (one line on standard
//   error, nothing written).
// - The picture is the window's own: the font opened at the size in points on a display
//   of 96 dpi, the texture loaded, the text measured and its picture composed, then saved
//   through the PNG encoder. Beyond
//   the window's BMP and icon files, PNG, JPEG and WebP textures load: their decoders
//   are registered here and nowhere in the window.
// - A batch list holds one label per line; "\n" ends a line and a "\r" before it is
//   dropped. Label n (counting lines from 1) goes to DIR/PREFIXnnnn.png, n with at least
//   four digits; an empty line makes no file but keeps its number. With --names a line
//   is NAME, a tab, then the text, and goes to DIR/NAME with ".png" added as the window
//   adds it; the whole list is checked before anything is written.
// - A batch writes only into the output folder, opened once: a file there that is a
//   symbolic link is replaced by the new file, never followed.
// - "-o -" writes the PNG to standard output, the bytes the file would hold.
// - Nothing is printed on success; in batch mode a progress line is kept on standard
//   error only while standard error is a terminal.
// - Label options (outline, shadow, padding, several lines, spacing, features, scale) are
//   read here and drawn by the label's steps (label/label.h); with none of them the
//   picture is the window's. --scale multiplies every length given: the size in points
//   (rounded to whole points), the stroke, the shadow's offset (rounded to whole pixels)
//   and blur, the padding (rounded) and the letter spacing. With --escapes, a backslash
//   and "n" in a label is a line break, two backslashes one; any other backslash stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/window/app_state.h"
#include "label/label.h"
#include "codecs/png_file_name.h"
#include "label/text_picture.h"
#include "platform/file_access.h"
#include "text/fonts_text.h"
#include "text/font_rasteriser.h"
#include "label/outline.h"
#include "codecs/png_encoder.h"
#include "codecs/png_encodings.h"
#include "label/shadow.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"

namespace {

constexpr int ExitSaved = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char* const ProgramName = "glimmet-render";
const char* const DefaultOutputName = "glimmet.png";
const char* const DefaultLabelPrefix = "label-";
const char* const StandardInputName = "-";  // also standard output, for -o
const char NameSeparator = '\t';
constexpr int LabelNumberDigits = 4;
constexpr size_t ReadChunk = 65536;
constexpr int32_t MaxJobs = 1024;
constexpr size_t PipeRecordText = PIPE_BUF - 32;  // a record is one atomic pipe write
constexpr double MaxScale = 64;
constexpr double MaxLetterSpacing = 4096;  // pixels, either way
constexpr int32_t SubpixelUnits = 64;      // the layout's 26.6 pixels
const char Escape = '\\';
const char EscapedLineBreak = 'n';

// A limit as the messages give it: every limit is a whole number.
std::string LimitText(double limit) { return std::to_string(static_cast<int64_t>(limit)); }

// The --help text; the largest size is the font module's own at 96 dpi.
std::string HelpText() {
  const std::string largest = std::to_string(LargestFontSize(StandardDisplayDpi));
  return
      "Usage: glimmet-render [options] TEXT\n"
      "   or: glimmet-render [options] --batch FILE\n"
      "\n"
      "Draws TEXT in a font, fills the glyphs with a tiled texture and saves the result as\n"
      "an RGBA PNG file whose alpha is the glyph coverage: the same picture the Glimmet\n"
      "window makes and saves for the same text, font, size and texture.\n"
      "\n"
      "Options:\n"
      "  --font FONT        the face: a name, resolved by fontconfig at weight 400,\n"
      "                     upright (default \"Arial\"); a fontconfig pattern for a\n"
      "                     style (\"DejaVu Sans:bold\", \"Noto Sans:style=Light Italic\";\n"
      "                     a number after weight= is on the OpenType scale, 400\n"
      "                     regular, 700 bold); or a font file (.ttf, .otf, .ttc), a\n"
      "                     collection's face as FILE:index=N or file=FILE:index=N\n"
      "  --size POINTS      font size in points at 96 dpi, up to " + largest + " (default " +
      std::to_string(BuiltInFontSize) + "); a\n"
      "                     negative size asks for a cell height of that many points\n"
      "                     (-100 gives a cell 133 pixels high)\n"
      "  --texture FILE     the picture tiled into the glyphs: a PNG, JPEG, WebP or BMP\n"
      "                     file (its own transparency is not used), or an icon file for\n"
      "                     white glyphs (default \"line.bmp\" in the working folder,\n"
      "                     else the sample texture installed with the program)\n"
      "  --fill COLOUR      fill the glyphs with one colour, #RRGGBB, in place of a\n"
      "                     texture; the alpha is the coverage, as with a white texture\n"
      "  --strict           the face must be the one --font asks for: a face that\n"
      "                     fontconfig gives in its place fails (\"Can't load FONT\n"
      "                     (fontconfig gives FAMILY)\") and nothing is written\n"
      "  --list-fonts [PATTERN]  list every family and style fontconfig has (those that\n"
      "                     match PATTERN), one \"Family: Style\" line each, sorted\n"
      "  --png MODE         how the PNG file is packed: \"exact\" (the default) writes\n"
      "                     the window's bytes; \"fast\" and \"small\" the same pixels,\n"
      "                     fast in a fraction of the time, small in fewer bytes\n"
      "  -o, --output FILE  the PNG file to write (default \"glimmet.png\"); \".png\" is\n"
      "                     appended when the name does not end in it; \"-\" writes the\n"
      "                     PNG to standard output, which must not be a terminal\n"
      "  --batch FILE       render one label per line of FILE (\"-\": standard input) in one\n"
      "                     run; line n goes to DIR/PREFIXnnnn.png (n counted from 1, at\n"
      "                     least four digits); an empty line is skipped and makes no file\n"
      "  --names            with --batch: each line is NAME, a tab, then the text, and\n"
      "                     goes to DIR/NAME, \".png\" appended as for --output; a name\n"
      "                     that is empty, \".\" or \"..\", holds a \"/\", or gives the same\n"
      "                     file as an earlier line's (\"a\" and \"a.png\" do) refuses the\n"
      "                     whole list before anything is written\n"
      "  --output-dir DIR   with --batch: the folder for the files, made if missing\n"
      "                     (default: the working folder); nothing is written outside\n"
      "                     it, and a symbolic link in it is replaced, not followed\n"
      "  --prefix PREFIX    with --batch: the start of each file name (default \"label-\")\n"
      "  --jobs N           with --batch: render in N processes at once, 0 for one per\n"
      "                     processor (default 1); the files are the same either way\n"
      "  --emoji MODE       colour glyphs (emoji): \"colour\" keeps their own colours over\n"
      "                     the textured text (default), \"texture\" fills them with the\n"
      "                     texture like every other glyph\n"
      "  --outline WIDTH[:COLOUR]  a stroke WIDTH pixels (a decimal number, up to " +
      LimitText(MaxOutlineWidth) + ")\n"
      "                     beyond the glyphs' edge, round at the joins, under the\n"
      "                     glyphs; COLOUR is #RRGGBB or #RRGGBBAA (default #000000)\n"
      "  --outline-texture FILE  with --outline: the stroke filled with FILE tiled, as\n"
      "                     --texture fills the glyphs\n"
      "  --shadow DX,DY[,BLUR[,COLOUR]]  the text and its outline again under them,\n"
      "                     moved by DX, DY whole pixels (negative: left, up), blurred\n"
      "                     by a Gaussian of radius BLUR pixels (default 0, up to " +
      LimitText(MaxShadowBlur) + "),\n"
      "                     in COLOUR (default #00000080)\n"
      "  --padding SIDES    a transparent border of whole pixels: N on every side, or\n"
      "                     TOP,RIGHT,BOTTOM,LEFT; the picture grows for the outline and\n"
      "                     the shadow by itself, so nothing is cut\n"
      "  --align left|center|right  where shorter lines lie (default left); a newline\n"
      "                     in TEXT starts a new line, each laid out on its own\n"
      "  --line-spacing F   lines F cell heights apart (default 1)\n"
      "  --escapes          a backslash and n in a text or a batch line make a newline,\n"
      "                     two backslashes one backslash\n"
      "  --letter-spacing PX  PX pixels (decimal, may be negative) after every cluster\n"
      "                     of a line but the last; a ligature is one cluster\n"
      "  --features LIST    OpenType features as HarfBuzz reads them, separated by\n"
      "                     commas (\"liga=0,smcp,ss01,+kern\")\n"
      "  --scale F          the size and every length above times F (default 1): at 48\n"
      "                     points, --scale 2 gives the picture of 96 points; these\n"
      "                     options are all off by default\n"
      "  -h, --help         show this text\n"
      "  --version          show the program's name and version\n"
      "  --                 the next argument is the text, even if it starts with \"-\"\n"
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
      "--jobs, each process at its own) and reports the earliest line that failed.\n";
}

struct RenderOptions {
  std::string Text;
  bool HasText = false;
  std::string Font = DefaultFontName;
  int32_t Size = BuiltInFontSize;
  std::string Texture = DefaultImageName;
  std::string Output = DefaultOutputName;
  bool HasOutput = false;
  std::string Batch;
  bool HasBatch = false;
  std::string OutputDir;
  bool HasOutputDir = false;
  std::string Prefix = DefaultLabelPrefix;
  bool HasPrefix = false;
  int32_t Jobs = 1;  // 0: one per processor
  bool HasJobs = false;
  bool Names = false;
  // Faces, fills and PNG packing.
  bool HasTexture = false;
  bool HasFill = false;
  ColourValue Fill = 0;
  bool Strict = false;
  bool ListFonts = false;
  int32_t Png = PngExact;
  bool EmojiInColour = true;  // --emoji colour
  bool Help = false;
  bool Version = false;
  // The label options, as given (before --scale) and with the scale applied.
  LabelLayout Layout;
  LabelStyle Style;
  std::string OutlineTexture;
  bool Escapes = false;
  double LetterSpacing = 0;
  std::vector<OpenTypeFeature> Features;
  double Scale = 1;
};

// One line on standard error, after the program's name.
void Report(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, line.c_str());
}

// Reads a signed 32-bit decimal number, the whole of text; false for anything else.
bool ParseInt32(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
  if (text[0] == ' ' || text[0] == '\t' || text[0] == '+') return false;
  value = static_cast<int32_t>(n);
  return true;
}

// Reads a decimal number, the whole of text, finite; false for anything else (a sign +,
// spaces, hexadecimal). Its point is "." in every locale: the program runs in the user's
// for the text's language, and a script's "1.5" must not become bad usage in German.
bool ParseDecimal(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, value);
  return read.ec == std::errc() && read.ptr == end && std::isfinite(value);
}

// Reads a decimal number from low to high.
bool ParseDecimalIn(const std::string& text, double low, double high, double& value) {
  return ParseDecimal(text, value) && value >= low && value <= high;
}

// Reads #RRGGBB or #RRGGBBAA (opaque when the alpha is not given).
bool ParseColour(const std::string& text, ColourValue& colour) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return false;
  uint32_t channels[4] = {0, 0, 0, 255};
  for (size_t i = 1; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    channels[i / 2] = static_cast<uint32_t>(std::strtoul(pair.c_str(), nullptr, 16));
  }
  colour = MakeRGBA(channels[0], channels[1], channels[2], channels[3]);
  return true;
}

// The comma-separated fields of a value.
std::vector<std::string> Fields(const std::string& value) { return SplitAt(value, ','); }

// The names of the label options that take a value.
bool IsLabelOption(const std::string& name) {
  return name == "--outline" || name == "--outline-texture" || name == "--shadow" ||
         name == "--padding" || name == "--align" || name == "--line-spacing" ||
         name == "--letter-spacing" || name == "--features" || name == "--scale";
}

// Reads one label option's value into options. Returns the reason for bad usage, empty
// when fine.
std::string ParseLabelOption(const std::string& name, const std::string& value, RenderOptions& o) {
  const std::string given = " \"" + value + "\"";
  if (name == "--outline") {
    const size_t colon = value.find(':');
    double width = 0;
    if (!ParseDecimalIn(value.substr(0, colon), 0, MaxOutlineWidth, width))
      return "--outline needs a width from 0 to " + LimitText(MaxOutlineWidth) + " pixels, not" + given;
    if (colon != std::string::npos && !ParseColour(value.substr(colon + 1), o.Style.OutlineColour))
      return "--outline's colour must be #RRGGBB or #RRGGBBAA, not" + given;
    o.Style.OutlineWidth = width;
  } else if (name == "--outline-texture") {
    if (value.empty()) return "--outline-texture needs a file name";
    o.OutlineTexture = value;
  } else if (name == "--shadow") {
    const std::vector<std::string> f = Fields(value);
    int32_t dx = 0, dy = 0;
    double blur = 0;
    if (f.size() < 2 || f.size() > 4 || !ParseInt32(f[0], dx) || !ParseInt32(f[1], dy) ||
        std::abs(int64_t(dx)) > MaxShadowOffset || std::abs(int64_t(dy)) > MaxShadowOffset)
      return "--shadow needs DX,DY[,BLUR[,COLOUR]] with whole pixels DX and DY up to " +
             std::to_string(MaxShadowOffset) + " either way, not" + given;
    if (f.size() > 2 && !ParseDecimalIn(f[2], 0, MaxShadowBlur, blur))
      return "--shadow's blur must be from 0 to " + LimitText(MaxShadowBlur) + " pixels, not" + given;
    if (f.size() > 3 && !ParseColour(f[3], o.Style.ShadowColour))
      return "--shadow's colour must be #RRGGBB or #RRGGBBAA, not" + given;
    o.Style.Shadow = true;
    o.Style.ShadowX = dx;
    o.Style.ShadowY = dy;
    o.Style.ShadowBlur = blur;
  } else if (name == "--padding") {
    const std::vector<std::string> f = Fields(value);
    if (f.size() != 1 && f.size() != LabelSides) return "--padding needs N or TOP,RIGHT,BOTTOM,LEFT, not" + given;
    for (int side = 0; side < LabelSides; ++side) {
      int32_t& n = o.Style.Padding[side];
      if (!ParseInt32(f[f.size() == 1 ? 0 : size_t(side)], n) || n < 0 || n > MaxLabelPadding)
        return "--padding needs whole pixels from 0 to " + std::to_string(MaxLabelPadding) + ", not" + given;
    }
  } else if (name == "--align") {
    if (value == "left") o.Layout.Align = AlignLeft;
    else if (value == "center") o.Layout.Align = AlignCenter;
    else if (value == "right") o.Layout.Align = AlignRight;
    else return "--align takes left, center or right, not" + given;
  } else if (name == "--line-spacing") {
    if (!ParseDecimalIn(value, 0, MaxLineSpacing, o.Layout.LineSpacing))
      return "--line-spacing needs a number of cell heights from 0 to " + LimitText(MaxLineSpacing) +
             ", not" + given;
  } else if (name == "--letter-spacing") {
    if (!ParseDecimalIn(value, -MaxLetterSpacing, MaxLetterSpacing, o.LetterSpacing))
      return "--letter-spacing needs pixels from " + LimitText(-MaxLetterSpacing) + " to " +
             LimitText(MaxLetterSpacing) + ", not" + given;
  } else if (name == "--features") {
    std::string refused;
    if (!ParseOpenTypeFeatures(value, o.Features, refused))
      return "--features: HarfBuzz reads no feature from \"" + refused + "\"";
  } else {
    if (!ParseDecimal(value, o.Scale) || !(o.Scale > 0) || o.Scale > MaxScale)
      return "--scale needs a factor above 0, up to " + LimitText(MaxScale) + ", not" + given;
  }
  return "";
}

// The options of faces, fills and PNG packing that take a value.
bool IsFaceOrPackingOption(const std::string& name) {
  return name == "--fill" || name == "--png" || name == "--list-fonts";
}

// Reads "#RRGGBB" into an opaque colour; false for anything else.
bool ParseFillColour(const std::string& text, ColourValue& colour) {
  return text.size() == 7 && ParseColour(text, colour);
}

// One of those options with its value. Returns the reason for bad usage, empty when fine.
std::string ParseFaceOrPackingOption(const std::string& name, const std::string& value,
                                     RenderOptions& o) {
  if (name == "--list-fonts") {  // --list-fonts=PATTERN
    o.ListFonts = true;
    o.Text = value;
    o.HasText = true;
  } else if (name == "--fill") {
    if (!ParseFillColour(value, o.Fill))
      return "--fill needs a colour written #RRGGBB, not \"" + value + "\"";
    o.HasFill = true;
  } else {
    const std::map<std::string, int32_t> modes = {{"exact", PngExact}, {"fast", PngFast}, {"small", PngSmall}};
    auto mode = modes.find(value);
    if (mode == modes.end()) return "--png needs exact, fast or small, not \"" + value + "\"";
    o.Png = mode->second;
  }
  return "";
}

// The text of a label as drawn: with --escapes, a backslash and "n" become a line break
// and two backslashes one.
std::string LabelText(const RenderOptions& o, const std::string& text) {
  if (!o.Escapes) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Escape && i + 1 < text.size() &&
        (text[i + 1] == EscapedLineBreak || text[i + 1] == Escape)) {
      out += text[i + 1] == Escape ? Escape : LabelLineBreak;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Every length of the label options times --scale. Returns the reason for bad usage
// when a scaled length is beyond its limit.
std::string ApplyScale(RenderOptions& o) {
  if (!o.OutlineTexture.empty() && !(o.Style.OutlineWidth > 0))
    return "--outline-texture fills the stroke of --outline, which is not given";
  if (o.Scale == 1) return "";
  const double f = o.Scale;
  const auto scaled = [f](double v) { return std::floor(v * f + 0.5); };
  // A size is never scaled to 0, which would ask for the rasteriser's default.
  const double size = std::clamp(scaled(o.Size), double(INT32_MIN), double(INT32_MAX));
  o.Size = o.Size == 0 ? 0 : static_cast<int32_t>(size != 0 ? size : o.Size > 0 ? 1 : -1);
  o.Style.OutlineWidth *= f;
  o.Style.ShadowX = static_cast<int32_t>(scaled(o.Style.ShadowX));
  o.Style.ShadowY = static_cast<int32_t>(scaled(o.Style.ShadowY));
  o.Style.ShadowBlur *= f;
  for (int32_t& side : o.Style.Padding) side = static_cast<int32_t>(scaled(side));
  o.LetterSpacing *= f;
  if (o.Style.OutlineWidth > MaxOutlineWidth || o.Style.ShadowBlur > MaxShadowBlur)
    return "--scale makes the outline or the blur wider than " + LimitText(MaxOutlineWidth) + " pixels";
  return "";
}

// How faces, fills and packing go with the rest. Returns the reason for bad usage.
std::string CheckFaceAndPackingOptions(const RenderOptions& o) {
  if (o.HasFill && o.HasTexture) return "--fill and --texture cannot be given together";
  if (o.ListFonts && (o.HasBatch || o.HasOutput))
    return "--list-fonts lists faces and renders nothing: it takes no --batch or --output";
  return "";
}

// Fills options from the arguments. Returns the reason for bad usage, empty when fine.
std::string ParseArguments(int argc, char** argv, RenderOptions& o) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == StandardInputName) {
      if (o.HasText) return "more than one text given (quote a text that has spaces)";
      o.Text = arg;
      o.HasText = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      o.Help = true;
      continue;
    }
    if (arg == "--names") {
      o.Names = true;
      continue;
    }
    if (arg == "--version") {
      o.Version = true;
      continue;
    }
    if (arg == "--escapes") {
      o.Escapes = true;
      continue;
    }
    if (arg == "--strict" || arg == "--list-fonts") {
      (arg == "--strict" ? o.Strict : o.ListFonts) = true;
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    const bool known = name == "--font" || name == "--size" || name == "--texture" ||
                       name == "-o" || name == "--output" || name == "--batch" ||
                       name == "--output-dir" || name == "--prefix" || name == "--jobs" ||
                       IsLabelOption(name) || IsFaceOrPackingOption(name) || name == "--emoji";
    if (!known) return "unknown option " + name;
    if (!hasValue) {
      if (i + 1 >= argc) return name + " needs a value";
      value = argv[++i];
    }
    if (IsLabelOption(name)) {
      std::string bad = ParseLabelOption(name, value, o);
      if (!bad.empty()) return bad;
    } else if (name == "--font") {
      o.Font = value;
    } else if (name == "--size") {
      if (!ParseInt32(value, o.Size)) return "--size needs a whole number of points, not \"" + value + "\"";
    } else if (IsFaceOrPackingOption(name)) {
      std::string bad = ParseFaceOrPackingOption(name, value, o);
      if (!bad.empty()) return bad;
    } else if (name == "--texture") {
      o.Texture = value;
      o.HasTexture = true;
    } else if (name == "-o" || name == "--output") {
      if (value.empty()) return name + " needs a file name";
      o.Output = value;
      o.HasOutput = true;
    } else if (name == "--batch") {
      if (value.empty()) return "--batch needs a file name or \"-\"";
      o.Batch = value;
      o.HasBatch = true;
    } else if (name == "--jobs") {
      if (!ParseInt32(value, o.Jobs) || o.Jobs < 0 || o.Jobs > MaxJobs)
        return "--jobs needs a number of processes from 0 to " + std::to_string(MaxJobs) + ", not \"" + value + "\"";
      o.HasJobs = true;
    } else if (name == "--emoji") {
      if (value != "colour" && value != "texture")
        return "--emoji needs \"colour\" or \"texture\", not \"" + value + "\"";
      o.EmojiInColour = value == "colour";
    } else if (name == "--output-dir") {
      o.OutputDir = value;
      o.HasOutputDir = true;
    } else {
      o.Prefix = value;
      o.HasPrefix = true;
    }
  }
  if (o.Help || o.Version) return "";
  std::string bad = CheckFaceAndPackingOptions(o);
  if (!bad.empty() || o.ListFonts) return bad;
  if (o.HasBatch && o.HasText) return "a text and --batch cannot be given together";
  if (o.HasBatch && o.HasOutput) return "--output names one file; with --batch use --output-dir and --prefix";
  if (!o.HasBatch && (o.HasOutputDir || o.HasPrefix || o.HasJobs || o.Names))
    return "--output-dir, --prefix, --names and --jobs go with --batch";
  if (o.Names && o.HasPrefix) return "--prefix starts numbered names; with --names each line names its file";
  if (!o.HasBatch && !o.HasText) return "no text given";
  return ApplyScale(o);
}

// Checks what the parsed options name before anything is rendered: the size against the
// font module's limit, and the output (a folder, or a terminal for "-"). Returns the
// reason for bad usage, empty when fine.
std::string CheckOutputAndSize(const RenderOptions& o) {
  const int32_t largest = LargestFontSize(StandardDisplayDpi);
  if (o.Size > largest || o.Size < -largest)
    return "--size " + std::to_string(o.Size) + " is beyond the largest size accepted, " +
           std::to_string(largest) + " points (a negative size asks for a cell height, down to -" +
           std::to_string(largest) + ")";
  if (!o.HasOutput) return "";
  if (o.Output == StandardInputName) {
    if (isatty(STDOUT_FILENO) == 1)
      return "-o - writes the PNG to standard output, which is a terminal here: send it to "
             "a file or a pipe";
    return "";
  }
  auto isFolder = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (o.Output.back() == '/' || isFolder(o.Output) || isFolder(PngFileName(o.Output)))
    return "-o \"" + o.Output + "\" names a folder: give the PNG file's own name";
  return "";
}

// What every label of a run is made with: the font, the glyphs' fill and the outline's
// texture, made once and freed with their owner.
struct LabelResources {
  Font TextFont;
  Texture Fill;
  std::optional<Texture> OutlineFill;
};

// Where a label's PNG goes: a file named by -o (written as the window's Save writes
// it), standard output, or an entry of a batch's output folder.
enum LabelDestination { ToNamedFile, ToStandardOutput, ToFolderEntry };

struct LabelTarget {
  LabelDestination Destination;
  std::string Name;   // the file, or the entry's name in the output folder
  std::string Shown;  // how a failure names it
};

// Draws text with the font and texture prepared, and saves it in
// the PNG encoding: at once to a named file or standard output; for a folder entry, written into written, a
// replacement file that the caller commits. Returns the reason when nothing was saved,
// empty when it was.
std::string DrawAndSaveLabel(const RenderOptions& o, const std::string& given,
                             const LabelTarget& target, int folderFd,
                             const LabelResources& resources, ReplacementFile& written) {
  const std::string text = LabelText(o, given);
  const int32_t encoding = o.Png;
  LabelStyle style = o.Style;
  style.OutlineTexture = resources.OutlineFill ? &*resources.OutlineFill : nullptr;
  const MadeLabel label = MakeLabel(resources.TextFont, LabelFill{&resources.Fill, o.EmojiInColour},
                                    text, o.Layout, style);
  if (label.Image.Empty()) return LabelFailureText(label);
  const PictureView picture = label.Image.View();
  bool saved;
  if (target.Destination == ToStandardOutput) {
    saved = WritePicturePng(picture, stdout, encoding);
  } else if (target.Destination == ToFolderEntry) {
    saved = BeginReplacementEntry(folderFd, target.Name, written) &&
            WritePicturePngInto(picture, written, encoding);
  } else {
    saved = SavePicture(picture, target.Name, PngEncoderTag, encoding);
  }
  return saved ? std::string() : "Can't save " + target.Shown;
}

// A batch file's commit (flushed to the disk and renamed into place) on a thread of its
// own, while the next label is drawn and compressed: the wait for the disk, which under
// load is as long as the compression, overlaps the work. One runs at a time.
struct BackgroundCommit {
  std::thread Thread;
  bool Running = false;
  bool Saved = false;
  size_t Index = 0;
  std::string Shown;

  void Start(ReplacementFile& file, size_t index, const std::string& shown) {
    Index = index;
    Shown = shown;
    Saved = false;
    Running = true;
    try {
      Thread = std::thread([this, file]() mutable { Saved = CommitReplacementFile(file) != 0; });
    } catch (const std::exception&) {
      // No thread to be had (a process limit, no memory): the commit is made here.
      Saved = CommitReplacementFile(file) != 0;
    }
  }

  // Waits for the running commit and hands its line to note; false when it failed.
  template <typename Note>
  bool Finish(Note& note) {
    if (!Running) return true;
    if (Thread.joinable()) Thread.join();
    Running = false;
    note(Index, Saved ? std::string() : "Can't save " + Shown);
    return Saved;
  }
};

// A failure's text, and what the loader found wrong with the texture file.
std::string WithTextureReason(const std::string& text, const LoadedTexture& load) {
  const std::string reason = load.FailureText();
  return reason.empty() ? text : text + ": " + reason;
}

// The font, the fill and the outline texture of every label, or the reason they cannot
// be had (the window's text, a texture's reason after it). Under --strict a face that
// fontconfig gives in place of the one asked for is a failure.
std::string PrepareLabels(const RenderOptions& o, LabelResources& resources) {
  const std::string fontFailure = "Can't load " + o.Font;
  // An empty texture name is a font failure, as in the window.
  if (!o.HasFill && o.Texture.empty()) return fontFailure;
  resources.TextFont = MakeRequestedFont(o.Font, o.Size, StandardDisplayDpi);
  if (!resources.TextFont) return fontFailure;
  // A solid fill is a one-pixel texture of its colour, whose tiles give every covered
  // pixel that colour with the coverage as alpha.
  LoadedTexture fill;
  if (!o.HasFill) {
    fill = LoadTexture(o.Texture);
  } else if (MadePicture dot = CreatePicture(1, 1, 24, o.Fill); dot) {
    KeepTexturePicture(fill, std::move(dot.Image), 24, 0);
  } else {
    NoteTextureFailure(fill, TextureNoMemory);
  }
  if (o.Strict) {
    const std::string substitute = resources.TextFont.Substitute();
    if (!substitute.empty()) return fontFailure + " (fontconfig gives " + substitute + ")";
  }
  if (!fill) return WithTextureReason("Can't load " + o.Texture, fill);
  resources.Fill = std::move(fill.Image);
  if (!o.OutlineTexture.empty()) {
    LoadedTexture outline = LoadTexture(o.OutlineTexture);
    if (!outline) return WithTextureReason("Can't load " + o.OutlineTexture, outline);
    resources.OutlineFill = std::move(outline.Image);
  }
  TextLayoutOptions layout;
  layout.Features = o.Features;
  layout.LetterSpacing = static_cast<int32_t>(std::floor(o.LetterSpacing * SubpixelUnits + 0.5));
  resources.TextFont.SetLayout(layout);
  return "";
}

// The whole content of a file, or of standard input for "-"; false when it cannot be
// read or held.
bool ReadList(const std::string& name, std::string& content) {
  const bool standardInput = name == StandardInputName;
  std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
  if (!file) return false;
  char chunk[ReadChunk];
  size_t n;
  bool ok = true;
  try {
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
  } catch (const std::bad_alloc&) {
    ok = false;  // a list larger than the memory: nothing of it is rendered
  }
  ok = ok && !std::ferror(file);
  if (!standardInput) std::fclose(file);
  return ok;
}

// The lines of a list: "\n" ends a line, a "\r" before it goes, and the end of the
// content after a last "\n" starts no further line.
std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// One line of a batch: the entry it writes in the output folder and its text; an empty
// text makes no file.
struct BatchLine {
  std::string Name;
  std::string Text;
};

// How a batch's file is named in messages: DIR/NAME, or NAME in the working folder.
std::string ShownName(const RenderOptions& o, const std::string& name) {
  if (o.OutputDir.empty()) return name;
  return o.OutputDir.back() == '/' ? o.OutputDir + name : o.OutputDir + "/" + name;
}

// The numbered batch: line n (from 1) writes PREFIXnnnn.png.
std::vector<BatchLine> NumberedLines(const RenderOptions& o, const std::vector<std::string>& lines) {
  std::vector<BatchLine> batch(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string digits = std::to_string(i + 1);
    if (digits.size() < LabelNumberDigits) digits.insert(0, LabelNumberDigits - digits.size(), '0');
    batch[i] = BatchLine{o.Prefix + digits + ".png", lines[i]};
  }
  return batch;
}

// The named batch: each non-empty line is NAME, a tab, then the text, and writes NAME
// with ".png" added as the window adds it. Returns the reason, naming the line, when a
// line is bad input; then nothing of the batch may be written.
std::string NamedLines(const std::vector<std::string>& lines, std::vector<BatchLine>& batch) {
  batch.assign(lines.size(), BatchLine{});
  std::map<std::string, size_t> firstLine;  // each file name, and the line that writes it
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const std::string at = "line " + std::to_string(i + 1) + ": ";
    const size_t tab = line.find(NameSeparator);
    if (tab == std::string::npos) return at + "no tab between a name and the text";
    const std::string name = line.substr(0, tab);
    if (name.empty()) return at + "the name is empty";
    if (name.find('\0') != std::string::npos) return at + "the name holds a NUL byte";
    if (name == "." || name == "..") return at + "\"" + name + "\" is no file name";
    if (name.find('/') != std::string::npos) return at + "the name \"" + name + "\" holds a \"/\"";
    if (tab + 1 == line.size()) return at + "no text after the name \"" + name + "\"";
    const std::string file = PngFileName(name);
    auto [earlier, isNew] = firstLine.emplace(file, i);
    if (!isNew)
      return at + "the name \"" + name + "\" writes " + file + ", as line " +
             std::to_string(earlier->second + 1) + " does";
    batch[i] = BatchLine{file, line.substr(tab + 1)};
  }
  return "";
}

// What a batch has come to: lines finished, and the failure of the earliest line that
// failed (Failed is the line count while none has).
struct BatchProgress {
  size_t Total = 0;
  size_t Done = 0;
  bool Show = false;
  size_t Failed = 0;
  std::string Failure;
};

// Counts one finished line (index from 0; failure empty when saved or skipped) and keeps
// the progress line up to date on a terminal.
void NoteLine(BatchProgress& progress, size_t index, const std::string& failure) {
  ++progress.Done;
  if (!failure.empty() && index < progress.Failed) {
    progress.Failed = index;
    progress.Failure = failure;
  }
  if (progress.Show)
    std::fprintf(stderr, "\r%s: %zu of %zu lines", ProgramName, progress.Done, progress.Total);
}

// Renders lines first, first + step, ... in order into the output folder and stops
// after the first that fails; hands each finished line to note, in order. The font and
// the texture are made once, for the first line that has a text.
template <typename Note>
void RenderShare(const RenderOptions& o, const std::vector<BatchLine>& lines, size_t first,
                 size_t step, int folderFd, Note note) {
  LabelResources resources;
  bool prepared = false;
  BackgroundCommit commit;
  for (size_t i = first; i < lines.size(); i += step) {
    std::string failure;
    ReplacementFile written;
    const std::string shown = ShownName(o, lines[i].Name);
    if (!lines[i].Text.empty()) {
      if (!prepared) failure = PrepareLabels(o, resources);
      prepared = failure.empty();
      if (prepared) {
        LabelTarget target{ToFolderEntry, lines[i].Name, shown};
        failure = DrawAndSaveLabel(o, lines[i].Text, target, folderFd, resources, written);
      }
    }
    // The line before is noted first; when its file failed, this one is not kept.
    if (!commit.Finish(note)) {
      DiscardReplacementFile(written);
      break;
    }
    if (written.Fd >= 0) {
      commit.Start(written, i, shown);
      continue;
    }
    note(i, failure);
    if (!failure.empty()) break;
  }
  commit.Finish(note);
}

// A worker's report of one line, written to the parent's pipe in one write so that the
// workers' reports never interleave: "index failure\n", the failure cut to fit.
void SendLine(int fd, size_t index, const std::string& failure) {
  std::string record = std::to_string(index) + " " + failure.substr(0, PipeRecordText);
  for (char& c : record)
    if (c == '\n') c = ' ';
  record += '\n';
  ssize_t ignored = write(fd, record.data(), record.size());
  (void)ignored;  // a parent that stopped reading learns of it from the exit status
}

// Reads the workers' reports until every worker has closed its end of the pipe.
void ReceiveLines(int fd, BatchProgress& progress) {
  std::string pending;
  char chunk[PIPE_BUF];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string record = pending.substr(0, end);
      pending.erase(0, end + 1);
      size_t space = record.find(' ');
      if (space == std::string::npos) continue;
      NoteLine(progress, std::strtoull(record.c_str(), nullptr, 10), record.substr(space + 1));
    }
  }
}

// Renders the lines in jobs worker processes, line i in worker i mod jobs; each stops at
// its own first failure. The image and font slots are one process's state, so the
// workers are processes, forked before any font is opened.
void RenderInWorkers(const RenderOptions& o, const std::vector<BatchLine>& lines, size_t jobs,
                     int folderFd, BatchProgress& progress) {
  int fds[2];
  if (pipe(fds) != 0) {
    progress.Failure = "Can't start the worker processes";
    return;
  }
  std::vector<pid_t> workers;
  for (size_t k = 0; k < jobs; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      RenderShare(o, lines, k, jobs, folderFd,
                  [&](size_t i, const std::string& failure) { SendLine(fds[1], i, failure); });
      _exit(ExitSaved);
    }
    if (pid < 0) {
      progress.Failure = "Can't start the worker processes";
      break;
    }
    workers.push_back(pid);
  }
  close(fds[1]);
  ReceiveLines(fds[0], progress);
  close(fds[0]);
  for (pid_t pid : workers) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool clean = WIFEXITED(status) && WEXITSTATUS(status) == ExitSaved;
    if (!clean && progress.Failure.empty()) progress.Failure = "a worker process ended abnormally";
  }
}

// Renders every line of the list, in this process or in jobs workers. Returns the exit
// code; the failure reported is that of the earliest line that failed.
int RenderBatch(const RenderOptions& o) {
  std::string content;
  if (!ReadList(o.Batch, content)) {
    Report("Can't read " + (o.Batch == StandardInputName ? std::string("standard input") : o.Batch));
    return ExitFailed;
  }
  std::vector<std::string> lines = SplitLines(content);
  std::vector<BatchLine> batch;
  if (o.Names) {
    std::string badLine = NamedLines(lines, batch);
    if (!badLine.empty()) {
      Report(badLine);
      return ExitUsage;
    }
  } else {
    batch = NumberedLines(o, lines);
  }
  // A folder that exists already is fine; any other failure shows at the first save.
  if (!o.OutputDir.empty()) mkdir(o.OutputDir.c_str(), 0777);
  const int folderFd =
      open(o.OutputDir.empty() ? "." : o.OutputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  BatchProgress progress;
  progress.Total = batch.size();
  progress.Failed = batch.size();
  progress.Show = isatty(STDERR_FILENO) == 1;
  size_t jobs = o.Jobs == 0 ? static_cast<size_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)))
                            : static_cast<size_t>(o.Jobs);
  jobs = std::min(jobs, batch.size());
  if (jobs <= 1)
    RenderShare(o, batch, 0, 1, folderFd, [&](size_t i, const std::string& failure) {
      NoteLine(progress, i, failure);
    });
  else
    RenderInWorkers(o, batch, jobs, folderFd, progress);
  if (folderFd >= 0) close(folderFd);
  // The progress line ends before anything else is written after it.
  if (progress.Show && !batch.empty()) std::fputc('\n', stderr);
  if (progress.Failure.empty()) return ExitSaved;
  Report(progress.Failure);
  return ExitFailed;
}

// Renders the one label of the command line to -o's file or to standard output.
int RenderSingle(const RenderOptions& o) {
  LabelResources resources;
  std::string failure = PrepareLabels(o, resources);
  if (failure.empty()) {
    LabelTarget target{ToNamedFile, PngFileName(o.Output), PngFileName(o.Output)};
    if (o.Output == StandardInputName) target = LabelTarget{ToStandardOutput, "", "standard output"};
    ReplacementFile unused;
    failure = DrawAndSaveLabel(o, o.Text, target, -1, resources, unused);
  }
  if (failure.empty()) return ExitSaved;
  Report(failure);
  return ExitFailed;
}

// Prints fontconfig's families and styles that match the pattern (all for none).
int ListFonts(const RenderOptions& o) {
  std::vector<std::string> lines;
  if (!ListFontStyles(o.Text, lines)) {
    Report("fontconfig cannot read the pattern \"" + o.Text + "\" (see --help)");
    return ExitUsage;
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? ExitSaved : ExitFailed;
}

// The texture when --texture names none: line.bmp in the working folder, as the window
// has it; else the sample installed with the program, SampleTextureFromProgram from the
// program's own folder (where the build puts a copy too); else line.bmp, which then
// fails to load as it would have.
std::string DefaultTexture() {
  struct stat st;
  if (stat(DefaultImageName, &st) == 0) return DefaultImageName;
  char program[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  if (n <= 0) return DefaultImageName;
  std::string sample(program, static_cast<size_t>(n));
  sample = sample.substr(0, sample.rfind('/') + 1) + SampleTextureFromProgram;
  if (SampleTextureFromProgram[0] == '/') sample = SampleTextureFromProgram;
  return stat(sample.c_str(), &st) == 0 ? sample : DefaultImageName;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, as the window's toolkit takes it at start-up: the language that
  // text is shaped in comes from it, and some faces draw some letters by language.
  std::setlocale(LC_ALL, "");
  KeepFreedImageMemory();
  RenderOptions options;
  std::string usageError = ParseArguments(argc, argv, options);
  if (usageError.empty() && !options.Help && !options.Version)
    usageError = CheckOutputAndSize(options);
  if (!usageError.empty()) {
    Report(usageError + " (see --help)");
    return ExitUsage;
  }
  if (options.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? ExitSaved : ExitFailed;
  }
  if (options.Version) {
    std::printf("%s %s\n", ProgramName, GLIMMET_VERSION);  // the project's version, set by the build
    return std::fflush(stdout) == 0 ? ExitSaved : ExitFailed;
  }

  if (options.ListFonts) return ListFonts(options);
  if (!options.HasTexture && !options.HasFill) options.Texture = DefaultTexture();

  RegisterPngEncoder();
  RegisterPngEncodings();
  RegisterTextureFormats();
  const int code = options.HasBatch ? RenderBatch(options) : RenderSingle(options);
  ReleaseFontRasteriser();
  return code;
}
