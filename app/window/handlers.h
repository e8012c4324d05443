// The event handlers of the main window, one file each group. None takes arguments or
// returns anything: they read the current event and AppState themselves.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/png_file_name.h"  // PngFileName, used by SaveTextImage

// render_text.cpp
void RenderTextImage();
void ReleaseTextResources();

// font_choice.cpp
void ChooseTextFont();
// The font button's label: face, a comma and the size in decimal.
std::string FontButtonLabel(const std::string& face, int32_t size);

// image_drag.cpp
void BeginImageDrag();
void UpdateImageDrag();
void EndImageDrag();
// The canvas's picture to draw on (none while there is no canvas), and putting what was
// drawn on the screen at once.
struct PictureView PreviewCanvasView();
void ShowPreviewCanvas();

// texture_drop.cpp
void HandleTextureDrop();
int64_t QueryFileSize(const std::string& path);

// save_image.cpp
void SaveTextImage();
