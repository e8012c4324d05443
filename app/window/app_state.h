// The program's global state and the numbers it gives its controls, menu items and slots.
#pragma once

#include <cstdint>
#include <string>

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
