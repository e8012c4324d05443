// Running the real Glimmet window in a test: a fresh working folder, the program's own
// start-up, the loop turned for every queued event, and message boxes read and closed.
#pragma once

#include <string>
#include <vector>

#include "tests/window/gui_support.h"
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

// Types text into a field as a person would, then lets the program handle it.
void TypeInto(int control, const std::string& text);
// Selects all of a field, deletes it and types the new text, as a person would.
void ReplaceFieldText(int control, const std::string& text);
// Types text into a field in one key press carrying all of it, as an input method
// delivers a composed string (keyClicks takes Latin-1 only).
void TypeComposed(int control, const std::string& text);

// Every message box shown while the watcher runs is recorded and closed with OK.
struct ShownMessage {
  std::string Title;
  std::string Text;
  bool operator==(const ShownMessage&) const = default;
};
void PrintTo(const ShownMessage& message, std::ostream* out);
void StartMessageWatcher();
std::vector<ShownMessage> StopMessageWatcher();
