// The GUI toolkit driven through real Qt events: the window and its layout, the event
// queue, the canvas's pointer events, focus, drops, the Escape state and the dialogs.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/gui_toolkit.h"
#include "tests/window/gui_support.h"
#include "tests/test_support.h"

namespace {

constexpr int Canvas = 0, Button = 1, ImageField = 2, Field = 3;
constexpr int SaveItem = 1, QuitItem = 0;
constexpr int Width = 640, Rows = 260;

// The window as the program builds it.
struct ToolkitFixture : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(InitToolkit());
    ASSERT_TRUE(OpenMainWindow("Glimmet", Width, Rows));
    CreateCanvas(Canvas, 0, 0, 640, 200);
    CreatePushButton(Button, 0, 200, 640, 20, "Arial,24");
    CreateTextField(Field, 0, 220, 640, 20, "Glimmet", 1);
    CreateTextField(ImageField, 0, 240, 640, 20, "line.bmp", 0);
    AddTooltip(Canvas, "Drag image by mouse");
    AddTooltip(Button, "Click to choose font");
    AddTooltip(Field, "Type text here");
    AddTooltip(ImageField, "Drag'n'drop image for text");
    NameControl(Canvas, "Preview");
    NameControl(Field, "Text");
    NameControl(ImageField, "Texture file");
    ASSERT_TRUE(CreateMenuBar());
    AddMenu("File");
    AddMenuItem(SaveItem, "Save");
    AddMenuItem(QuitItem, "Quit");
    EnableFileDrops(ImageField);
    QWidget* window = FindControlWidget(Canvas)->window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    TakeToolkitEvents();
  }
  void TearDown() override { CloseToolkit(); }

  QWidget* Widget(int id) { return FindControlWidget(id); }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(Widget(id)); }
  QWidget* Window() { return Widget(Canvas)->window(); }
};

TakenEvent Event(int kind, int source = 0, int type = 0, const std::string& files = "") {
  TakenEvent e;
  e.Kind = kind;
  e.Source = source;
  e.Type = type;
  e.Files = files;
  return e;
}
TakenEvent Control(int source, int type) { return Event(ControlEvent, source, type); }
TakenEvent Pointer(int type, int x, int y, unsigned buttons = 0, unsigned keys = 0) {
  TakenEvent e = Event(ControlEvent, Canvas, type);
  e.X = x;
  e.Y = y;
  e.Buttons = buttons;
  e.Modifiers = keys;
  return e;
}

#define EXPECT_EVENTS(actual, ...)                              \
  do {                                                          \
    std::vector<TakenEvent> got = (actual), want = {__VA_ARGS__}; \
    EXPECT_EQ(got, want);                                       \
  } while (0)

}  // namespace

// ---- The window and its controls

TEST_F(ToolkitFixture, ClientAreaIsTheBarPlusTheControlRowsCentredOnTheScreen) {
  QWidget* window = Window();
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  int barRows = bar->height();
  EXPECT_GT(barRows, 0);
  EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(window->size(), QSize(Width, barRows + Rows));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
  EXPECT_EQ(window->windowTitle(), "Glimmet");
  Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  // Every control shows whole, the canvas directly under the bar.
  struct Place {
    int Id, Top, Height;
  } places[] = {{Canvas, 0, 200}, {Button, 200, 20}, {Field, 220, 20}, {ImageField, 240, 20}};
  for (const Place& p : places) {
    QWidget* w = Widget(p.Id);
    ASSERT_NE(w, nullptr) << p.Id;
    EXPECT_TRUE(w->isVisible()) << p.Id;
    EXPECT_EQ(QRect(w->mapTo(window, QPoint(0, 0)), w->size()),
              QRect(0, barRows + p.Top, Width, p.Height))
        << p.Id;
  }

  QRect screen = QGuiApplication::primaryScreen()->geometry();
  QRect frame = window->frameGeometry();
  EXPECT_EQ(frame.left() - screen.left(), (screen.width() - frame.width()) / 2);
  EXPECT_EQ(frame.top() - screen.top(), (screen.height() - frame.height()) / 2);
}

TEST_F(ToolkitFixture, ControlsHaveTheirTextsLooksAndTooltips) {
  EXPECT_EQ(GetControlText(Button), "Arial,24");
  EXPECT_EQ(GetControlText(Field), "Glimmet");
  EXPECT_EQ(GetControlText(ImageField), "line.bmp");
  EXPECT_EQ(GetControlText(Canvas), "");
  EXPECT_EQ(GetControlText(42), "") << "no such control";
  EXPECT_TRUE(Edit(Field)->hasFrame());
  EXPECT_FALSE(Edit(ImageField)->hasFrame());
  EXPECT_TRUE(Edit(Field)->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(Edit(ImageField)->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(Widget(Canvas)->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(Widget(Canvas)->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(Widget(Canvas)->hasMouseTracking());

  std::pair<int, QString> tips[] = {{Canvas, "Drag image by mouse"},
                                    {Button, "Click to choose font"},
                                    {Field, "Type text here"},
                                    {ImageField, "Drag'n'drop image for text"}};
  for (auto& [id, tip] : tips) {
    EXPECT_EQ(Widget(id)->toolTip(), tip);
    EXPECT_TRUE(Widget(id)->testAttribute(Qt::WA_AlwaysShowToolTips));
  }
  // A text Qt would take for markup still shows as it stands.
  AddTooltip(Button, "<b>bold</b> & more");
  QTextDocument shown;
  shown.setHtml(Widget(Button)->toolTip());
  EXPECT_EQ(shown.toPlainText(), "<b>bold</b> & more");

  auto* save = FindMenuAction(SaveItem);
  auto* quit = FindMenuAction(QuitItem);
  ASSERT_TRUE(save && quit);
  EXPECT_EQ(save->text(), "Save");
  EXPECT_EQ(quit->text(), "Quit");
  auto* bar = Window()->findChild<QMenuBar*>();
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions()[0]->text(), "File");
  EXPECT_EQ(bar->actions()[0]->menu()->actions(), (QList<QAction*>{save, quit}));
}

// What a screen reader speaks for each control: the name given to it, the button its text.
TEST_F(ToolkitFixture, ControlsHaveTheNamesAScreenReaderSpeaks) {
  std::pair<int, QString> names[] = {
      {Canvas, "Preview"}, {Button, "Arial,24"}, {Field, "Text"}, {ImageField, "Texture file"}};
  for (auto& [id, name] : names) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(Widget(id));
    ASSERT_NE(control, nullptr) << id;
    EXPECT_EQ(control->text(QAccessible::Name), name) << id;
  }
}

TEST_F(ToolkitFixture, CanvasStartsWhiteAndShowsItsBottomUpPicture) {
  uint8_t* pixels = CanvasImagePixels(Canvas);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(CanvasImagePixels(Button), nullptr);
  for (int i = 0; i < 1920 * 200; ++i) ASSERT_EQ(pixels[i], 255) << i;
  // Top-left pixel red: the last row in memory, bytes blue, green, red.
  pixels[199 * 1920 + 0] = 0;
  pixels[199 * 1920 + 1] = 0;
  // Bottom-right pixel blue: the first row.
  pixels[639 * 3 + 1] = 0;
  pixels[639 * 3 + 2] = 0;
  RepaintCanvas(Canvas);
  QImage shown = Widget(Canvas)->grab().toImage();
  EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(639, 199), qRgb(0, 0, 255));
  EXPECT_EQ(shown.pixel(1, 0), qRgb(255, 255, 255));
  EXPECT_EQ(shown.pixel(639, 198), qRgb(255, 255, 255));
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

TEST_F(ToolkitFixture, RepaintPaintsTheCanvasAtOnce) {
  PaintCounter counter;
  Widget(Canvas)->installEventFilter(&counter);
  RepaintCanvas(Canvas);
  EXPECT_EQ(counter.Paints, 1);

  // The drag's cost per mouse move: clear, a composite-sized write and the repaint.
  uint8_t* pixels = CanvasImagePixels(Canvas);
  const int rounds = 500;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memset(pixels, 0, 1920 * 200);
    std::memset(pixels + 1920 * 50, i & 255, 1920 * 100);
    RepaintCanvas(Canvas);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count() / rounds;
  RecordProperty("CanvasRepaintMicroseconds", static_cast<int>(ms * 1000));
  std::printf("canvas clear + fill + repaint: %.3f ms\n", ms);
}

// ---- The event queue

TEST_F(ToolkitFixture, UserEditsChangeButTheProgramsTextsDoNot) {
  SetControlText(Field, "set by the program");
  SetControlText(Button, "Times New Roman,36");
  EXPECT_FALSE(ToolkitEventQueued());
  EXPECT_EQ(GetControlText(Field), "set by the program");
  EXPECT_EQ(GetControlText(Button), "Times New Roman,36");

  Edit(Field)->setText("ab");
  Edit(Field)->setCursorPosition(2);
  QTest::keyClicks(Widget(Field), "c");
  QTest::keyClick(Widget(Field), Qt::Key_Backspace);
  QTest::keyClick(Widget(Field), Qt::Key_Z, Qt::ControlModifier);  // undo
  QTest::keyClick(Widget(Field), Qt::Key_Left);                    // alters nothing
  QTest::keyClicks(Widget(ImageField), "x");
  EXPECT_EVENTS(TakeEventsButFocus(), Control(Field, Change), Control(Field, Change),
                Control(Field, Change), Control(ImageField, Change));
  EXPECT_EQ(GetControlText(Field), "abc");

  // Deleting the whole content is a change like any other.
  Edit(Field)->selectAll();
  QTest::keyClick(Widget(Field), Qt::Key_Delete);
  EXPECT_EVENTS(TakeEventsButFocus(), Control(Field, Change));
  EXPECT_EQ(GetControlText(Field), "");
}

TEST_F(ToolkitFixture, AChangeReturnsOnlyOnceTheNewTextShows) {
  PaintCounter counter;
  Widget(Field)->installEventFilter(&counter);
  QTest::keyClicks(Widget(Field), "q");
  counter.Paints = 0;
  ASSERT_TRUE(ToolkitEventQueued());
  WaitToolkitEvent();
  ASSERT_EQ(EventType(), Change);
  EXPECT_GE(counter.Paints, 1);
}

TEST_F(ToolkitFixture, ClicksMenuItemsAndCloseRequestsQueueInOrder) {
  QTest::keyClicks(Widget(Field), "a");
  QTest::mouseClick(Widget(Button), Qt::LeftButton);
  FindMenuAction(SaveItem)->trigger();
  Widget(Button)->setFocus();
  QTest::keyClick(Widget(Button), Qt::Key_Space);  // the keyboard presses it too
  FindMenuAction(QuitItem)->trigger();
  EXPECT_FALSE(Window()->close()) << "the window system does not close the window itself";
  EXPECT_EVENTS(TakeEventsButFocus(), Control(Field, Change), Control(Button, Clicked),
                Event(MenuEvent, SaveItem), Control(Button, Clicked),
                Event(MenuEvent, QuitItem), Event(CloseEvent));
  EXPECT_TRUE(Window()->isVisible());
  // A press dragged off the button before release is no click.
  MouseAt(Widget(Button), Mouse::Press, {10, 10});
  MouseAt(Widget(Button), Mouse::Release, {10, -100});
  EXPECT_EVENTS(TakeEventsButFocus());
}

TEST_F(ToolkitFixture, WaitWithNothingQueuedLetsQtWorkAndReturnsNoEvent) {
  int ran = 0;
  QTimer::singleShot(0, [&] { ran = 1; });
  FindMenuAction(SaveItem)->trigger();
  WaitToolkitEvent();
  EXPECT_EQ(EventKind(), MenuEvent);
  EXPECT_EQ(ran, 0) << "a queued event returns at once";
  WaitToolkitEvent();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(EventKind(), NoEvent);
  EXPECT_EQ(EventSource(), 0);
}

TEST_F(ToolkitFixture, FocusChangesOfTextFieldsAreReported) {
  Widget(Field)->setFocus();
  Widget(ImageField)->setFocus();
  EXPECT_EVENTS(TakeToolkitEvents(), Control(Field, FocusChange), Control(Field, FocusChange),
                Control(ImageField, FocusChange));
}

// ---- The canvas's pointer events

TEST_F(ToolkitFixture, CanvasReportsEnterMovesAndLeave) {
  QWidget* canvas = Widget(Canvas);
  MouseAt(canvas, Mouse::Move, {10, 12});
  MouseAt(canvas, Mouse::Move, {20, 15});
  MouseAt(Widget(Button), Mouse::Move, {5, 5});  // off the canvas
  MouseAt(canvas, Mouse::Move, {30, 40});
  MouseAt(canvas, Mouse::Move, {31, 40});
  EXPECT_EVENTS(TakeEventsButFocus(), Pointer(MouseEnter, 10, 12), Pointer(MouseMove, 20, 15),
                Pointer(MouseLeave, 0, 0), Pointer(MouseEnter, 30, 40),
                Pointer(MouseMove, 31, 40));
}

TEST_F(ToolkitFixture, APressHoldsTheCaptureAndReportsPositionsOutside) {
  QWidget* canvas = Widget(Canvas);
  MouseAt(canvas, Mouse::Move, {20, 15});
  MouseAt(canvas, Mouse::Move, {20, 16});
  MouseAt(canvas, Mouse::Press, {20, 16}, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
  MouseAt(canvas, Mouse::Move, {-5, 250});
  MouseAt(canvas, Mouse::Move, {700, -30});
  MouseAt(canvas, Mouse::Release, {700, -30});
  EXPECT_EVENTS(TakeEventsButFocus(), Pointer(MouseEnter, 20, 15), Pointer(MouseMove, 20, 16),
                Pointer(LeftButtonDown, 20, 16, LeftButtonBit, ShiftKeyBit | CtrlKeyBit),
                Pointer(MouseMove, -5, 250, LeftButtonBit),
                Pointer(MouseMove, 700, -30, LeftButtonBit), Pointer(LeftButtonUp, 700, -30),
                Pointer(MouseLeave, 0, 0));

  // Released inside: a click follows the release.
  MouseAt(canvas, Mouse::Move, {50, 50});
  MouseAt(canvas, Mouse::Press, {50, 50});
  MouseAt(canvas, Mouse::Release, {51, 52}, Qt::LeftButton, Qt::AltModifier);
  EXPECT_EVENTS(TakeEventsButFocus(), Pointer(MouseEnter, 50, 50),
                Pointer(LeftButtonDown, 50, 50, LeftButtonBit),
                Pointer(MouseMove, 51, 52, LeftButtonBit, AltKeyBit),
                Pointer(LeftButtonUp, 51, 52, 0, AltKeyBit),
                Pointer(LeftClick, 51, 52, 0, AltKeyBit));
}

TEST_F(ToolkitFixture, OtherButtonsAndDoubleClicks) {
  QWidget* canvas = Widget(Canvas);
  MouseAt(canvas, Mouse::Move, {5, 5});
  MouseAt(canvas, Mouse::Press, {5, 5}, Qt::RightButton);
  MouseAt(canvas, Mouse::Press, {5, 5}, Qt::LeftButton);
  MouseAt(canvas, Mouse::Release, {5, 5}, Qt::LeftButton);
  MouseAt(canvas, Mouse::Release, {5, 5}, Qt::RightButton);
  MouseAt(canvas, Mouse::Press, {5, 5}, Qt::MiddleButton);
  MouseAt(canvas, Mouse::Release, {5, 5}, Qt::MiddleButton);
  EXPECT_EVENTS(TakeEventsButFocus(), Pointer(MouseEnter, 5, 5),
                Pointer(OtherButton, 5, 5, RightButtonBit),
                Pointer(LeftButtonDown, 5, 5, LeftButtonBit | RightButtonBit),
                Pointer(LeftButtonUp, 5, 5, RightButtonBit), Pointer(LeftClick, 5, 5, RightButtonBit),
                Pointer(OtherButton, 5, 5), Pointer(OtherButton, 5, 5, MiddleButtonBit),
                Pointer(OtherButton, 5, 5));

  QTest::qWait(QApplication::doubleClickInterval() + 50);  // the next press starts afresh
  MouseAt(canvas, Mouse::DoubleClick, {7, 8});
  EXPECT_EVENTS(TakeEventsButFocus(), Pointer(MouseMove, 7, 8), Pointer(LeftButtonDown, 7, 8, LeftButtonBit),
                Pointer(LeftButtonUp, 7, 8), Pointer(LeftClick, 7, 8),
                Pointer(LeftButtonDown, 7, 8, LeftButtonBit),
                Pointer(LeftDoubleClick, 7, 8, LeftButtonBit), Pointer(LeftButtonUp, 7, 8),
                Pointer(LeftClick, 7, 8));
}

TEST_F(ToolkitFixture, PointerRecordBelongsOnlyToThatCanvasEvent) {
  QWidget* canvas = Widget(Canvas);
  MouseAt(canvas, Mouse::Move, {33, 44});
  MouseAt(canvas, Mouse::Press, {33, 44});
  FindMenuAction(SaveItem)->trigger();
  WaitToolkitEvent();
  EXPECT_EQ(CanvasMouseX(Canvas), 33);
  EXPECT_EQ(CanvasMouseX(Button), 0) << "asked of another control";
  WaitToolkitEvent();
  EXPECT_EQ(CanvasButtons(Canvas), LeftButtonBit);
  WaitToolkitEvent();
  EXPECT_EQ(EventKind(), MenuEvent);
  EXPECT_EQ(CanvasMouseX(Canvas), 0);
  EXPECT_EQ(CanvasMouseY(Canvas), 0);
  EXPECT_EQ(CanvasButtons(Canvas), 0u);
  MouseAt(canvas, Mouse::Release, {33, 44});
  TakeToolkitEvents();
}

// ---- Focus

TEST_F(ToolkitFixture, TabWrapsThroughButtonAndFieldsAndTheCanvasTakesNoFocus) {
  Widget(Button)->setFocus();
  int forward[] = {Field, ImageField, Button, Field};
  for (int id : forward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Widget(id)) << id;
  }
  int backward[] = {Button, ImageField, Field};
  for (int id : backward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Widget(id)) << id;
  }
  // A drag on the canvas leaves the focus in the text field.
  MouseAt(Widget(Canvas), Mouse::Press, {10, 10});
  MouseAt(Widget(Canvas), Mouse::Release, {10, 10});
  EXPECT_EQ(QApplication::focusWidget(), Widget(Field));
  TakeToolkitEvents();
}

// ---- Drops

TEST_F(ToolkitFixture, OnlyTheImageFieldTakesFileListsAndAlwaysAsACopy) {
  TempFolder folder;
  std::string file = folder.File("t.bmp");
  WriteText(file, "x");
  struct Case {
    const char* What;
    int Target;  // -1: the window
    bool Files;
    Qt::DropActions Actions;
    Qt::KeyboardModifiers Keys;
    bool Taken;
  } cases[] = {
      {"files, copy", ImageField, true, Qt::CopyAction, Qt::NoModifier, true},
      {"files, copy or move, Shift", ImageField, true, Qt::CopyAction | Qt::MoveAction,
       Qt::ShiftModifier, true},
      {"files, Ctrl and Alt", ImageField, true, Qt::CopyAction | Qt::LinkAction,
       Qt::ControlModifier | Qt::AltModifier, true},
      {"files, move only", ImageField, true, Qt::MoveAction, Qt::NoModifier, false},
      {"files, link or move", ImageField, true, Qt::LinkAction | Qt::MoveAction, Qt::NoModifier,
       false},
      {"text", ImageField, false, Qt::CopyAction, Qt::NoModifier, false},
      {"files on the text field", Field, true, Qt::CopyAction, Qt::NoModifier, false},
      {"text on the text field", Field, false, Qt::CopyAction, Qt::NoModifier, false},
      {"files on the canvas", Canvas, true, Qt::CopyAction, Qt::NoModifier, false},
      {"files on the button", Button, true, Qt::CopyAction, Qt::NoModifier, false},
      {"files on the window", -1, true, Qt::CopyAction, Qt::NoModifier, false},
  };
  for (const Case& c : cases) {
    QWidget* target = c.Target < 0 ? Window() : Widget(c.Target);
    QMimeData* data = c.Files ? FileDragData({file}) : TextDragData("some text");
    DragOutcome outcome = DragOnto(target, data, c.Actions, c.Keys);
    EXPECT_EQ(outcome.Entered, c.Taken) << c.What;
    EXPECT_EQ(outcome.Dropped, c.Taken) << c.What;
    if (c.Taken) {
      EXPECT_EQ(outcome.Action, Qt::CopyAction) << c.What;
      EXPECT_EVENTS(TakeEventsButFocus(), Event(DropEvent, ImageField, 0, file));
    } else {
      EXPECT_EVENTS(TakeEventsButFocus());
    }
  }
  EXPECT_EQ(GetControlText(ImageField), "line.bmp") << "a drop alone changes no text";
  EXPECT_EQ(GetControlText(Field), "Glimmet");

  // Even a drag sent straight to the text field, past Qt's routing, is refused.
  QMimeData* text = TextDragData("dropped");
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, text, Qt::LeftButton, Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(Widget(Field), &enter);
  EXPECT_FALSE(enter.isAccepted());
  delete text;
}

TEST_F(ToolkitFixture, DroppedFilesListsEveryPathInOrderUntilTheNextWait) {
  std::vector<std::string> paths = {"/tmp/a folder/first file.bmp", "/tmp/second/",
                                    "/tmp/\xC3\xA9t\xC3\xA9.bmp"};
  EXPECT_TRUE(DragOnto(Widget(ImageField), FileDragData(paths), Qt::CopyAction).Dropped);
  FindMenuAction(SaveItem)->trigger();
  EXPECT_EQ(DroppedFiles(), "") << "no event yet";
  WaitToolkitEvent();
  EXPECT_EQ(EventKind(), DropEvent);
  EXPECT_EQ(EventSource(), ImageField);
  EXPECT_EQ(DroppedFiles(),
            "/tmp/a folder/first file.bmp\n/tmp/second/\n/tmp/\xC3\xA9t\xC3\xA9.bmp");
  EXPECT_EQ(DroppedFiles(), DroppedFiles()) << "read as often as the handler likes";
  WaitToolkitEvent();
  EXPECT_EQ(EventKind(), MenuEvent);
  EXPECT_EQ(DroppedFiles(), "");

  // A list with a web address in it, first or not, and web addresses alone are no file
  // list: its first path would not be the first item dropped.
  auto* mixed = new QMimeData;
  mixed->setUrls({QUrl("https://example.com/x.bmp"), QUrl::fromLocalFile("/tmp/y.bmp")});
  EXPECT_FALSE(DragOnto(Widget(ImageField), mixed, Qt::CopyAction).Entered);
  auto* web = new QMimeData;
  web->setUrls({QUrl("https://example.com/x.bmp")});
  EXPECT_FALSE(DragOnto(Widget(ImageField), web, Qt::CopyAction).Entered);
  EXPECT_TRUE(TakeEventsButFocus().empty());
}

// ---- The Escape key

TEST_F(ToolkitFixture, EscapeStateFollowsTheLastPressOrRelease) {
  if (QGuiApplication::platformName() != "offscreen") GTEST_SKIP() << "the X server's map decides";
  EXPECT_EQ(IsEscapeKeyDown(), 0);
  QTest::keyPress(Widget(Field), Qt::Key_Escape);
  EXPECT_EQ(IsEscapeKeyDown(), 1);
  QTest::keyPress(Widget(Field), Qt::Key_A);
  EXPECT_EQ(IsEscapeKeyDown(), 1) << "another key changes nothing";
  QTest::keyRelease(Widget(Field), Qt::Key_Escape);
  EXPECT_EQ(IsEscapeKeyDown(), 0);
  QTest::keyRelease(Widget(Field), Qt::Key_A);
  TakeToolkitEvents();
}

namespace {

enum class Modal { Message, Font, Save };
enum class Key { Press, Release, Repeat };  // Repeat: an auto-repeated press

void SendEscape(QWidget* to, Key key) {
  if (key == Key::Repeat) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(to, &repeat);
  } else if (key == Key::Press) {
    QTest::keyPress(to, Qt::Key_Escape);
  } else {
    QTest::keyRelease(to, Qt::Key_Escape);
  }
}

void RunModal(Modal modal) {
  switch (modal) {
    case Modal::Message: ShowMessage("image happens", "Can't load line.bmp"); break;
    case Modal::Font: RunFontDialog("DejaVu Sans", 12, FontDialogEffects); break;
    case Modal::Save: RunSaveDialog("Please choose file to save", "", "PNG (*.png)", 0); break;
  }
}

}  // namespace

// The Escape that closes a dialog, still down as it returns, is not the program's: it
// reads as up until the key is released. A press from before the dialog keeps its
// meaning, and so does the next press.
TEST_F(ToolkitFixture, EscapePressedInADialogReadsAsUpUntilReleased) {
  if (QGuiApplication::platformName() != "offscreen") GTEST_SKIP() << "the X server's map decides";
  struct Case {
    const char* What;
    Modal Run;
    bool HeldBefore;            // pressed in the main window before the dialog opened
    std::vector<Key> InDialog;  // sent to the dialog; one still open after them is closed
    int DownAfter;              // IsEscapeKeyDown once the dialog has returned
  } cases[] = {
      {"pressed to close the message box", Modal::Message, false, {Key::Press}, 0},
      {"pressed to close the font dialog", Modal::Font, false, {Key::Press}, 0},
      {"pressed to close the save dialog", Modal::Save, false, {Key::Press}, 0},
      {"tapped in the dialog, up before it returns", Modal::Font, false,
       {Key::Press, Key::Release}, 0},
      {"held from before, the dialog confirmed", Modal::Message, true, {}, 1},
      {"held from before, its repeat closes the dialog", Modal::Font, true, {Key::Repeat}, 1},
      {"held from before, pressed again in the dialog", Modal::Message, true,
       {Key::Release, Key::Press}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.HeldBefore) SendEscape(Widget(Field), Key::Press);
    OnNextModal([&c](QWidget* modal) {
      for (Key key : c.InDialog) SendEscape(modal, key);
      if (modal->isVisible()) qobject_cast<QDialog*>(modal)->accept();
    });
    RunModal(c.Run);
    EXPECT_EQ(IsEscapeKeyDown(), c.DownAfter);
    bool held = c.HeldBefore;
    for (Key key : c.InDialog) held = key != Key::Release;
    if (held) {
      // The held key's auto-repeat in the main window changes nothing.
      SendEscape(Widget(Field), Key::Repeat);
      QKeyEvent repeatedRelease(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, QString(),
                                true);
      QApplication::sendEvent(Widget(Field), &repeatedRelease);
      EXPECT_EQ(IsEscapeKeyDown(), c.DownAfter) << "after auto-repeat";
    }
    SendEscape(Widget(Field), Key::Release);
    EXPECT_EQ(IsEscapeKeyDown(), 0);
    SendEscape(Widget(Field), Key::Press);
    EXPECT_EQ(IsEscapeKeyDown(), 1) << "the next press";
    SendEscape(Widget(Field), Key::Release);
    TakeToolkitEvents();
  }
}

// On an X server the key's state is the server's, whichever program has the keyboard.
TEST_F(ToolkitFixture, EscapeStateIsTheXServersKeyboardMap) {
  if (QGuiApplication::platformName() != "xcb" || std::system("xdotool version >/dev/null 2>&1"))
    GTEST_SKIP() << "needs an X server and xdotool";
  EXPECT_EQ(IsEscapeKeyDown(), 0);
  ASSERT_EQ(std::system("xdotool keydown Escape"), 0);
  EXPECT_EQ(IsEscapeKeyDown(), 1);
  ASSERT_EQ(std::system("xdotool keyup Escape"), 0);
  EXPECT_EQ(IsEscapeKeyDown(), 0);
  TakeToolkitEvents();
}

// ---- Dialogs

TEST_F(ToolkitFixture, MessageBoxShowsTitleAndPlainTextWithOneOk) {
  QString title, text;
  Qt::TextFormat format = Qt::AutoText;
  Qt::WindowModality modality = Qt::NonModal;
  int buttons = 0;
  OnNextModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    format = box->textFormat();
    modality = box->windowModality();
    buttons = box->buttons().size();
    box->button(QMessageBox::Ok)->click();
  });
  ShowMessage("image happens", "Can't load <b>a&b</b>.bmp");
  EXPECT_EQ(title, "image happens");
  EXPECT_EQ(text, "Can't load <b>a&b</b>.bmp");
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(modality, Qt::ApplicationModal);
  EXPECT_EQ(buttons, 1);
}

// A window manager draws the title in its own bar, beside the frame's buttons: the box
// leaves room for the title, in the title-bar or the application font made bold (as
// many frames draw it), and for at least four buttons a line of that font wide.
TEST_F(ToolkitFixture, MessageBoxIsWideEnoughForItsTitleAndTheFramesButtons) {
  for (const char* title : {"font happens", "image happens", "save happens"}) {
    int width = 0;
    OnNextModal([&](QWidget* modal) {
      width = modal->width();
      qobject_cast<QDialog*>(modal)->accept();
    });
    ShowMessage(title, "Can't load Arial");
    int needed = 0;
    for (QFont font : {QApplication::font("QMdiSubWindowTitleBar"), QApplication::font()}) {
      font.setBold(true);
      QFontMetrics metrics(font);
      needed = std::max(needed, metrics.horizontalAdvance(title) + 4 * metrics.height());
    }
    EXPECT_GE(width, needed) << title;
  }
}

namespace {
// The font dialog's size box: the one field of it that can be typed into.
QLineEdit* SizeBox(QFontDialog* dialog) {
  for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
    if (!edit->isReadOnly()) return edit;
  return nullptr;
}
}  // namespace

TEST_F(ToolkitFixture, FontDialogConfirmedGivesFaceAndWholePoints) {
  QString openedFace;
  int openedSize = 0;
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFontDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    openedFace = dialog->currentFont().family();
    openedSize = dialog->currentFont().pointSize();
    dialog->setCurrentFont(QFont("DejaVu Serif"));
    QLineEdit* size = SizeBox(dialog);
    ASSERT_NE(size, nullptr);
    size->selectAll();
    QTest::keyClicks(size, "10.5");
    QTest::keyClick(size, Qt::Key_Return);
  });
  ASSERT_TRUE(RunFontDialog("DejaVu Sans", 36, FontDialogEffects));
  EXPECT_EQ(openedFace, "DejaVu Sans");
  EXPECT_EQ(openedSize, 36);
  EXPECT_EQ(FontDialogFace(), "DejaVu Serif");
  EXPECT_EQ(FontDialogSize(), 10);

  // Cancelled: 0, and the last confirmed choice stays.
  OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  EXPECT_EQ(RunFontDialog("DejaVu Sans", 12, FontDialogEffects), 0);
  EXPECT_EQ(FontDialogFace(), "DejaVu Serif");
  EXPECT_EQ(FontDialogSize(), 10);
}

namespace {

// The family fontconfig answers a face name with, asked directly.
std::string FontconfigFamily(const char* face) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = reinterpret_cast<const char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

// Whether the font files fontconfig lists in the family under that style (their first
// style name, as a font list shows it) are upright, of regular weight and normal width,
// and there is one.
bool IsUprightRegular(const std::string& family, const std::string& style) {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family.c_str(), nullptr);
  FcObjectSet* objects = FcObjectSetBuild(FC_STYLE, FC_SLANT, FC_WEIGHT, FC_WIDTH, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  int found = 0;
  bool upright = true;
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_STYLE, 0, &name) != FcResultMatch ||
        style != reinterpret_cast<const char*>(name))
      continue;
    int slant = -1, weight = -1, width = -1;
    FcPatternGetInteger(fonts->fonts[i], FC_SLANT, 0, &slant);
    FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(fonts->fonts[i], FC_WIDTH, 0, &width);
    ++found;
    upright = upright && slant == FC_SLANT_ROMAN && weight == FC_WEIGHT_REGULAR &&
              width == FC_WIDTH_NORMAL;
  }
  upright = upright && found > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return upright;
}

}  // namespace

// The dialog opens on the family the face resolves to, in the upright regular style the
// picture is drawn in: not on "Sans Serif", and not on the first style DejaVu Sans lists.
TEST_F(ToolkitFixture, FontDialogOpensOnTheResolvedFamilyUprightAndRegular) {
  for (const char* face : {"Arial", "DejaVu Sans", "Times New Roman"}) {
    std::string family, style;
    OnNextModal([&](QWidget* modal) {
      QList<QListView*> lists = modal->findChildren<QListView*>();
      ASSERT_GE(lists.size(), 2);
      family = lists[0]->currentIndex().data().toString().toStdString();
      style = lists[1]->currentIndex().data().toString().toStdString();
      qobject_cast<QDialog*>(modal)->reject();
    });
    RunFontDialog(face, 36, FontDialogEffects);
    EXPECT_EQ(family, FontconfigFamily(face)) << face;
    EXPECT_TRUE(IsUprightRegular(family, style)) << face << ": " << family << " " << style;
  }
}

TEST_F(ToolkitFixture, FontDialogOpensWithNoSizeForZero) {
  QString sizeText = "unset";
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFontDialog*>(modal);
    sizeText = SizeBox(dialog)->text();
    dialog->accept();
  });
  EXPECT_EQ(RunFontDialog("DejaVu Sans", 0, FontDialogEffects), 1);
  EXPECT_EQ(sizeText, "");
  EXPECT_EQ(FontDialogFace(), "DejaVu Sans");
  EXPECT_EQ(FontDialogSize(), 0) << "confirmed with no size chosen";
}

TEST_F(ToolkitFixture, SaveDialogNeverAsksAndAddsNothing) {
  TempFolder folder;
  std::string existing = folder.File("picture.jpg");
  WriteText(existing, "old");
  QString before = QDir::currentPath();
  QString title, nameShown = "unset";
  QStringList filters;
  bool confirms = true;
  QString suffix = "unset";
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    filters = dialog->nameFilters();
    confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    suffix = dialog->defaultSuffix();
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    nameShown = name->text();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    name->setText(QString::fromStdString(existing));
    // An existing file: a question would keep the dialog open.
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(RunSaveDialog("Please choose file to save", "", "PNG (*.png)", 0), existing);
  EXPECT_EQ(title, "Please choose file to save");
  EXPECT_EQ(filters, QStringList{"PNG (*.png)"});
  EXPECT_FALSE(confirms);
  EXPECT_EQ(suffix, "");
  EXPECT_EQ(nameShown, "");
  EXPECT_EQ(QDir::currentPath(), before);

  OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  EXPECT_EQ(RunSaveDialog("Please choose file to save", "", "PNG (*.png)", 0), "");
}

// ---- Start and end

TEST(ToolkitLife, ClosedToolkitAnswersNothingAndStartsAgain) {
  ASSERT_TRUE(InitToolkit());
  ASSERT_TRUE(OpenMainWindow("Glimmet", Width, Rows));
  CreateTextField(Field, 0, 220, 640, 20, "Glimmet", 1);
  CreateCanvas(Canvas, 0, 0, 640, 200);
  CloseToolkit();
  EXPECT_EQ(GetControlText(Field), "");
  EXPECT_EQ(CanvasImagePixels(Canvas), nullptr);
  EXPECT_EQ(CreateMenuBar(), 0);
  WaitToolkitEvent();  // returns at once
  EXPECT_EQ(EventKind(), NoEvent);
  EXPECT_EQ(IsEscapeKeyDown(), 0);
  EXPECT_EQ(ToolkitScreenDpi(), 96);

  ASSERT_TRUE(InitToolkit());
  EXPECT_EQ(ToolkitScreenDpi(), 96) << "the offscreen screen is a standard one";
  EXPECT_EQ(CreateMenuBar(), 0) << "no window yet";
  ASSERT_TRUE(OpenMainWindow("Glimmet", Width, Rows));
  CreateTextField(Field, 0, 220, 640, 20, "again", 1);
  EXPECT_EQ(GetControlText(Field), "again");
}

// With no platform chosen and no X server to reach, no window opens and nothing ends
// the process.
TEST(ToolkitLife, WithoutAnXServerNoWindowOpens) {
  CloseToolkit();
  QByteArray platform = qgetenv("QT_QPA_PLATFORM"), display = qgetenv("DISPLAY");
  qunsetenv("QT_QPA_PLATFORM");
  for (const char* name : {"", ":4711"}) {
    qputenv("DISPLAY", name);
    EXPECT_EQ(InitToolkit(), 0) << name;
    EXPECT_EQ(OpenMainWindow("Glimmet", Width, Rows), 0) << name;
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"));
  }
  qputenv("QT_QPA_PLATFORM", platform);
  if (display.isNull()) qunsetenv("DISPLAY");
  else qputenv("DISPLAY", display);
  EXPECT_EQ(InitToolkit(), 1);
}

TEST(ToolkitLife, QtsMessagesAreNotPrinted) {
  ASSERT_TRUE(InitToolkit());
  std::fflush(stderr);
  int saved = dup(2);
  TempFolder folder;
  std::string log = folder.File("stderr.txt");
  FILE* sink = std::fopen(log.c_str(), "w");
  dup2(fileno(sink), 2);
  qWarning("a warning");
  qDebug("a debug line");
  QFont().setPointSize(-3);  // Qt complains about this itself
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(sink);
  EXPECT_TRUE(ReadBytes(log).empty());
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
