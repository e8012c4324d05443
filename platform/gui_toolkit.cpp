// Placeholder until the Qt toolkit lands.
#include "platform/gui_toolkit.h"
int InitToolkit() { return 0; }
void CloseToolkit() {}
int ToolkitScreenDpi() { return 96; }
int OpenMainWindow(const std::string&, int32_t, int32_t) { return 0; }
void CreateCanvas(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void CreatePushButton(int32_t, int32_t, int32_t, int32_t, int32_t, const std::string&) {}
void CreateTextField(int32_t, int32_t, int32_t, int32_t, int32_t, const std::string&, int) {}
void SetControlText(int32_t, const std::string&) {}
std::string GetControlText(int32_t) { return {}; }
void AddTooltip(int32_t, const std::string&) {}
int CreateMenuBar() { return 0; }
void AddMenu(const std::string&) {}
void AddMenuItem(int32_t, const std::string&) {}
void EnableFileDrops(int32_t) {}
void WaitToolkitEvent() {}
int32_t EventKind() { return 0; }
int32_t EventSource() { return 0; }
int32_t EventType() { return 0; }
int32_t CanvasMouseX(int32_t) { return 0; }
int32_t CanvasMouseY(int32_t) { return 0; }
uint32_t CanvasButtons(int32_t) { return 0; }
uint32_t CanvasModifiers(int32_t) { return 0; }
std::string DroppedFiles() { return {}; }
int ToolkitEventQueued() { return 0; }
int IsEscapeKeyDown() { return 1; }
uint8_t* CanvasImagePixels(int32_t) { return nullptr; }
void RepaintCanvas(int32_t) {}
void ShowMessage(const std::string&, const std::string&) {}
int RunFontDialog(const std::string&, int32_t, int32_t) { return 0; }
std::string FontDialogFace() { return {}; }
int32_t FontDialogSize() { return 0; }
std::string RunSaveDialog(const std::string&, const std::string&, const std::string&, int32_t) { return {}; }
