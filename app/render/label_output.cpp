// glimmet-render's label output: the font and textures prepared once, each label made
// and saved through the PNG encoder.
//
// Facts of the label output, written once:
// - The picture is the window's own: the font opened at the size in points on a display
//   of 96 dpi, the texture loaded, the text measured and its picture composed, then saved
//   through the PNG encoder. Beyond
//   the window's BMP and icon files, PNG, JPEG and WebP textures load: their decoders
//   are registered here and nowhere in the window.
// - Label options (outline, shadow, padding, several lines, spacing, features) are drawn
//   by the label's steps (label/label.h); with none of them the picture is the window's.
//   With --escapes, a backslash and "n" in a label is a line break, two backslashes one;
//   any other backslash stays. With --fit each label is drawn at the size fit_size.h
//   chooses for it.
// - --background lies under the finished label, padding and all: every pixel is the
//   label's blended source-over onto it (label/layers.h).
// - "-o -" writes the PNG to standard output, the bytes the file would hold.
// - A failure says why after a colon when the reason is known: the texture loader's
//   ("Can't load wood.jpg: truncated"), the file's or the stream's for a save ("Can't
//   save out/a.png: no space left").
#include "app/render/label_output.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/render/command_facts.h"
#include "app/render/fit_size.h"
#include "codecs/png_encoder.h"
#include "codecs/png_encodings.h"
#include "codecs/png_file_name.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"
#include "image/picture.h"
#include "label/label.h"
#include "label/text_picture.h"
#include "text/font_coverage.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"

namespace {

constexpr int32_t SubpixelUnits = 64;  // the layout's 26.6 pixels
constexpr size_t CodePoints = 0x110000;
constexpr size_t WordBits = 64;
constexpr char Escape = '\\';
constexpr char EscapedLineBreak = 'n';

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

// A failure's text, and why after a colon when that is known.
std::string WithCause(const std::string& text, const std::string& cause) {
  return cause.empty() ? text : text + ": " + cause;
}

// A failure's text, and what the loader found wrong with the texture file.
std::string WithTextureReason(const std::string& text, const LoadedTexture& load) {
  return WithCause(text, load.FailureText());
}

// Every pixel of the label blended source-over onto the background colour.
void LayBackgroundUnder(const PictureView& picture, ColourValue background) {
  const uint8_t under[4] = {uint8_t(BlueOf(background)), uint8_t(GreenOf(background)),
                            uint8_t(RedOf(background)), uint8_t(AlphaOf(background))};
  for (int32_t y = 0; y < picture.Height; ++y)
    for (int32_t x = 0; x < picture.Width; ++x) {
      uint8_t* pixel = picture.At(x, y);
      uint8_t blended[4] = {under[0], under[1], under[2], under[3]};
      BlendPixelOver(blended, pixel);
      std::copy(blended, blended + 4, pixel);
    }
}

}  // namespace

std::string SaveFailureText(const std::string& shown, const std::string& cause) {
  return WithCause("Can't save " + shown, cause);
}

RunWarnings::RunWarnings(bool quiet) : Quiet(quiet) {
  if (Quiet) return;
  try {
    Said.assign((CodePoints + 1 + WordBits - 1) / WordBits, 0);
  } catch (const std::bad_alloc&) {
    // Nothing can be recorded: nothing is said.
  }
}

bool RunWarnings::First(size_t k) {
  if (Quiet || k / WordBits >= Said.size()) return false;
  const uint64_t bit = uint64_t(1) << (k % WordBits);
  // The workers of a batch are threads of this process and warn through one record.
  return (std::atomic_ref<uint64_t>(Said[k / WordBits]).fetch_or(bit) & bit) == 0;
}

void RunWarnings::Substitute(const std::string& asked, const std::string& substitute) {
  if (First(0)) ReportWarning("\"" + asked + "\" is not installed; fontconfig gives \"" + substitute + "\"");
}

void RunWarnings::Missing(const std::vector<uint32_t>& codePoints) {
  for (uint32_t c : codePoints) {
    if (!First(size_t(c) + 1)) continue;
    char shown[16];
    std::snprintf(shown, sizeof shown, "U+%04" PRIX32, c);
    ReportWarning(std::string("no installed face has ") + shown);
  }
}

void StartLabelModules() { KeepFreedImageMemory(); }

void StartLabelOutput() {
  RegisterPngEncoder();
  RegisterPngEncodings();
  RegisterTextureFormats();
}

void EndLabelOutput() { ReleaseFontRasteriser(); }

int ListFonts(const RenderOptions& o) {
  std::vector<std::string> lines;
  if (!ListFontStyles(o.Text, lines)) {
    Report("fontconfig cannot read the pattern \"" + o.Text + "\" (see --help)");
    return ExitUsage;
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? ExitSaved : ExitFailed;
}

std::string PrepareLabels(const RenderOptions& o, LabelResources& resources) {
  const std::string fontFailure = "Can't load " + o.Font;
  // An empty texture name is a font failure, as in the window.
  if (!o.HasFill && o.Texture.empty()) return fontFailure;
  resources.TextFont = MakeRequestedFont(o.Font, o.Size);
  if (!resources.TextFont) return fontFailure;
  // A solid fill is a one-pixel texture of its colour, whose tiles give every covered
  // pixel that colour with the coverage as alpha (times the colour's, by the label's
  // paint). A gradient paints white glyphs: an icon's texture.
  LoadedTexture fill;
  if (!o.HasFill) {
    fill = LoadTexture(o.Texture);
  } else if (o.HasFillGradient) {
    // Left as it is made: a texture without pixels, which gives white.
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
  const std::string substitute = resources.TextFont.Substitute();
  if (o.Warnings && !o.Quiet && !substitute.empty() && !resources.TextFont.SubstituteIsStandIn())
    o.Warnings->Substitute(o.Font, substitute);
  return "";
}

std::string DrawAndSaveLabel(const RenderOptions& o, const std::string& given,
                             const LabelTarget& target, int folderFd,
                             const LabelResources& resources, ReplacementFile& written) {
  const std::string text = LabelText(o, given);
  const int32_t encoding = o.Png;
  LabelStyle style = o.Style;
  style.OutlineTexture = resources.OutlineFill ? &*resources.OutlineFill : nullptr;
  GlyphPaint paint;
  if (o.HasFillGradient) paint.Fill = &o.FillGradient;
  else if (o.HasFill) paint.Alpha = uint8_t(AlphaOf(o.Fill));
  FittedLabel fitted;
  if (o.HasFit) {
    fitted = FitLabel(o, text, style, resources.TextFont);
    if (!fitted.TextFont) return fitted.Failure;
  }
  const MadeLabel label = MakeLabel(o.HasFit ? fitted.TextFont : resources.TextFont,
                                    LabelFill{&resources.Fill, o.EmojiInColour, paint}, text,
                                    o.HasFit ? fitted.Layout : o.Layout, style);
  if (label.Image.Empty()) return LabelFailureText(label);
  if (o.HasBackground) LayBackgroundUnder(label.Image.View(), o.Background);
  if (o.Warnings) o.Warnings->Missing(CharactersNoFaceHas(resources.TextFont.Raster(), text));
  const PictureView picture = label.Image.View();
  SaveOutcome saved;
  if (target.Destination == ToStandardOutput) {
    saved = WritePicturePng(picture, stdout, encoding);
  } else if (target.Destination == ToFolderEntry) {
    saved = BeginReplacementEntry(folderFd, target.Name, written)
                ? WritePicturePngInto(picture, written, encoding)
                : SaveOutcome{SaveStep::Begin, written.Error};
  } else {
    saved = SavePicture(picture, target.Name, PngEncoderTag, encoding);
  }
  return saved ? std::string() : SaveFailureText(target.Shown, saved.CauseText());
}

int RenderSingle(const RenderOptions& o) {
  LabelResources resources;
  std::string failure = PrepareLabels(o, resources);
  if (failure.empty()) {
    LabelTarget target{ToNamedFile, PngFileName(o.Output), PngFileName(o.Output)};
    if (o.Output == StandardStreamName) target = LabelTarget{ToStandardOutput, "", "standard output"};
    ReplacementFile unused;
    failure = DrawAndSaveLabel(o, o.Text, target, -1, resources, unused);
  }
  if (failure.empty()) return ExitSaved;
  Report(failure);
  return ExitFailed;
}
