// The spine of the program: start-up in its fixed order, the event loop with its Escape
// test and dispatch table, and the end sequence.
#include "app/window/app_shell.h"

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "label/text_picture.h"
#include "platform/gui_toolkit.h"
#include "text/font_rasteriser.h"
#include "codecs/png_encoder.h"
#include "settings/settings_store.h"

AppStateRecord AppState;

namespace {

constexpr int32_t WindowWidth = 640;
constexpr int32_t ControlRows = 260;  // the controls' rows under the menu bar
constexpr int32_t FieldHeight = 20;

const char* const WindowTitle = "Glimmet";
const char* const SettingsGroup = "Settings";
const char* const FontNameKey = "FontName";
const char* const FontSizeKey = "FontSize";
const char* const ImageNameKey = "ImageName";

// Reads the stored font and texture name into AppState and the image-name field. With no
// settings file the built-in values stay.
void ReadSettings() {
  if (!OpenSettings(SettingsFileName)) return;
  SelectSettingsGroup(SettingsGroup);
  AppState.FontName = ReadSettingString(FontNameKey, DefaultFontName);
  AppState.FontSize = ReadSettingInteger(FontSizeKey, MissingKeyFontSize);
  SetControlText(ImageNameField, ReadSettingString(ImageNameKey, ""));
  CloseSettings();
}

// Writes the font and the texture name back; nothing is reported when it cannot.
void WriteSettings() {
  if (!CreateSettings(SettingsFileName)) return;
  SelectSettingsGroup(SettingsGroup);
  WriteSettingString(FontNameKey, AppState.FontName);
  WriteSettingInteger(FontSizeKey, AppState.FontSize);
  WriteSettingString(ImageNameKey, GetControlText(ImageNameField));
  CloseSettings();
}

// Frees what the rendering still holds, the rasteriser's caches and the toolkit's objects.
void ReleaseEverything() {
  AppState.FillImage = Picture{};
  AppState.TextureImage.reset();
  AppState.TextFont = Font{};
  ReleaseFontRasteriser();
  CloseToolkit();
}

// Hands the current event to its handler. Returns 0 when the loop is to be left.
int DispatchEvent() {
  int32_t source = EventSource();
  int32_t type = EventType();
  switch (EventKind()) {
    case MenuEvent:
      if (source == MenuQuit) return 0;
      if (source == MenuSave && !AppState.TextImage.Empty()) SaveTextImage();
      return 1;
    case DropEvent:
      if (source == ImageNameField) HandleTextureDrop();
      return 1;
    case ControlEvent:
      if (source == FontButton) ChooseTextFont();
      else if (source == TextField && type == Change) RenderTextImage();
      else if (source == PreviewCanvas && type == LeftButtonDown) BeginImageDrag();
      else if (source == PreviewCanvas && type == LeftButtonUp) EndImageDrag();
      else if (source == PreviewCanvas && type == MouseMove) UpdateImageDrag();
      return 1;
    case CloseEvent:
      return 0;
    default:
      return 1;
  }
}

}  // namespace

int StartGlimmet() {
  KeepFreedImageMemory();
  InitToolkit();
  RegisterPngEncoder();

  AppState = AppStateRecord{};
  AppState.FontName = DefaultFontName;
  AppState.FontSize = BuiltInFontSize;
  if (const int32_t dpi = ToolkitScreenDpi(); dpi > 0) AppState.Dpi = dpi;

  // Without a window the settings file is not read, so it is not written either: that
  // would replace the stored values with the built-in ones.
  if (!OpenMainWindow(WindowTitle, WindowWidth, ControlRows)) {
    ReleaseTextResources();
    ReleaseEverything();
    return 0;
  }

  CreateCanvas(PreviewCanvas, 0, 0, CanvasWidth, CanvasHeight);
  CreatePushButton(FontButton, 0, 200, WindowWidth, FieldHeight, FontButtonCreationText);
  CreateTextField(TextField, 0, 220, WindowWidth, FieldHeight, "Glimmet", 1);
  CreateTextField(ImageNameField, 0, 240, WindowWidth, FieldHeight, DefaultImageName, 0);

  ReadSettings();
  SetControlText(FontButton, FontButtonLabel(AppState.FontName, AppState.FontSize));

  AddTooltip(PreviewCanvas, "Drag image by mouse");
  AddTooltip(FontButton, "Click to choose font");
  AddTooltip(TextField, "Type text here");
  AddTooltip(ImageNameField, "Drag'n'drop image for text");
  // What a screen reader speaks for the controls; the button is named by its label.
  NameControl(PreviewCanvas, "Preview");
  NameControl(TextField, "Text");
  NameControl(ImageNameField, "Texture file");

  if (CreateMenuBar()) {
    AddMenu("File");
    AddMenuItem(MenuSave, "Save");
    AddMenuItem(MenuQuit, "Quit");
  }
  EnableFileDrops(ImageNameField);
  return 1;
}

int RunEventLoopStep() {
  WaitToolkitEvent();
  // The keyboard's state now, not the event: Escape ends the program whatever returned.
  if (IsEscapeKeyDown()) return 0;
  return DispatchEvent();
}

void RunEventLoop() {
  while (RunEventLoopStep()) {
  }
}

void EndGlimmet() {
  ReleaseTextResources();
  WriteSettings();
  ReleaseEverything();
}

int GlimmetMain() {
  if (StartGlimmet()) {
    RunEventLoop();
    EndGlimmet();
  }
  return 0;
}
