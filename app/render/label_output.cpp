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
// - A whole --scale N lays the label drawn at the scaled lengths into a picture of N
//   times the measures of the one the given lengths make (DrawAndSaveLabel); --scale 1
//   and a fractional one are the label alone, and so is a label fitted to --fit's box
//   (the box scaled), which that box measures.
// - The textures are resized by --texture-scale (times --scale) once, when they are
//   prepared, not for each label; a fill of one colour and an icon are not resized.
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
#include <cstring>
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
constexpr size_t PixelBytes = 4;  // blue, green, red, alpha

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

// A texture resized by --texture-scale (times --scale), once for every label; false, the
// reason noted, when it cannot be.
bool ScaledAsAsked(const RenderOptions& o, LoadedTexture& texture) {
  return o.TextureScale == 1 || ScaleTexture(texture, o.TextureScale);
}

// The failure of a texture that cannot be resized, before its reason.
std::string TextureScaleText(const RenderOptions& o, const std::string& path) {
  char factor[32];
  std::snprintf(factor, sizeof factor, "%g", o.TextureScale);
  return "Can't scale " + path + " by " + factor;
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

// How far a picture moves along one side of a frame side long: wanted, unless that puts
// its ink (inkBegin to inkEnd) past an end; then as little as keeps the ink in, or, for ink
// longer than the side, what lies the ink in the middle (rounded down).
int64_t Shift(int64_t wanted, int64_t inkBegin, int64_t inkEnd, int64_t side) {
  if (inkEnd <= inkBegin) return wanted;
  const int64_t room = side - inkBegin - inkEnd;
  if (inkEnd - inkBegin > side) return room >= 0 ? room / 2 : -((1 - room) / 2);
  return std::clamp(wanted, -inkBegin, side - inkEnd);
}

// The label's picture in a transparent one of width x height, its text's origin at
// (originX, originY) unless that would cut ink (Shift).
MadeLabel Framed(MadeLabel label, int64_t width, int64_t height, int64_t originX, int64_t originY) {
  const PictureView picture = label.Image.View();
  const InkBox ink = InkBoxOf(picture);
  const int64_t dx = Shift(originX - label.OriginX, ink.Left, ink.Right, width);
  const int64_t dy = Shift(originY - label.OriginY, ink.Top, ink.Bottom, height);
  MadePicture frame = NewPicture(int32_t(width), int32_t(height), 32);
  if (!frame) {
    MadeLabel failed;
    failed.Failure = LabelFailure::NoMemory;
    failed.Width = int32_t(width);
    failed.Height = int32_t(height);
    return failed;
  }
  const PictureView out = frame.Image.View();
  const int64_t left = std::max<int64_t>(0, dx), right = std::min<int64_t>(width, dx + picture.Width);
  const int64_t top = std::max<int64_t>(0, dy), bottom = std::min<int64_t>(height, dy + picture.Height);
  for (int64_t y = top; left < right && y < bottom; ++y)
    std::memcpy(out.At(int32_t(left), int32_t(y)), picture.At(int32_t(left - dx), int32_t(y - dy)),
                size_t(right - left) * PixelBytes);
  label.Image = std::move(frame.Image);
  label.Width = int32_t(width);
  label.Height = int32_t(height);
  label.OriginX = int32_t(label.OriginX + dx);
  label.OriginY = int32_t(label.OriginY + dy);
  label.TextureX += dx;
  label.TextureY += dy;
  return label;
}

// The label at a whole scale n (DrawAndSaveLabel). One the given lengths cannot make fails
// as the scaled one does, with its measures.
MadeLabel MakeWholeScaleLabel(const RenderOptions& o, const LabelResources& resources, const LabelFill& fill,
                              const std::string& text, const LabelStyle& style, int32_t n) {
  // The budget is the framed picture's alone.
  LabelLayout unlimited = o.AsGiven.Layout;
  unlimited.MaxPictureBytes = 0;
  // A trimmed label's box is its ink's, known once it is drawn.
  const MadeLabel given = o.Layout.Trim ? MakeLabel(resources.GivenFont, fill, text, unlimited, o.AsGiven.Style)
                                        : MeasureLabel(resources.GivenFont, text, unlimited, o.AsGiven.Style);
  if (given.Failure != LabelFailure::None) return MakeLabel(resources.TextFont, fill, text, o.Layout, style);
  const int64_t width = int64_t(n) * given.Width, height = int64_t(n) * given.Height;
  MadeLabel refused = RefusedLabelPicture(width, height, o.Layout);
  if (refused.Failure != LabelFailure::None) return refused;
  unlimited = o.Layout;
  unlimited.MaxPictureBytes = 0;
  MadeLabel drawn = MakeLabel(resources.TextFont, fill, text, unlimited, style);
  if (drawn.Image.Empty()) return drawn;
  const int64_t drawnX = drawn.OriginX, drawnY = drawn.OriginY;
  MadeLabel framed = Framed(std::move(drawn), width, height, int64_t(n) * given.OriginX, int64_t(n) * given.OriginY);
  // The textures' corner belongs where it is placed in the saved picture, or else at n
  // times its place in the unscaled label, so the label looks like that one. Where the
  // frame has put it elsewhere, the label is drawn again with the corner moved: the
  // texture moves no ink, so the frame places it as before.
  const int64_t dx = framed.OriginX - drawnX, dy = framed.OriginY - drawnY;
  const int64_t wantedX = fill.PlacesTexture ? fill.TextureX : int64_t(n) * given.TextureX;
  const int64_t wantedY = fill.PlacesTexture ? fill.TextureY : int64_t(n) * given.TextureY;
  if (framed.Image.Empty() || (framed.TextureX == wantedX && framed.TextureY == wantedY)) return framed;
  LabelFill moved = fill;
  moved.PlacesTexture = true;
  moved.TextureX = wantedX - dx;
  moved.TextureY = wantedY - dy;
  drawn = MakeLabel(resources.TextFont, moved, text, unlimited, style);
  if (drawn.Image.Empty()) return drawn;
  return Framed(std::move(drawn), width, height, int64_t(n) * given.OriginX, int64_t(n) * given.OriginY);
}

// The layout options of a font: the features, and the letter spacing in 26.6 pixels.
TextLayoutOptions LayoutOptions(const RenderOptions& o, double letterSpacing) {
  TextLayoutOptions layout;
  layout.Features = o.Features;
  layout.LetterSpacing = static_cast<int32_t>(std::floor(letterSpacing * SubpixelUnits + 0.5));
  return layout;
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
  // A fill of one colour is the same at any size; only a texture file is resized.
  if (!o.HasFill && !ScaledAsAsked(o, fill)) return WithTextureReason(TextureScaleText(o, o.Texture), fill);
  resources.Fill = std::move(fill.Image);
  if (!o.OutlineTexture.empty()) {
    LoadedTexture outline = LoadTexture(o.OutlineTexture);
    if (!outline) return WithTextureReason("Can't load " + o.OutlineTexture, outline);
    if (!ScaledAsAsked(o, outline)) return WithTextureReason(TextureScaleText(o, o.OutlineTexture), outline);
    resources.OutlineFill = std::move(outline.Image);
  }
  resources.TextFont.SetLayout(LayoutOptions(o, o.LetterSpacing));
  if (WholeScale(o)) {
    resources.GivenFont = MakeRequestedFont(o.Font, o.AsGiven.Size);
    if (!resources.GivenFont) return fontFailure;
    resources.GivenFont.SetLayout(LayoutOptions(o, o.AsGiven.LetterSpacing));
  }
  const std::string substitute = resources.TextFont.Substitute();
  if (o.Warnings && !o.Quiet && !substitute.empty() && !resources.TextFont.SubstituteIsStandIn())
    o.Warnings->Substitute(o.Font, substitute);
  return "";
}

std::string DrawAndSaveLabel(const RenderOptions& o, const std::string& given,
                             const LabelTarget& target, int folderFd,
                             const LabelResources& resources, ReplacementFile& written) {
  const std::string text = LabelText(o, given);
  // A label on its own may take a second thread for its encoding; a batch's labels
  // already run on the threads --jobs gives them.
  const int32_t encoding = o.Png | (target.Destination == ToFolderEntry ? 0 : PngSecondThread);
  LabelStyle style = o.Style;
  style.OutlineTexture = resources.OutlineFill ? &*resources.OutlineFill : nullptr;
  GlyphPaint paint;
  if (o.HasFillGradient) paint.Fill = &o.FillGradient;
  else if (o.HasFill) paint.Alpha = uint8_t(AlphaOf(o.Fill));
  LabelFill fill{&resources.Fill, o.EmojiInColour, paint};
  fill.PlacesTexture = o.HasTextureOffset;
  fill.TextureX = o.TextureOffsetX;
  fill.TextureY = o.TextureOffsetY;
  FittedLabel fitted;  // an empty text fits nothing: MakeLabel says it is empty
  if (o.HasFit && !text.empty()) {
    fitted = FitLabel(o, text, style, resources.TextFont);
    if (!fitted.TextFont) return fitted.Failure;
  }
  const int32_t whole = WholeScale(o);
  const MadeLabel label = o.HasFit ? MakeLabel(fitted.TextFont, fill, text, fitted.Layout, style)
                          : whole  ? MakeWholeScaleLabel(o, resources, fill, text, style, whole)
                                   : MakeLabel(resources.TextFont, fill, text, o.Layout, style);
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
