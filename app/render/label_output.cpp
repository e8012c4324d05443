// glimmet-render's label output: the font and texture prepared, one label drawn on the
// measuring canvas and saved through the PNG encoder, and the slots freed after it.
//
// Facts of the label output, written once:
// - The picture is the window's own: the font opened at the size in points on a display
//   of 96 dpi, the texture loaded, the text measured on a 640 x 200 24-bit canvas picture
//   of this program's own, TextImage composed and saved through the PNG encoder. Beyond
//   the window's BMP and icon files, PNG, JPEG and WebP textures load: their decoders
//   are registered here and nowhere in the window.
// - Label options (outline, shadow, padding, several lines, spacing, features) are drawn
//   by the label's steps (label/label.h); with none of them the picture is the window's.
//   With --escapes, a backslash and "n" in a label is a line break, two backslashes one;
//   any other backslash stays.
// - "-o -" writes the PNG to standard output, the bytes the file would hold.
#include "app/render/label_output.h"

#include <cmath>
#include <cstdio>

#include "app/render/command_facts.h"
#include "codecs/png_encoder.h"
#include "codecs/png_encodings.h"
#include "codecs/png_file_name.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"
#include "image/image_model.h"
#include "label/label.h"
#include "label/text_picture.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"

namespace {

constexpr int32_t StandardDisplayDpi = 96;
constexpr int32_t SubpixelUnits = 64;  // the layout's 26.6 pixels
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

// The label style of the options, the stroke filled from the slot PrepareLabels loads
// --outline-texture's file into.
LabelStyle StyleOf(const RenderOptions& o) {
  LabelStyle style = o.Style;
  if (!o.OutlineTexture.empty()) style.OutlineTexture = OutlineTextureImage;
  return style;
}

// A failure's text, and for a texture file what the loader found wrong with it.
std::string WithTextureReason(TextPictureResult failure, const std::string& text) {
  const std::string reason = failure == TexturePathNotLoaded ? TextureFailureText() : "";
  return reason.empty() ? text : text + ": " + reason;
}

}  // namespace

void StartLabelModules() {
  KeepFreedImageMemory();
  SetDisplayDpi(StandardDisplayDpi);
}

std::vector<uint8_t> StartLabelOutput(const RenderOptions& o) {
  RegisterPngEncoder();
  RegisterPngEncodings();
  RegisterTextureFormats();
  SetColourGlyphsInColour(o.EmojiInColour ? 1 : 0);
  // The canvas the text is measured on, as the window's preview canvas: 24 bits, white.
  return std::vector<uint8_t>(static_cast<size_t>(CanvasPitch) * CanvasHeight, 0xFF);
}

void EndLabelOutput() {
  FreeAllRasterImages();
  FreeAllFontFaces();
}

int ListFonts(const RenderOptions& o) {
  std::vector<std::string> lines;
  if (!ListFontStyles(o.Text, lines)) {
    Report("fontconfig cannot read the pattern \"" + o.Text + "\" (see --help)");
    return ExitUsage;
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? ExitSaved : ExitFailed;
}

std::string PrepareLabels(const RenderOptions& o) {
  TextPictureResult prepared =
      PrepareRequestedTextPicture(o.Font, o.Size, o.Texture, o.HasFill, o.Fill);
  if (o.Strict && prepared != TextFontNotMade) {
    const std::string substitute = FontFaceSubstitute(TextFont);
    if (!substitute.empty())
      return TextPictureFailureText(TextFontNotMade, o.Font, o.Texture) + " (fontconfig gives " +
             substitute + ")";
  }
  if (prepared != TextPictureMade)
    return WithTextureReason(prepared, TextPictureFailureText(prepared, o.Font, o.Texture));
  if (!o.OutlineTexture.empty() && !LoadRasterImage(OutlineTextureImage, o.OutlineTexture))
    return WithTextureReason(TexturePathNotLoaded, "Can't load " + o.OutlineTexture);
  TextLayoutOptions layout;
  layout.Features = o.Features;
  layout.LetterSpacing = static_cast<int32_t>(std::floor(o.LetterSpacing * SubpixelUnits + 0.5));
  SetFontFaceLayout(TextFont, layout);
  return "";
}

void ReleaseLabel() {
  if (FontFaceExists(TextFont)) FreeFontFace(TextFont);
  FreeRasterImage(FillImage);
  FreeRasterImage(TextureImage);
  FreeRasterImage(OutlineTextureImage);
  FreeRasterImage(TextImage);
}

std::string DrawAndSaveLabel(const RenderOptions& o, const std::string& given,
                             const LabelTarget& target, int folderFd, uint8_t* canvas,
                             ReplacementFile& written) {
  const std::string text = LabelText(o, given);
  const int32_t encoding = o.Png;
  int32_t width = 0, height = 0;
  const LabelPictureResult made =
      DrawLabelPicture(CanvasDrawingTarget(canvas, nullptr), text, o.Layout, StyleOf(o), width, height);
  std::string failure;
  if (!RasterImageExists(TextImage) && text.empty()) {
    failure = "the text is empty: there is no image to save";
  } else if (made == LabelNotDecorated) {
    failure = "the text with its outline, shadow and padding would be more than " +
              std::to_string(MaxImageSide) + " pixels on a side: no image can be made of it";
  } else if (!RasterImageExists(TextImage)) {
    failure = "the text measures " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels: no image can be made of it";
  } else {
    bool saved;
    if (target.Destination == ToStandardOutput) {
      saved = WriteRasterImagePng(TextImage, stdout, encoding);
    } else if (target.Destination == ToFolderEntry) {
      saved = BeginReplacementEntry(folderFd, target.Name, written) &&
              WriteRasterImagePngInto(TextImage, written, encoding);
    } else {
      saved = SaveRasterImage(TextImage, target.Name, PngEncoderTag, encoding);
    }
    if (!saved) failure = "Can't save " + target.Shown;
  }
  FreeRasterImage(TextImage);
  FreeRasterImage(FillImage);
  return failure;
}

int RenderSingle(const RenderOptions& o, uint8_t* canvas) {
  std::string failure = PrepareLabels(o);
  if (failure.empty()) {
    LabelTarget target{ToNamedFile, PngFileName(o.Output), PngFileName(o.Output)};
    if (o.Output == StandardStreamName) target = LabelTarget{ToStandardOutput, "", "standard output"};
    ReplacementFile unused;
    failure = DrawAndSaveLabel(o, o.Text, target, -1, canvas, unused);
  }
  ReleaseLabel();
  if (failure.empty()) return ExitSaved;
  Report(failure);
  return ExitFailed;
}
