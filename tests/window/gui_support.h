// Small helpers for tests that drive the GUI toolkit through real Qt events: finding a
// control's widget by its number, draining the toolkit's event queue, acting on the next
// modal dialog, mouse input routed through the window, and drags sent to a widget.
#pragma once

#include <QMimeData>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class QAction;
class QFileDialog;

// The widget of a control ("control<N>") and the action of a menu item ("menu<N>"),
// or nullptr.
QWidget* FindControlWidget(int id);
QAction* FindMenuAction(int id);

// One event as the toolkit returned it, with everything the application may ask of it.
struct TakenEvent {
  int Kind = 0, Source = 0, Type = 0;
  int X = 0, Y = 0;
  unsigned Buttons = 0, Modifiers = 0;
  std::string Files;
  bool operator==(const TakenEvent&) const = default;
};
void PrintTo(const TakenEvent& event, std::ostream* out);
// Delivers Qt's posted events, then takes every queued toolkit event, oldest first. The
// pointer record is read for the canvas of the given number.
std::vector<TakenEvent> TakeToolkitEvents(int canvas = 0);
// The same, without the focus changes that text fields report.
std::vector<TakenEvent> TakeEventsButFocus(int canvas = 0);

// Runs act on the next modal dialog or message box that opens (polling for it), e.g. to
// fill in and confirm it. Call before the code that opens the dialog. Nothing waits for
// ever: a dialog that does not open within the deadline, or is still open that long
// after act, is a test failure, and the dialog is then closed.
void OnNextModal(std::function<void(QWidget* modal)> act);
// The same deadline for a modal that something else acts on: if it is still open when
// the deadline has passed, that is a failure naming why, and it is closed.
void CloseModalAfterDeadline(QWidget* modal, const std::string& why);
// Puts a full path in a file dialog's name field, as typing it would.
void EnterFileName(QFileDialog* dialog, const std::string& path);

// Mouse input at a point of a widget (which may lie outside it), sent to its window as
// the window system would, so that Qt's routing and its implicit grab apply.
enum class Mouse { Move, Press, Release, DoubleClick };
void MouseAt(QWidget* widget, Mouse action, QPoint at, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers keys = Qt::NoModifier);

// Data of a drag: local files, or plain text.
QMimeData* FileDragData(const std::vector<std::string>& paths);
QMimeData* TextDragData(const std::string& text);
// A drag entering over the widget and, when it was taken, dropped there. As Qt routes it,
// the drag goes to the nearest of the widget and its ancestors that accepts drops.
struct DragOutcome {
  bool Entered = false;  // the widget took the drag on entering
  bool Dropped = false;  // and took the drop
  Qt::DropAction Action = Qt::IgnoreAction;
};
DragOutcome DragOnto(QWidget* widget, QMimeData* data, Qt::DropActions actions,
                     Qt::KeyboardModifiers keys = Qt::NoModifier);

// The main of a GUI test program: Qt's offscreen platform unless one is chosen, the
// toolkit initialised, then the tests.
int RunToolkitGuiTests(int argc, char** argv);
