// Building the text picture, shared by the window and the command-line renderer: the
// text measured in a drawing, then drawn white with its coverage as alpha on TextImage
// and ANDed with an opaque FillImage that tiles TextureImage from the top-left corner.
#pragma once

#include <cstdint>
#include <string>

#include "text/fonts_text.h"
#include "image/image_model.h"

// The size of the picture of text in font, measured in a drawing on target: the advance
// width plus the font's overhang, and the cell height grown by the rows of ink above and
// below the cell (textTop: the cell's top row in the picture, the rows above it); 0 by 0
// for an empty text or a target that cannot be opened. A text whose ink lies inside its
// cell gets the cell's size and textTop 0.
void MeasureTextImage(const DrawingTarget& target, FontHandle font, const std::string& text,
                      int32_t& width, int32_t& height, int32_t& textTop);

// Makes TextImage (width x height, 32 bits) from the text in font, its cell's top at row
// textTop, and the texture held in TextureImage (white where the texture is an icon).
// Leaves FillImage for the caller to free. With a zero size no image is made.
void ComposeTextImage(FontHandle font, const std::string& text, int32_t width, int32_t height,
                      int32_t textTop);

// How far MakeTextPicture got.
enum TextPictureResult { TextPictureMade, TextFontNotMade, TexturePathNotLoaded };

// The rendering's steps from the font to the AND: PrepareTextPicture, then, when it
// made both, DrawTextPicture. Leaves TextFont, TextureImage and FillImage for the caller
// to free.
TextPictureResult MakeTextPicture(const DrawingTarget& target, const std::string& face,
                                  int32_t size, const std::string& text,
                                  const std::string& path, int32_t& width, int32_t& height);

// The inputs of a rendering: face at size into TextFont, then the texture file at path
// into TextureImage. An empty path stops before the font and counts as a font failure.
TextPictureResult PrepareTextPicture(const std::string& face, int32_t size,
                                     const std::string& path);

// glimmet-render's inputs of a rendering: the font as its --font names it
// (OpenRequestedFontFace) into TextFont, then the glyphs' fill into TextureImage: the
// texture file at path, as PrepareTextPicture loads it (an empty path counts as a font
// failure there too), or with solid set a one-pixel texture of colour, whose tiles give
// every covered pixel that colour with the coverage as alpha.
TextPictureResult PrepareRequestedTextPicture(const std::string& font, int32_t size,
                                              const std::string& path, bool solid,
                                              ColourValue colour);

// The rest, with what TextFont and TextureImage hold: the text measured in a drawing on
// target (width and height of the picture, 0 by 0 for an empty text), then TextImage
// composed. Many
// texts may be drawn with one preparation.
void DrawTextPicture(const DrawingTarget& target, const std::string& text, int32_t& width,
                     int32_t& height);

// The text that reports a failure of MakeTextPicture: "Can't load " and the face name for
// a font failure, the texture path for a texture failure.
std::string TextPictureFailureText(TextPictureResult result, const std::string& face,
                                   const std::string& path);

// Every rendering frees and makes again images of a few megabytes (and libpng's zlib
// state on a save). Kept in the heap rather than handed back to the system, their memory
// is reused by the next rendering instead of being faulted in page by page again. Called
// once at start-up.
void KeepFreedImageMemory();
