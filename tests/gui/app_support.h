// Running the real Glimmet window in a test: a fresh working folder, the program's own
// start-up, the loop turned for every queued event, and message boxes read and closed.
#pragma once

#include <QAction>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

// Changes into a fresh working folder; the program is started by Start() and ended by
// End() or by the loop, and always released when the session goes.
struct GlimmetSession {
  TempFolder Folder;
  std::string OldFolder;
  bool Running = false;
  GlimmetSession();
  ~GlimmetSession();
  bool Start();
  // Handles every queued event through the program's loop. Returns false when the loop
  // was left (Escape, Quit or a close request); the end sequence then runs here.
  bool Pump();
  // One turn of the loop with nothing queued, as window-system activity gives (a key
  // press the window has already handled, say), then Pump. False when the loop was left.
  bool Nudge();
  void End();
};

// The widget of a control, and the action of a menu item.
QWidget* ControlWidget(int id);
QAction* MenuItemAction(int id);

// Types text into a field as a person would, then lets the program handle it.
void TypeInto(int control, const std::string& text);
// Selects all of a field, deletes it and types the new text, as a person would.
void ReplaceFieldText(int control, const std::string& text);

// Every message box shown while the watcher runs is recorded and closed with OK.
struct ShownMessage {
  std::string Title;
  std::string Text;
  bool operator==(const ShownMessage&) const = default;
};
void StartMessageWatcher();
// Runs act on the next modal dialog that opens (polling until one does), e.g. to fill in
// and confirm a file or font dialog.
void WhenDialogOpens(std::function<void(QWidget* dialog)> act);
std::vector<ShownMessage> StopMessageWatcher();

// The main of a GUI test program: Qt's offscreen platform unless one is chosen.
int RunGuiTests(int argc, char** argv);

// Mouse input on the canvas as the window system delivers it: through the window, so
// that Qt's routing and its implicit grab while a button is held apply. Positions are
// canvas pixels and may lie outside the canvas.
void PressOnCanvas(int x, int y, Qt::MouseButton button = Qt::LeftButton);
void MoveOnCanvas(int x, int y);
void ReleaseOnCanvas(int x, int y, Qt::MouseButton button = Qt::LeftButton);
