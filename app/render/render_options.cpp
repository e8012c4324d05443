// glimmet-render's options: each declared once below (names, value word, help, reader,
// what --scale does to it), and the reading of a command line through those declarations.
//
// Facts of the options, written once:
// - An option's value is the next argument, or follows an "=" in the same argument
//   (--size=48); only a long name takes the "=" form, and a flag takes no "=" at all.
// - The first argument that is bad usage is the one reported, in the order given; the
//   ways options go together are checked after all of them are read.
// - Any argument that does not start with "-", "-" itself, and every argument after
//   "--" is the text; there is one text.
// - Decimal numbers are read with a point in every locale.
// - --scale also multiplies --texture-scale (so --scale 2 alone enlarges the textures 2
//   times, nearest neighbour) and --texture-offset (rounded to whole pixels).
// - Colours are read as CSS writes them (css_colour.h), sizes as font_size.h reads them.
// - --scale multiplies every length given: the size (a whole number of points rounded
//   to whole points, never to 0: to 1 or -1; any other size exactly), the stroke, the
//   shadow's offset (rounded to whole pixels) and blur, the padding (rounded), the letter
//   spacing, the wrap width and --fit's box (rounded, never below 1), the textures' scale
//   and offset, and a gradient's stops given in pixels.
// - The limits of the outline, the shadow's blur and offset, the padding and the letter
//   spacing are those of the lengths as drawn: each holds for the value given and again
//   for it times --scale, and a value that --scale takes beyond its limit is bad usage.
// - A whole --scale N above 1 also keeps the lengths as given: the label is drawn at the
//   multiplied ones and placed in a picture of exactly N times the width and height of
//   the one the given lengths make (label_output.h). A fractional one is the multiplied
//   lengths' picture alone, about F times as large: each length is rounded on its own.
#include "app/render/render_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>

#include "app/render/command_facts.h"
#include "image/css_colour.h"
#include "codecs/png_file_name.h"
#include "label/outline.h"
#include "label/shadow.h"
#include "text/fonts_text.h"

namespace {

constexpr int32_t MaxJobs = 1024;
constexpr double MaxScale = 64;
constexpr double MaxLetterSpacing = 4096;  // pixels, either way
constexpr double MaxTextureScale = 64;
constexpr int32_t MaxTextureOffset = MaxImageSide;  // pixels, either way

// The value as messages quote it, after a space.
std::string Given(const std::string& value) { return " \"" + value + "\""; }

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

// The colours every colour option takes, as its messages list them.
constexpr const char* ColourForms = "#rgb, #rgba, #rrggbb, #rrggbbaa or a CSS colour name";

// Reads a colour as CSS writes it (css_colour.h).
bool ParseColour(const std::string& text, ColourValue& colour) {
  const std::optional<ColourValue> read = ParseCssColour(text);
  if (read) colour = *read;
  return bool(read);
}

// A length times the scale, rounded to a whole number, halves up.
double ScaledWhole(double length, double factor) { return std::floor(length * factor + 0.5); }

// A flag's Set: the field becomes true.
template <bool RenderOptions::*Field>
void Raise(RenderOptions& o) {
  o.*Field = true;
}

// A Read that keeps any value as it is in the field, and notes in given (when there is
// one) that the option was given.
template <std::string RenderOptions::*Field, bool RenderOptions::*Given = nullptr>
std::string Keep(std::string_view, const std::string& value, RenderOptions& o) {
  o.*Field = value;
  if constexpr (Given != nullptr) o.*Given = true;
  return "";
}

// A Read that keeps a file's name as Keep does, refusing an empty one.
template <std::string RenderOptions::*Field, bool RenderOptions::*Given = nullptr>
std::string KeepFileName(std::string_view name, const std::string& value, RenderOptions& o) {
  if (value.empty()) return std::string(name) + " needs a file name";
  return Keep<Field, Given>(name, value, o);
}

// The readers of the options whose value is one word of a few.

std::string ReadPng(std::string_view, const std::string& value, RenderOptions& o) {
  const std::map<std::string, int32_t> modes = {{"exact", PngExact}, {"fast", PngFast}, {"small", PngSmall}};
  auto mode = modes.find(value);
  if (mode == modes.end()) return "--png needs exact, fast or small, not" + Given(value);
  o.Png = mode->second;
  return "";
}

std::string ReadAlign(std::string_view, const std::string& value, RenderOptions& o) {
  const std::map<std::string, LineAlignment> places = {
      {"left", AlignLeft},   {"center", AlignCenter}, {"right", AlignRight},
      {"start", AlignStart}, {"end", AlignEnd},       {"justify", AlignJustify}};
  auto place = places.find(value);
  if (place == places.end()) return "--align takes left, center, right, start, end or justify, not" + Given(value);
  o.Layout.Align = place->second;
  return "";
}

// A length of whole pixels times the scale, never below 1.
int64_t ScaledPixels(int64_t length, double factor) {
  return std::max<int64_t>(1, int64_t(ScaledWhole(double(length), factor)));
}

std::string ReadWrap(std::string_view, const std::string& value, RenderOptions& o) {
  int32_t width = 0;
  if (!ParseInt32(value, width) || width < 1 || width > MaxImageSide)
    return "--wrap needs a width of whole pixels from 1 to " + std::to_string(MaxImageSide) + ", not" + Given(value);
  o.Layout.WrapWidth = width;
  return "";
}

std::string ReadFit(std::string_view, const std::string& value, RenderOptions& o) {
  const size_t x = value.find('x');
  int32_t width = 0, height = 0;
  if (x == std::string::npos || !ParseInt32(value.substr(0, x), width) || !ParseInt32(value.substr(x + 1), height) ||
      width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide)
    return "--fit needs WIDTHxHEIGHT, whole pixels from 1 to " + std::to_string(MaxImageSide) + ", not" + Given(value);
  o.HasFit = true;
  o.FitWidth = width;
  o.FitHeight = height;
  return "";
}

// The readers of the label options whose value has several fields.

std::string ReadOutline(std::string_view, const std::string& value, RenderOptions& o) {
  const size_t colon = value.find(':');
  double width = 0;
  if (!ParseDecimalIn(value.substr(0, colon), 0, MaxOutlineWidth, width))
    return "--outline needs a width from 0 to " + LimitText(MaxOutlineWidth) + " pixels, not" + Given(value);
  if (colon != std::string::npos && !ParseColour(value.substr(colon + 1), o.Style.OutlineColour))
    return std::string("--outline's colour must be ") + ColourForms + ", not" + Given(value);
  o.Style.OutlineWidth = width;
  return "";
}

std::string ReadShadow(std::string_view, const std::string& value, RenderOptions& o) {
  const std::vector<std::string> f = SplitAt(value, ',');
  int32_t dx = 0, dy = 0;
  double blur = 0;
  if (f.size() < 2 || f.size() > 4 || !ParseInt32(f[0], dx) || !ParseInt32(f[1], dy) ||
      std::abs(int64_t(dx)) > MaxShadowOffset || std::abs(int64_t(dy)) > MaxShadowOffset)
    return "--shadow needs DX,DY[,BLUR[,COLOUR]] with whole pixels DX and DY up to " +
           std::to_string(MaxShadowOffset) + " either way, not" + Given(value);
  if (f.size() > 2 && !ParseDecimalIn(f[2], 0, MaxShadowBlur, blur))
    return "--shadow's blur must be from 0 to " + LimitText(MaxShadowBlur) + " pixels, not" + Given(value);
  if (f.size() > 3 && !ParseColour(f[3], o.Style.ShadowColour))
    return std::string("--shadow's colour must be ") + ColourForms + ", not" + Given(value);
  o.Style.Shadow = true;
  o.Style.ShadowX = dx;
  o.Style.ShadowY = dy;
  o.Style.ShadowBlur = blur;
  return "";
}

std::string ReadPadding(std::string_view, const std::string& value, RenderOptions& o) {
  const std::vector<std::string> f = SplitAt(value, ',');
  if (f.size() != 1 && f.size() != LabelSides) return "--padding needs N or TOP,RIGHT,BOTTOM,LEFT, not" + Given(value);
  for (int side = 0; side < LabelSides; ++side) {
    int32_t& n = o.Style.Padding[side];
    if (!ParseInt32(f[f.size() == 1 ? 0 : size_t(side)], n) || n < 0 || n > MaxLabelPadding)
      return "--padding needs whole pixels from 0 to " + std::to_string(MaxLabelPadding) + ", not" + Given(value);
  }
  return "";
}

// A whole number of points is scaled to whole points, as it always has been, and never
// to 0, which would ask for the rasteriser's default: one that rounds to 0 is the
// smallest of its sign, 1 or -1. Any other size is multiplied exactly.
void ScaleSize(RenderOptions& o, double f) {
  if (!FontSizeIsWholePoints(o.Size)) {
    o.Size.Pixels *= f;
    return;
  }
  const double points = std::round(FontSizePoints(o.Size)) * (o.Size.CellHeight ? -1 : 1);
  const double size = std::clamp(ScaledWhole(points, f), double(INT32_MIN), double(INT32_MAX));
  o.Size = WholePointsFontSize(int64_t(size != 0 ? size : points > 0 ? 1 : -1));
}

std::string ReadSize(std::string_view, const std::string& value, RenderOptions& o) {
  std::optional<FontSize> size = ParseFontSize(value);
  // A whole number beyond what is read is a size, refused later as beyond the largest.
  int32_t points = 0;
  if (!size && ParseInt32(value, points)) size = WholePointsFontSize(points);
  if (!size) return "--size needs points (48, 10.5, 12pt) or pixels (14px), not" + Given(value);
  // The font module takes 0 for its own default height, which no user asks for.
  if (size->Pixels == 0) return "--size needs a whole number of points other than 0, not" + Given(value);
  o.Size = *size;
  o.HasSize = true;
  return "";
}

std::string ReadTextureOffset(std::string_view, const std::string& value, RenderOptions& o) {
  const std::vector<std::string> f = SplitAt(value, ',');
  int32_t x = 0, y = 0;
  if (f.size() != 2 || !ParseInt32(f[0], x) || !ParseInt32(f[1], y) || std::abs(int64_t(x)) > MaxTextureOffset ||
      std::abs(int64_t(y)) > MaxTextureOffset)
    return "--texture-offset needs X,Y, whole pixels up to " + std::to_string(MaxTextureOffset) +
           " either way, not" + Given(value);
  o.HasTextureOffset = true;
  o.TextureOffsetX = x;
  o.TextureOffsetY = y;
  return "";
}

std::string ReadFill(std::string_view, const std::string& value, RenderOptions& o) {
  if (value.find('(') != std::string::npos) {
    GradientParse gradient = ParseCssGradient(value);
    if (!gradient.Ok) return "--fill's gradient" + Given(value) + ": " + gradient.Error;
    o.FillGradient = std::move(gradient.Value);
    o.HasFillGradient = true;
  } else if (ParseColour(value, o.Fill)) {
    o.HasFillGradient = false;
  } else {
    return std::string("--fill needs a colour (") + ColourForms + ") or a linear-gradient(...) or "
           "radial-gradient(...), not" + Given(value);
  }
  o.HasFill = true;
  return "";
}

constexpr OptionDeclaration Declarations[] = {
    {"", "--font", "FONT",
     "the face: a name, resolved by fontconfig at weight 400,\n"
     "upright (default \"Arial\"); a fontconfig pattern for a\n"
     "style (\"DejaVu Sans:bold\", \"Noto Sans:style=Light Italic\";\n"
     "a number after weight= is on the OpenType scale, 400\n"
     "regular, 700 bold); or a font file (.ttf, .otf, .ttc), a\n"
     "collection's face as FILE:index=N or file=FILE:index=N",
     nullptr, Keep<&RenderOptions::Font>, nullptr},
    {"", "--size", "SIZE",
     "font size in points at 96 dpi, from 1 up to {largest}\n"
     "(default {size}), fractional (10.5) or in pixels (14px, the\n"
     "em of 10.5 points); a negative size asks for a cell height of\n"
     "that many points (-100 gives a cell 133 pixels high)",
     nullptr, ReadSize, ScaleSize},
    {"", "--texture", "FILE",
     "the picture tiled into the glyphs: a PNG, JPEG, WebP or BMP\n"
     "file (its own transparency is not used), or an icon file for\n"
     "white glyphs (default \"line.bmp\" in the working folder,\n"
     "else the sample texture installed with the program)",
     nullptr, Keep<&RenderOptions::Texture, &RenderOptions::HasTexture>, nullptr},
    {"", "--texture-scale", "F",
     "resize the texture, and --outline-texture's, F times\n"
     "(default 1): a whole F repeats each pixel F times (nearest\n"
     "neighbour), any other F is bilinear between pixel centres,\n"
     "the texture's edges wrapping round as it tiles",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       if (!ParseDecimal(value, o.TextureScale) || !(o.TextureScale > 0) || o.TextureScale > MaxTextureScale)
         return "--texture-scale needs a factor above 0, up to " + LimitText(MaxTextureScale) + ", not" +
                Given(value);
       return std::string();
     },
     [](RenderOptions& o, double f) { o.TextureScale *= f; }},
    {"", "--texture-offset", "X,Y",
     "put the top-left corner of the texture, and of\n"
     "--outline-texture's, at (X, Y) of the saved picture (its\n"
     "outline, shadow and padding included; negative: left, up);\n"
     "by default it lies at the text's top-left, before them, and\n"
     "runs on across all the lines",
     nullptr, ReadTextureOffset,
     [](RenderOptions& o, double f) {
       o.TextureOffsetX = static_cast<int32_t>(ScaledWhole(o.TextureOffsetX, f));
       o.TextureOffsetY = static_cast<int32_t>(ScaledWhole(o.TextureOffsetY, f));
     }},
    {"", "--fill", "COLOUR",
     "fill the glyphs with one colour in place of a texture, the\n"
     "coverage times its alpha as alpha; or with a CSS\n"
     "linear-gradient(...) or radial-gradient(...) laid over the\n"
     "box of all the text's lines (their advances, cells and all\n"
     "their ink, before outline, shadow and padding)",
     nullptr, ReadFill,
     [](RenderOptions& o, double f) {
       for (GradientStop& stop : o.FillGradient.Stops)
         if (stop.InPixels) stop.Position *= f;
     }},
    {"", "--background", "COLOUR",
     "a colour under the whole picture, padding and all, the label\n"
     "blended over it (default none: transparent)",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       if (!ParseColour(value, o.Background))
         return std::string("--background needs a colour, ") + ColourForms + ", not" + Given(value);
       o.HasBackground = true;
       return std::string();
     },
     nullptr},
    {"", "--strict", "",
     "the face must be the one --font asks for: a face that\n"
     "fontconfig gives in its place fails (\"Can't load FONT\n"
     "(fontconfig gives FAMILY)\") and nothing is written",
     Raise<&RenderOptions::Strict>, nullptr, nullptr},
    {"", "--quiet", "",
     "no warnings: by default a face that fontconfig gives in\n"
     "place of --font's and a character no installed face has\n"
     "(drawn as a box or not at all) are each said once on\n"
     "standard error, and the picture is made all the same",
     Raise<&RenderOptions::Quiet>, nullptr, nullptr},
    {"", "--list-fonts", "[PATTERN]",
     "list every family and style fontconfig has (those that\n"
     "match PATTERN), one \"Family: Style\" line each, sorted",
     Raise<&RenderOptions::ListFonts>,
     [](std::string_view name, const std::string& value, RenderOptions& o) {
       o.ListFonts = true;
       return Keep<&RenderOptions::Text, &RenderOptions::HasText>(name, value, o);
     },
     nullptr},
    {"", "--png", "MODE",
     "how the PNG file is packed: \"exact\" (the default) writes\n"
     "the window's bytes; \"fast\" and \"small\" the same pixels,\n"
     "fast in a fraction of the time, small in fewer bytes",
     nullptr, ReadPng, nullptr},
    {"-o", "--output", "FILE",
     "the PNG file to write (default \"glimmet.png\"); \".png\" is\n"
     "appended when the name does not end in it; \"-\" writes the\n"
     "PNG to standard output, which must not be a terminal",
     nullptr, KeepFileName<&RenderOptions::Output, &RenderOptions::HasOutput>, nullptr},
    {"", "--batch", "FILE",
     "render one label per line of FILE (\"-\": standard input) in one\n"
     "run; line n goes to DIR/PREFIXnnnn.png (n counted from 1, at\n"
     "least four digits); an empty line is skipped and makes no file",
     nullptr,
     [](std::string_view name, const std::string& value, RenderOptions& o) {
       if (value.empty()) return std::string("--batch needs a file name or \"-\"");
       return Keep<&RenderOptions::Batch, &RenderOptions::HasBatch>(name, value, o);
     },
     nullptr},
    {"", "--names", "",
     "with --batch: each line is NAME, a tab, then the text, and\n"
     "goes to DIR/NAME, \".png\" appended as for --output; a name\n"
     "that is empty, \".\" or \"..\", holds a \"/\", or gives the same\n"
     "file as an earlier line's (\"a\" and \"a.png\" do) refuses the\n"
     "whole list before anything is written",
     Raise<&RenderOptions::Names>, nullptr, nullptr},
    {"", "--output-dir", "DIR",
     "with --batch: the folder for the files, made if missing\n"
     "(default: the working folder); nothing is written outside\n"
     "it, and a symbolic link in it is replaced, not followed",
     nullptr, Keep<&RenderOptions::OutputDir, &RenderOptions::HasOutputDir>, nullptr},
    {"", "--prefix", "PREFIX",
     "with --batch: the start of each file name (default\n"
     "\"label-\"), without a \"/\": the folder is --output-dir's",
     nullptr,
     [](std::string_view name, const std::string& value, RenderOptions& o) {
       if (value.find('/') != std::string::npos)
         return "--prefix" + Given(value) + " holds a \"/\": name the folder with --output-dir";
       return Keep<&RenderOptions::Prefix, &RenderOptions::HasPrefix>(name, value, o);
     },
     nullptr},
    {"", "--jobs", "N",
     "with --batch: render in N threads at once, 0 for one per\n"
     "processor (default 1); the files are the same either way",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       if (!ParseInt32(value, o.Jobs) || o.Jobs < 0 || o.Jobs > MaxJobs)
         return "--jobs needs a number of threads from 0 to " + std::to_string(MaxJobs) + ", not" + Given(value);
       o.HasJobs = true;
       return std::string();
     },
     nullptr},
    {"", "--emoji", "MODE",
     "colour glyphs (emoji): \"colour\" keeps their own colours over\n"
     "the textured text (default), \"texture\" fills them with the\n"
     "texture like every other glyph",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       if (value != "colour" && value != "texture")
         return "--emoji needs \"colour\" or \"texture\", not" + Given(value);
       o.EmojiInColour = value == "colour";
       return std::string();
     },
     nullptr},
    {"", "--outline", "WIDTH[:COLOUR]",
     "a stroke WIDTH pixels (a decimal number, up to {outline})\n"
     "beyond the glyphs' edge, round at the joins, under the\n"
     "glyphs; COLOUR (default #000000) is #rgb, #rgba, #rrggbb,\n"
     "#rrggbbaa or a CSS name (\"white\", \"transparent\") here\n"
     "and wherever a colour is taken",
     nullptr, ReadOutline, [](RenderOptions& o, double f) { o.Style.OutlineWidth *= f; }},
    {"", "--outline-texture", "FILE",
     "with --outline: the stroke filled with FILE tiled, as\n"
     "--texture fills the glyphs, at the alpha of the\n"
     "outline's colour",
     nullptr, KeepFileName<&RenderOptions::OutlineTexture>, nullptr},
    {"", "--shadow", "DX,DY[,BLUR[,COLOUR]]",
     "the text and its outline again under them,\n"
     "moved by DX, DY whole pixels (negative: left, up; up to\n"
     "{offset} either way), blurred by a Gaussian of radius\n"
     "BLUR pixels (default 0, up to {blur}), in COLOUR (default\n"
     "#00000080)",
     nullptr, ReadShadow,
     [](RenderOptions& o, double f) {
       o.Style.ShadowX = static_cast<int32_t>(ScaledWhole(o.Style.ShadowX, f));
       o.Style.ShadowY = static_cast<int32_t>(ScaledWhole(o.Style.ShadowY, f));
       o.Style.ShadowBlur *= f;
     }},
    {"", "--padding", "SIDES",
     "a transparent border of whole pixels, up to {padding}: N on\n"
     "every side, or TOP,RIGHT,BOTTOM,LEFT; the picture grows for\n"
     "the outline and the shadow by itself, so nothing is cut",
     nullptr, ReadPadding,
     [](RenderOptions& o, double f) {
       for (int32_t& side : o.Style.Padding) side = static_cast<int32_t>(ScaledWhole(side, f));
     }},
    {"", "--trim", "",
     "the picture is the box of the text's ink (all lines), then\n"
     "the outline, shadow and padding around it, for placing\n"
     "labels by their ink; a text with no ink makes no picture",
     [](RenderOptions& o) { o.Layout.Trim = true; }, nullptr, nullptr},
    {"", "--max-picture-mib", "MIB",
     "refuse a label whose picture would hold\n"
     "more than MIB MiB, 4 bytes a pixel with the outline,\n"
     "shadow and padding, measured before anything is drawn\n"
     "(default {picture}, up to {pictures})",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       int32_t mib = 0;
       if (!ParseInt32(value, mib) || mib < 1 || mib > MaxPictureMiB)
         return "--max-picture-mib needs whole MiB from 1 to " + std::to_string(MaxPictureMiB) + ", not" +
                Given(value);
       o.Layout.MaxPictureBytes = mib * BytesPerMiB;
       return std::string();
     },
     nullptr},
    {"", "--align", "left|center|right|start|end|justify",
     "where lines lie (default left);\n"
     "a newline in TEXT starts a new line, each laid out on\n"
     "its own; left and right are absolute, start and end\n"
     "follow each paragraph's direction (its first strong\n"
     "letter: start is right for Hebrew or Arabic); justify\n"
     "widens every wrapped line but a paragraph's last to the\n"
     "--wrap width at its spaces, and without --wrap is start",
     nullptr, ReadAlign, nullptr},
    {"", "--wrap", "WIDTH",
     "break each line into lines no wider than WIDTH pixels of\n"
     "advance, where the Unicode line breaking rules allow (with\n"
     "dictionaries for Thai, Lao, Khmer and Myanmar); a word\n"
     "wider than WIDTH breaks between its characters",
     nullptr, ReadWrap, [](RenderOptions& o, double f) {
       if (o.Layout.WrapWidth > 0) o.Layout.WrapWidth = ScaledPixels(o.Layout.WrapWidth, f);
     }},
    {"", "--fit", "WxH",
     "the largest size, in steps of a quarter point from 1 point\n"
     "up to --size (default: up to {largest}), whose whole picture\n"
     "with outline, shadow and padding fits W x H pixels; with\n"
     "--wrap the lines wrap at WIDTH or at the width the box\n"
     "leaves inside the outline, shadow and padding, whichever is\n"
     "less; a text that fits at no size fails",
     nullptr, ReadFit, [](RenderOptions& o, double f) {
       if (!o.HasFit) return;
       o.FitWidth = ScaledPixels(o.FitWidth, f);
       o.FitHeight = ScaledPixels(o.FitHeight, f);
     }},
    {"", "--line-spacing", "F", "lines F cell heights apart (default 1)", nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       if (!ParseDecimalIn(value, 0, MaxLineSpacing, o.Layout.LineSpacing))
         return "--line-spacing needs a number of cell heights from 0 to " + LimitText(MaxLineSpacing) +
                ", not" + Given(value);
       return std::string();
     },
     nullptr},
    {"", "--escapes", "",
     "a backslash and n in a text or a batch line make a newline,\n"
     "two backslashes one backslash",
     Raise<&RenderOptions::Escapes>, nullptr, nullptr},
    {"", "--letter-spacing", "PX",
     "PX pixels (decimal, may be negative; rounded to the\n"
     "nearest 64th of a pixel) after every cluster of a line\n"
     "but the last and not between letters that join (Arabic,\n"
     "Syriac, N'Ko, Mongolian); a ligature is one cluster",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       if (!ParseDecimalIn(value, -MaxLetterSpacing, MaxLetterSpacing, o.LetterSpacing))
         return "--letter-spacing needs pixels from " + LimitText(-MaxLetterSpacing) + " to " +
                LimitText(MaxLetterSpacing) + ", not" + Given(value);
       return std::string();
     },
     [](RenderOptions& o, double f) { o.LetterSpacing *= f; }},
    {"", "--features", "LIST",
     "OpenType features as HarfBuzz reads them, separated by\n"
     "commas (\"liga=0,smcp,ss01,+kern\")",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       std::string refused;
       if (!ParseOpenTypeFeatures(value, o.Features, refused))
         return "--features: HarfBuzz reads no feature from \"" + refused + "\"";
       return std::string();
     },
     nullptr},
    {"", "--scale", "F",
     "the size and every length above times F (default 1): at 48\n"
     "points, --scale 2 draws the glyphs at 96 points; a whole F\n"
     "gives a picture exactly F times as wide and as high as\n"
     "without --scale, any other F the picture of the lengths\n"
     "times F, each rounded (about, not exactly, F times as\n"
     "large); these options are all off by default",
     nullptr,
     [](std::string_view, const std::string& value, RenderOptions& o) {
       if (!ParseDecimal(value, o.Scale) || !(o.Scale > 0) || o.Scale > MaxScale)
         return "--scale needs a factor above 0, up to " + LimitText(MaxScale) + ", not" + Given(value);
       return std::string();
     },
     nullptr},
    {"-h", "--help", "", "show this text", Raise<&RenderOptions::Help>, nullptr, nullptr},
    {"", "--version", "", "show the program's name and version",
     Raise<&RenderOptions::Version>, nullptr, nullptr},
    {"", "--", "", "the next argument is the text, even if it starts with \"-\"", nullptr, nullptr,
     nullptr},
};

// The declaration one of whose names is name, or null.
const OptionDeclaration* Declared(std::string_view name) {
  for (const OptionDeclaration& d : Declarations)
    if (name == d.Long || (!d.Short.empty() && name == d.Short)) return &d;
  return nullptr;
}

// Every length of the label options times --scale. Returns the reason for bad usage
// when a scaled length is beyond its limit (the limits hold for the lengths as drawn).
std::string ApplyScale(RenderOptions& o) {
  if (!o.OutlineTexture.empty() && !(o.Style.OutlineWidth > 0))
    return "--outline-texture fills the stroke of --outline, which is not given";
  if (o.Scale == 1) return "";
  o.AsGiven = GivenLengths{o.Size, o.Layout, o.Style, o.LetterSpacing};
  for (const OptionDeclaration& d : Declarations)
    if (d.Scale) d.Scale(o, o.Scale);
  const LabelStyle& s = o.Style;
  if (s.OutlineWidth > MaxOutlineWidth || s.ShadowBlur > MaxShadowBlur)
    return "--scale makes the outline or the blur wider than " + LimitText(MaxOutlineWidth) + " pixels";
  if (std::abs(int64_t(s.ShadowX)) > MaxShadowOffset || std::abs(int64_t(s.ShadowY)) > MaxShadowOffset)
    return "--scale makes the shadow's offset longer than " + std::to_string(MaxShadowOffset) +
           " pixels either way";
  if (std::any_of(std::begin(s.Padding), std::end(s.Padding), [](int32_t side) { return side > MaxLabelPadding; }))
    return "--scale makes the padding wider than " + std::to_string(MaxLabelPadding) + " pixels";
  if (std::abs(o.LetterSpacing) > MaxLetterSpacing)
    return "--scale makes the letter spacing more than " + LimitText(MaxLetterSpacing) + " pixels either way";
  return "";
}

// How the options go together, once all are read. Returns the reason for bad usage.
std::string CheckCombination(RenderOptions& o) {
  if (o.HasFill && o.HasTexture) return "--fill and --texture cannot be given together";
  if (o.ListFonts && (o.HasBatch || o.HasOutput))
    return "--list-fonts lists faces and renders nothing: it takes no --batch or --output";
  if (o.ListFonts) return "";
  if (o.HasBatch && o.HasText) return "a text and --batch cannot be given together";
  if (o.HasBatch && o.HasOutput) return "--output names one file; with --batch use --output-dir and --prefix";
  if (!o.HasBatch && (o.HasOutputDir || o.HasPrefix || o.HasJobs || o.Names))
    return "--output-dir, --prefix, --names and --jobs go with --batch";
  if (o.Names && o.HasPrefix) return "--prefix starts numbered names; with --names each line names its file";
  if (!o.HasBatch && !o.HasText) return "no text given";
  if (o.HasFit && o.Size.CellHeight)
    return "--fit chooses the em's size: --size gives its largest, a positive size";
  return ApplyScale(o);
}

}  // namespace

int32_t WholeScale(const RenderOptions& o) {
  return o.Scale > 1 && std::floor(o.Scale) == o.Scale ? int32_t(o.Scale) : 0;
}

std::string LimitText(double limit) { return std::to_string(static_cast<int64_t>(limit)); }

std::span<const OptionDeclaration> OptionDeclarations() { return Declarations; }

std::string ParseArguments(int argc, char** argv, RenderOptions& o) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == StandardStreamName) {
      if (o.HasText) return "more than one text given (quote a text that has spaces)";
      o.Text = arg;
      o.HasText = true;
      continue;
    }
    // The whole argument names "--" or a flag; else it names an option with its value
    // to follow, or holds one after "=".
    const OptionDeclaration* d = Declared(arg);
    if (d && !d->Set && !d->Read) {
      optionsEnded = true;
      continue;
    }
    if (d && d->Set) {
      d->Set(o);
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    const size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
      d = Declared(name);
    }
    if (!d || !d->Read) return "unknown option " + name;
    if (!hasValue) {
      if (i + 1 >= argc) return name + " needs a value";
      value = argv[++i];
    }
    std::string bad = d->Read(name, value, o);
    if (!bad.empty()) return bad;
  }
  if (o.Help || o.Version) return "";
  return CheckCombination(o);
}

std::string CheckOutputAndSize(const RenderOptions& o) {
  const int32_t largest = LargestFontSize(StandardDisplayDpi);
  if (FontSizePoints(o.Size) > largest) {
    std::string size;
    if (FontSizeIsWholePoints(o.Size)) {
      size = std::to_string(std::llround(FontSizePoints(o.Size)));
    } else {
      char digits[32];
      const double written = o.Size.WrittenInPixels ? o.Size.Pixels : FontSizePoints(o.Size);
      size = std::string(digits, std::to_chars(digits, digits + sizeof digits, written).ptr);
      if (o.Size.WrittenInPixels) size += "px";
    }
    return "--size " + std::string(o.Size.CellHeight ? "-" : "") + size + " is beyond the largest size accepted, " +
           std::to_string(largest) + " points (a negative size asks for a cell height, down to -" +
           std::to_string(largest) + ")";
  }
  if (!o.HasOutput) return "";
  if (o.Output == StandardStreamName) {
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
