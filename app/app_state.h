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
constexpr int32_t DefaultFontSize = 64;
inline constexpr const char* DefaultImageName = "line.bmp";
inline constexpr const char* SettingsFileName = "glimmet.ini";
