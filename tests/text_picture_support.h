// A fixture for tests of whole text pictures, made through the rendering's own steps.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "codecs/texture_loader.h"
#include "image/picture.h"
#include "label/text_picture.h"
#include "tests/test_support.h"
#include "text/fonts_text.h"

// How far a rendering got, as the window tells it.
enum TextPictureResult { TextPictureMade, TextFontNotMade, TexturePathNotLoaded };

// One rendering's font and picture, as the window's steps leave them before the canvas.
struct TextRendering {
  TextPictureResult Made = TextFontNotMade;
  Font TextFont;
  Picture TextImage;  // empty when the text measures nothing or too much
  int32_t Width = 0, Height = 0;
};

// The rendering's steps from the font to the AND: face at size at 96 dpi, the texture
// file at path (an empty path counts as a font failure), the text measured and its
// picture made.
TextRendering RenderTextPicture(const std::string& face, int32_t size, const std::string& text,
                                const std::string& path, bool colourInColour = true);

// A test of text pictures: a folder for their files.
class TextPictureTest : public ::testing::Test {
 protected:
  // The rendering goes, then the rasteriser's caches of its faces.
  void TearDown() override;
  // Makes the picture of a text in face at size through the rendering's own steps,
  // filled with a checkered 3 x 2 texture written in Folder; Rendering holds the result.
  TextPictureResult MakeCheckeredTextPicture(const std::string& face, int32_t size,
                                             const std::string& text, int32_t& width,
                                             int32_t& height);
  // A case's face, size and quoted text, for SCOPED_TRACE.
  static std::string CaseName(const std::string& face, int32_t size, const std::string& text);
  // The rendering's picture, null when there is none; valid while Rendering keeps it.
  const PictureView* TextImageView() {
    ImageView = Rendering.TextImage.View();
    return Rendering.TextImage.Empty() ? nullptr : &ImageView;
  }
  TextRendering Rendering;
  PictureView ImageView;
  TempFolder Folder;
};
