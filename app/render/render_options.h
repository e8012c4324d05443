// glimmet-render's options: the record a command line fills, the one declaration of each
// option (its names, the word its help shows for its value, its help, how its value is
// read and how --scale changes it), and the reading of the arguments through them. The
// help text (help_text.h) and the bash completion's test are made from the same
// declarations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/app_state.h"
#include "codecs/png_encoder.h"
#include "image/gradient.h"
#include "image/picture.h"
#include "label/label.h"
#include "text/font_size.h"
#include "text/text_layout.h"

inline constexpr const char* DefaultOutputName = "glimmet.png";
inline constexpr const char* DefaultLabelPrefix = "label-";
// The most a label's picture may hold unless --max-picture-mib says otherwise, and the
// most that option takes: a picture of MaxImageSide on both sides fits in it.
inline constexpr int32_t DefaultMaxPictureMiB = 256;
inline constexpr int32_t MaxPictureMiB = 4096;
inline constexpr int64_t BytesPerMiB = int64_t(1) << 20;

class RunWarnings;

// What a label is made of as the command line gives it, before --scale multiplies it.
struct GivenLengths {
  FontSize Size;
  LabelLayout Layout;
  LabelStyle Style;
  double LetterSpacing = 0;
};

struct RenderOptions {
  std::string Text;
  bool HasText = false;
  std::string Font = DefaultFontName;
  FontSize Size = WholePointsFontSize(BuiltInFontSize);
  bool HasSize = false;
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
  bool HasFillGradient = false;  // --fill gave a gradient: FillGradient, not Fill
  Gradient FillGradient;
  bool HasBackground = false;
  ColourValue Background = 0;
  bool Strict = false;
  bool Quiet = false;
  // Where the run's warnings are said, once each (main's, shared by every worker); none
  // when null.
  RunWarnings* Warnings = nullptr;
  bool ListFonts = false;
  int32_t Png = PngExact;
  bool EmojiInColour = true;  // --emoji colour
  bool Help = false;
  bool Version = false;
  // The label options; after ParseArguments, with the scale applied.
  LabelLayout Layout{.MaxPictureBytes = DefaultMaxPictureMiB * BytesPerMiB};
  LabelStyle Style;
  std::string OutlineTexture;
  // What the textures (the fill's and the outline's) are resized by, --scale included,
  // and where their top-left corner lies in the saved picture, when given.
  double TextureScale = 1;
  bool HasTextureOffset = false;
  int32_t TextureOffsetX = 0;
  int32_t TextureOffsetY = 0;
  bool Escapes = false;
  double LetterSpacing = 0;
  std::vector<OpenTypeFeature> Features;
  double Scale = 1;
  // --fit: the box the largest size's picture fits, in pixels (fit_size.h).
  bool HasFit = false;
  int64_t FitWidth = 0;
  int64_t FitHeight = 0;
  // With a whole --scale above 1: the lengths as given, the picture they make the one
  // the scaled label's picture is exactly that many times.
  GivenLengths AsGiven;
};

// A whole --scale above 1, whose picture is exactly that many times the one without it;
// 0 for any other scale (1 or fractional), whose lengths are simply multiplied.
int32_t WholeScale(const RenderOptions& o);

// One option, declared once. An option is a flag when it has Set alone, takes a value
// (the next argument, or after "=") when it has Read alone, and with both is a flag that
// may take a value after "=" (--list-fonts=PATTERN); with neither it is "--", after which
// every argument is the text.
struct OptionDeclaration {
  std::string_view Short;      // "-o", or empty
  std::string_view Long;       // "--output"
  std::string_view ValueWord;  // "FILE", "[PATTERN]", "left|center|right"; empty for a flag
  // The help: its lines after the first are indented under it. "{largest}", "{size}",
  // "{outline}", "{blur}", "{offset}" and "{padding}" stand for limits the help text
  // fills in; "{picture}" and "{pictures}" the picture budget's default and limit.
  std::string_view Help;
  void (*Set)(RenderOptions& o);
  // Reads the value given to the option named name (as written). Returns the reason for
  // bad usage, empty when fine.
  std::string (*Read)(std::string_view name, const std::string& value, RenderOptions& o);
  // What --scale does to what the option sets (applied whether it is given or not: the
  // size has a default); null when --scale leaves it alone.
  void (*Scale)(RenderOptions& o, double factor);
};

// A limit as the messages and the help give it: every limit is a whole number.
std::string LimitText(double limit);

// Every option, in the order the help lists them.
std::span<const OptionDeclaration> OptionDeclarations();

// Fills options from the arguments. Returns the reason for bad usage, empty when fine.
std::string ParseArguments(int argc, char** argv, RenderOptions& o);

// Checks what the parsed options name before anything is rendered: the size against the
// font module's limit, and the output (a folder, or a terminal for "-"). Returns the
// reason for bad usage, empty when fine.
std::string CheckOutputAndSize(const RenderOptions& o);
