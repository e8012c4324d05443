// The GUI toolkit: Glimmet's window, controls, menu, dialogs, file drops and events,
// addressed by the numbers the application chooses. Realised on Qt 6 in gui_toolkit.cpp,
// the only file that includes Qt; no Qt type crosses this interface.
//
// Event model: Qt's signal and event handlers only append ToolkitEvents to the toolkit's
// queue. WaitToolkitEvent returns the oldest queued event at once; with none queued it
// blocks until the window system delivers something, lets Qt process it and returns
// without an event (kind NoEvent). The current event stays valid until the next wait.
#pragma once

#include <cstdint>
#include <string>

// Event kinds.
enum ToolkitEventKind {
  NoEvent = 0,
  ControlEvent = 1,
  MenuEvent = 2,
  DropEvent = 3,
  CloseEvent = 4,
  OtherEvent = 5,  // window moved, activated and the like: returned and ignored
};

// Event types of a ControlEvent.
enum ToolkitEventType {
  NoEventType = 0,
  Change = 1,          // a text field's content was altered by the user
  MouseMove = 2,       // canvas
  LeftButtonDown = 3,  // canvas, also the second press of a double click
  LeftButtonUp = 4,    // canvas
  Clicked = 5,         // push button
  MouseEnter = 6,      // canvas: first movement while not tracking
  MouseLeave = 7,      // canvas: the pointer left
  LeftDoubleClick = 8, // canvas: after the LeftButtonDown of a double click's second press
  LeftClick = 9,       // canvas: after a LeftButtonUp inside while captured
  OtherButton = 10,    // canvas: right or middle button, wheel
  FocusChange = 11,    // a control gained or lost the keyboard focus
};

// Bits of the pointer record.
constexpr uint32_t LeftButtonBit = 1, RightButtonBit = 2, MiddleButtonBit = 4;
constexpr uint32_t ShiftKeyBit = 1, AltKeyBit = 2, CtrlKeyBit = 4;

// Start and end. InitToolkit makes the application object (with Qt's messages silenced);
// CloseToolkit releases every window, control, menu and the drop support.
int InitToolkit();
void CloseToolkit();
int ToolkitScreenDpi();  // the primary screen's logical dots per inch

// The main window: title, minimise and close, fixed size, centred on the primary screen.
// controlRows is the height of the control area under the menu bar.
int OpenMainWindow(const std::string& title, int32_t width, int32_t controlRows);

// Controls, at client positions below the menu bar. A failure is not reported.
void CreateCanvas(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
void CreatePushButton(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                      const std::string& text);
void CreateTextField(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                     const std::string& text, int bordered);
void SetControlText(int32_t id, const std::string& text);  // produces no event
std::string GetControlText(int32_t id);
void AddTooltip(int32_t id, const std::string& text);
// The name a screen reader speaks for the control (a button is named by its text).
void NameControl(int32_t id, const std::string& name);

// The menu bar: returns 0 when it cannot be made.
int CreateMenuBar();
void AddMenu(const std::string& title);
void AddMenuItem(int32_t id, const std::string& text);  // to the last menu added

// File drops: the control accepts lists of local files, always as a copy.
void EnableFileDrops(int32_t id);

// Events.
void WaitToolkitEvent();
int32_t EventKind();
int32_t EventSource();  // control or menu item identifier
int32_t EventType();
// The pointer record of the current event if it is a ControlEvent of that canvas, else 0.
int32_t CanvasMouseX(int32_t canvas);
int32_t CanvasMouseY(int32_t canvas);
uint32_t CanvasButtons(int32_t canvas);
uint32_t CanvasModifiers(int32_t canvas);
// The paths of the current DropEvent, separated by LF; empty for any other event.
std::string DroppedFiles();
// Whether an event is waiting in the toolkit's queue (the wait would return it at once).
int ToolkitEventQueued();

// The Escape key at this moment: the X server's keyboard state; with no X server, the
// last Escape press or release the application saw. A press that began while one of the
// dialogs below was open reads as up until the key has been seen up, so the Escape that
// cancels a dialog does not also end the program; a press held from before the dialog
// opened still reads as down.
int IsEscapeKeyDown();

// The canvas's picture (CanvasImage): 640 x 200, 24 bits, bottom-up, white at creation.
uint8_t* CanvasImagePixels(int32_t canvas);
// Puts the canvas's picture on the screen at once.
void RepaintCanvas(int32_t canvas);

// Dialogs. All are modal; the program's other windows are disabled meanwhile.
void ShowMessage(const std::string& title, const std::string& text);
// Non-zero when confirmed. size 0 opens with no size chosen.
int RunFontDialog(const std::string& face, int32_t size, int32_t flags);
std::string FontDialogFace();
int32_t FontDialogSize();  // whole points: tenths / 10, truncated
constexpr int32_t FontDialogEffects = 256;
// The chosen path, or empty when cancelled.
std::string RunSaveDialog(const std::string& title, const std::string& defaultName,
                          const std::string& pattern, int32_t patternIndex);
