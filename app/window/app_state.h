// The program's global state and the numbers it gives its controls and menu items. The
// rendering's pictures and font are fields here: the window owns them, and each lives
// exactly as long as the rendering's steps say (render_text.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codecs/texture_loader.h"
#include "image/picture.h"
#include "text/fonts_text.h"

struct AppStateRecord {
  std::string FontName;   // face name, UTF-8
  int32_t FontSize;       // points
  int32_t ImageX;         // where the top-left corner of TextImage stands on the canvas
  int32_t ImageY;
  int32_t DragStartX;     // canvas position where the current drag began
  int32_t DragStartY;
  int32_t Dragging;       // 1 while a drag is in progress
  int32_t TextImageWidth; // size of the last measured text
  int32_t TextImageHeight;
  // The display's vertical resolution, from the toolkit at start-up; fonts are made at it.
  int32_t Dpi = StandardDisplayDpi;
  // The rendering's objects; empty (or no value) when not held.
  Picture TextImage;   // the result: what the canvas shows while dragging and Save writes
  Picture FillImage;   // the tiled texture, within one rendering
  std::optional<Texture> TextureImage;  // the texture file, within one rendering
  Font TextFont;       // FontName at FontSize, until it has served the canvas
};

extern AppStateRecord AppState;

// Controls of the main window.
constexpr int32_t PreviewCanvas = 0;
constexpr int32_t FontButton = 1;
constexpr int32_t ImageNameField = 2;
constexpr int32_t TextField = 3;

// Items of the File menu.
constexpr int32_t MenuQuit = 0;
constexpr int32_t MenuSave = 1;

// Built-in values, used until the settings file says otherwise.
inline constexpr const char* DefaultFontName = "Arial";
inline constexpr const char* DefaultImageName = "line.bmp";
inline constexpr const char* SettingsFileName = "glimmet.ini";

// The font sizes, in points, that stand where nobody chose one. (A size of 0, which a
// settings file may hold, asks the rasteriser for its own em: ZeroHeightEmPixels.)
// FontSize from start-up on, kept when there is no settings file (the button then reads
// "Arial,64"); glimmet-render's --size when it is not given.
constexpr int32_t BuiltInFontSize = 64;
// FontSize when a settings file opens but has no "FontSize" key.
constexpr int32_t MissingKeyFontSize = 24;
// The font button's text as the button is made; start-up replaces it with the label of
// FontName and FontSize before the first event, so its 24 is never a size in use.
inline constexpr const char* FontButtonCreationText = "Arial,24";
