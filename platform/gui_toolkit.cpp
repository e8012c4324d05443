// The GUI toolkit on Qt 6: Glimmet's one window, its controls and menu, the dialogs, file
// drops and the event queue. This is the only file of the program that includes Qt.
//
// Facts of the realisation, written once:
// - Every Qt signal or event handler here only appends a record to EventQueue; the
//   application takes them out one per WaitToolkitEvent, oldest first.
// - Controls are addressed by the application's numbers. Each widget is named
//   "control<N>" and each menu action "menu<N>", so that tests can find them.
// - The canvas keeps CanvasImage: 640 x 200 pixels, 3 bytes each (blue, green, red),
//   rows bottom-up, 1920 bytes a row, white at creation. Painting flips it into a
//   top-down frame and lets Qt convert that to the screen's format.
// - The window's controls sit in a control area directly under the menu bar; the client
//   area is the bar's real height plus the control rows (20 rows for a missing bar).
// - The Escape key is read from the X server's keyboard map; without an X server (the
//   offscreen platform) from the last Escape press or release the application saw. A
//   press that began while one of the toolkit's dialogs or message boxes was open (most
//   often the press that closed it) reads as up until the key has been seen up: the
//   dialogs note the key's state as they open and close, and every Escape event and every
//   query notes it too. A press held from before the dialog opened keeps its meaning.
#include "platform/gui_toolkit.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDoubleValidator>
#include <QDropEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <vector>

namespace {

constexpr int CanvasImageWidth = 640;
constexpr int CanvasImageHeight = 200;
constexpr int CanvasImagePitch = 3 * CanvasImageWidth;
constexpr uint8_t CanvasWhite = 255;
constexpr int MissingBarRows = 20;      // the layout's bar height when no bar exists
constexpr size_t FontFaceBytes = 31;    // the font description's face field, less its zero
constexpr int MaxFontDialogPoints = 512;  // the largest size Qt's own size box takes
constexpr int StandardDpi = 96;           // when Qt knows no screen
constexpr int TitleBarButtons = 4;  // a frame's window menu, minimise, maximise and close

// One queued event with everything the application may ask of it.
struct ToolkitEventRecord {
  int32_t Kind = NoEvent;
  int32_t Source = 0;
  int32_t Type = NoEventType;
  int32_t MouseX = 0, MouseY = 0;
  uint32_t Buttons = 0, Modifiers = 0;
  std::string Files;  // a DropEvent's private copy of the dropped paths, LF separated
};

class MainWindowWidget;
class CanvasWidget;
class FieldWidget;
class EscapeWatcher;
bool NoteEscapeState();

// The toolkit's whole state; reset by CloseToolkit.
struct ToolkitRecord {
  QApplication* App = nullptr;
  EscapeWatcher* Watcher = nullptr;
  MainWindowWidget* Window = nullptr;
  QWidget* ControlArea = nullptr;
  QMenuBar* Bar = nullptr;
  QMenu* LastMenu = nullptr;
  int32_t ClientWidth = 0;
  int32_t ControlRows = 0;
  bool FrameCentred = false;  // re-centred once the window manager's frame was known
  std::map<int32_t, QWidget*> Controls;
  std::deque<ToolkitEventRecord> Queue;
  ToolkitEventRecord Current;
  int EscapeSeenDown = 0;
  bool DialogOpen = false;          // one of the toolkit's dialogs is running
  bool EscapeUpInDialog = false;    // the key was seen up since that dialog opened
  bool EscapeHeldFromDialog = false;  // the press now down began in a dialog
  std::string ChosenFace;
  int32_t ChosenTenths = 0;
};

ToolkitRecord Toolkit;

// The application object wants argc and argv that outlive it.
int AppArgc = 1;
char AppName[] = "glimmet";
char* AppArgv[] = {AppName, nullptr};

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Appends an event; a queue that cannot grow loses the event rather than the program.
void QueueEvent(const ToolkitEventRecord& event) {
  try {
    Toolkit.Queue.push_back(event);
  } catch (const std::bad_alloc&) {
  }
}

void QueueControlEvent(int32_t id, int32_t type) {
  ToolkitEventRecord event;
  event.Kind = ControlEvent;
  event.Source = id;
  event.Type = type;
  QueueEvent(event);
}

// Qt's diagnostics are dropped: the program writes nothing to its output streams.
void DropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The primary screen's rectangle, or a standard one when Qt knows no screen.
QRect PrimaryScreenRect() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// Places the window so that its outer frame is centred on the primary screen; a frame
// larger than the screen stands at the screen's top-left corner.
void CentreWindow(QWidget* window) {
  QRect screen = PrimaryScreenRect();
  QSize frame = window->frameGeometry().size();
  int left = (screen.width() - std::min(frame.width(), screen.width())) / 2;
  int top = (screen.height() - std::min(frame.height(), screen.height())) / 2;
  window->move(screen.x() + left, screen.y() + top);
}

// The main window: a close request is refused and queued, and the window is centred
// again once the window manager has told its frame.
class MainWindowWidget : public QWidget {
 public:
  MainWindowWidget()
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                             Qt::WindowCloseButtonHint) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    ToolkitEventRecord close;
    close.Kind = CloseEvent;
    QueueEvent(close);
  }
  bool event(QEvent* event) override {
    bool handled = QWidget::event(event);
    QEvent::Type type = event->type();
    if (!Toolkit.FrameCentred && windowHandle() &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
      if (!windowHandle()->frameMargins().isNull()) {
        Toolkit.FrameCentred = true;
        CentreWindow(this);
      }
    }
    return handled;
  }
};

// The pointer record of a canvas event: canvas pixels, buttons held, modifier keys.
ToolkitEventRecord PointerRecord(int32_t id, int32_t type, const QSinglePointEvent* event) {
  ToolkitEventRecord record;
  record.Kind = ControlEvent;
  record.Source = id;
  record.Type = type;
  QPointF at = event->position();
  record.MouseX = static_cast<int32_t>(std::floor(at.x()));
  record.MouseY = static_cast<int32_t>(std::floor(at.y()));
  Qt::MouseButtons buttons = event->buttons();
  if (buttons & Qt::LeftButton) record.Buttons |= LeftButtonBit;
  if (buttons & Qt::RightButton) record.Buttons |= RightButtonBit;
  if (buttons & Qt::MiddleButton) record.Buttons |= MiddleButtonBit;
  Qt::KeyboardModifiers keys = event->modifiers();
  if (keys & Qt::ShiftModifier) record.Modifiers |= ShiftKeyBit;
  if (keys & Qt::AltModifier) record.Modifiers |= AltKeyBit;
  if (keys & Qt::ControlModifier) record.Modifiers |= CtrlKeyBit;
  return record;
}

// The canvas: shows CanvasImage and turns pointer input into the canvas events. Qt's
// implicit grab while a button is held is the pointer capture.
class CanvasWidget : public QWidget {
 public:
  int32_t Id;
  std::vector<uint8_t> Pixels;  // CanvasImage, bottom-up
  QImage Frame;                 // the same picture top-down, for painting
  bool Tracking = false;
  bool Captured = false;

  CanvasWidget(int32_t id, QWidget* parent)
      : QWidget(parent),
        Id(id),
        Pixels(size_t(CanvasImagePitch) * CanvasImageHeight, CanvasWhite),
        Frame(CanvasImageWidth, CanvasImageHeight, QImage::Format_BGR888) {
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    for (int y = 0; y < CanvasImageHeight; ++y)
      std::memcpy(Frame.scanLine(y),
                  Pixels.data() + size_t(CanvasImageHeight - 1 - y) * CanvasImagePitch,
                  CanvasImagePitch);
    QPainter painter(this);
    painter.drawImage(0, 0, Frame);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!Tracking) {
      Tracking = true;
      QueueEvent(PointerRecord(Id, MouseEnter, event));
      return;
    }
    QueueEvent(PointerRecord(Id, MouseMove, event));
  }
  void leaveEvent(QEvent*) override {
    if (!Tracking) return;
    Tracking = false;
    ToolkitEventRecord leave;
    leave.Kind = ControlEvent;
    leave.Source = Id;
    leave.Type = MouseLeave;
    QueueEvent(leave);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->buttons() == event->button()) Captured = true;
    QueueEvent(PointerRecord(Id, event->button() == Qt::LeftButton ? LeftButtonDown : OtherButton,
                             event));
  }
  // Qt delivers a double click's second press as this event alone: it is a press, and
  // for the left button a double click after it.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    mousePressEvent(event);
    if (event->button() == Qt::LeftButton) QueueEvent(PointerRecord(Id, LeftDoubleClick, event));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    bool heldCapture = Captured;
    if (event->buttons() == Qt::NoButton) Captured = false;
    if (event->button() != Qt::LeftButton) {
      QueueEvent(PointerRecord(Id, OtherButton, event));
      return;
    }
    QueueEvent(PointerRecord(Id, LeftButtonUp, event));
    if (heldCapture && rect().contains(event->position().toPoint()))
      QueueEvent(PointerRecord(Id, LeftClick, event));
  }
  void wheelEvent(QWheelEvent* event) override {
    QueueEvent(PointerRecord(Id, OtherButton, event));
  }
};

// The drag's data as a file list: the local paths it names, in its order. A list that
// names anything but local files is no file list, so its first path is never skipped.
std::vector<QString> LocalFilePaths(const QMimeData* data) {
  std::vector<QString> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    paths.push_back(url.toLocalFile());
  }
  return paths;
}

// A single-line text field; with file drops enabled it takes only lists of local files
// offered for copying, always as a copy.
class FieldWidget : public QLineEdit {
 public:
  int32_t Id;
  bool FileDrops = false;
  bool DragAccepted = false;  // the verdict of the drag's entry, kept until it ends

  FieldWidget(int32_t id, QWidget* parent) : QLineEdit(parent), Id(id) {
    setAcceptDrops(false);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    DragAccepted = FileDrops && (event->possibleActions() & Qt::CopyAction) &&
                   !LocalFilePaths(event->mimeData()).empty();
    AnswerDrag(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override { AnswerDrag(event); }
  void dragLeaveEvent(QDragLeaveEvent*) override { DragAccepted = false; }
  void dropEvent(QDropEvent* event) override {
    bool accepted = DragAccepted;
    DragAccepted = false;
    event->ignore();
    if (!accepted) return;
    ToolkitEventRecord drop;
    drop.Kind = DropEvent;
    drop.Source = Id;
    try {
      for (const QString& path : LocalFilePaths(event->mimeData())) {
        if (!drop.Files.empty()) drop.Files += '\n';
        drop.Files += ToUtf8(path);
      }
      Toolkit.Queue.push_back(drop);
    } catch (const std::bad_alloc&) {
      return;  // nothing copied: the source is told nothing was dropped
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    QueueControlEvent(Id, FocusChange);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    QueueControlEvent(Id, FocusChange);
  }

 private:
  void AnswerDrag(QDragMoveEvent* event) {
    if (!DragAccepted) {
      event->ignore();
      return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
};

// Remembers the last Escape press or release, for platforms without an X server, and
// notes the key's state at every Escape event the application sees.
class EscapeWatcher : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape) {
        if (!(type == QEvent::KeyRelease && key->isAutoRepeat()))
          Toolkit.EscapeSeenDown = type == QEvent::KeyPress;
        NoteEscapeState();
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

QWidget* FindControl(int32_t id) {
  auto found = Toolkit.Controls.find(id);
  return found == Toolkit.Controls.end() ? nullptr : found->second;
}

CanvasWidget* FindCanvas(int32_t id) { return dynamic_cast<CanvasWidget*>(FindControl(id)); }

// Puts a new control under its number, replacing one made before under it.
void KeepControl(int32_t id, QWidget* widget, int32_t x, int32_t y, int32_t width,
                 int32_t height) {
  delete FindControl(id);
  widget->setObjectName(QString("control%1").arg(id));
  widget->setGeometry(x, y, width, height);
  widget->show();
  Toolkit.Controls[id] = widget;
}

// The menu bar's rows, 20 when there is none.
int BarRows() { return Toolkit.Bar ? Toolkit.Bar->sizeHint().height() : MissingBarRows; }

// Sizes the window for the bar and the control rows, puts the controls under the bar and
// centres the window again.
void LayOutWindow() {
  int bar = BarRows();
  if (Toolkit.Bar) Toolkit.Bar->setGeometry(0, 0, Toolkit.ClientWidth, bar);
  Toolkit.ControlArea->setGeometry(0, Toolkit.Bar ? bar : 0, Toolkit.ClientWidth,
                                   Toolkit.ControlRows);
  Toolkit.Window->setFixedSize(Toolkit.ClientWidth, bar + Toolkit.ControlRows);
  CentreWindow(Toolkit.Window);
}

// The window that dialogs belong to: the program's active window, if it has one.
QWidget* DialogOwner() { return QApplication::activeWindow(); }

// The face name as the font description holds it: at most 31 bytes, not cutting a
// character in two.
QString DescriptionFace(const std::string& face) {
  size_t length = std::min(face.size(), FontFaceBytes);
  if (length < face.size())
    while (length > 0 && (static_cast<unsigned char>(face[length]) & 0xC0) == 0x80) --length;
  return FromUtf8(face.substr(0, length));
}

// What the font dialog opens on: the family the face resolves to, in the upright style
// of normal weight in which the picture is drawn. Left to itself, the dialog picks the
// first style it lists when none is named "Normal" (DejaVu Sans lists Oblique first).
QFont ShownFont(const QFont& start) {
  QFont upright = start;
  upright.setWeight(QFont::Normal);
  upright.setStyle(QFont::StyleNormal);
  QFontInfo resolved(upright);
  upright.setFamily(resolved.family());
  upright.setStyleName(resolved.styleName());
  return upright;
}

// The face name a family of the font dialog stands for. Qt lists a family that several
// foundries make once for each, as "Family [Foundry]"; fontconfig knows no such name and
// gives its default face for it, so the family alone is kept, which fontconfig resolves
// to that family. Only a name Qt lists is taken apart: any other is a face of its own.
QString FamilyOfListedName(const QString& name) {
  const qsizetype open = name.lastIndexOf(QStringLiteral(" ["));
  if (open <= 0 || !name.endsWith(u']') || !QFontDatabase::families().contains(name))
    return name;
  return name.left(open);
}

// The font dialog's size box: the one field of it that can be typed into.
QLineEdit* FontSizeBox(QFontDialog& dialog) {
  for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
    if (!edit->isReadOnly()) return edit;
  return nullptr;
}

// Qt's dialog keeps whole points only; its size box is opened to tenths, so that a size
// such as 10.5 can be chosen, and it is that box's text the result is read from.
void AllowTenthsInSizeBox(QLineEdit* box) {
  auto* validator = new QDoubleValidator(1, MaxFontDialogPoints, 1, box);
  validator->setNotation(QDoubleValidator::StandardNotation);
  validator->setLocale(QLocale::c());
  box->setValidator(validator);
}

// Opens the dialog with no size chosen: the size box empty, no size selected.
void ClearDialogSize(QFontDialog& dialog, QLineEdit* box) {
  if (box) box->clear();
  QList<QListView*> lists = dialog.findChildren<QListView*>();
  if (lists.size() >= 3) lists[2]->setCurrentIndex(QModelIndex());
}

// The confirmed size in tenths of a point: the size box's text (0 when it holds no
// size), or the chosen font's size when the dialog has no such box.
int32_t ChosenTenths(QFontDialog& dialog, QLineEdit* box) {
  double points = 0;
  if (box) {
    bool ok = false;
    points = QLocale::c().toDouble(box->text(), &ok);
    if (!ok || points < 0) points = 0;
  } else {
    QFont chosen = dialog.selectedFont();
    points = chosen.pointSizeF() > 0 ? chosen.pointSizeF() : QFontInfo(chosen).pointSizeF();
  }
  return static_cast<int32_t>(std::lround(std::min(points, double(MaxFontDialogPoints)) * 10));
}

// Widens a message box so that a window manager's title bar shows its title whole: the
// title in the bold title-bar font, and beside it the frame's buttons, each about two
// lines of that font square. Sized by its text alone, a short message gets a box too
// narrow for a title such as "image happens".
void LeaveRoomForTitle(QMessageBox& box) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  QFontMetrics metrics(font);
  int width = metrics.horizontalAdvance(box.windowTitle()) +
              TitleBarButtons * 2 * metrics.height();
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0,
                  1, grid->columnCount());
}

// The file-type list of the save dialog: display texts and patterns in turn, separated
// by "|". A pair without a pattern is its display text alone.
QStringList NameFilters(const std::string& pattern) {
  QStringList parts = FromUtf8(pattern).split('|');
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    QString display = parts[i];
    QString patterns = i + 1 < parts.size() ? parts[i + 1] : QString();
    if (display.isEmpty() && patterns.isEmpty()) continue;
    filters << (patterns.isEmpty() ? display
                                   : display + " (" + QString(patterns).replace(';', ' ') + ")");
  }
  return filters;
}

// Below, where the X headers may spoil nothing.
bool IsXKeyDown(void* display);
bool CanReachXServer();

// The Escape key as the system has it now, whatever began the press.
bool EscapeKeyState() {
  if (!Toolkit.App) return false;
  if (auto* x11 = Toolkit.App->nativeInterface<QNativeInterface::QX11Application>())
    if (x11->display()) return IsXKeyDown(x11->display());
  return Toolkit.EscapeSeenDown != 0;
}

// Reads the key's state. A key seen up ends a press held from a dialog, and tells an open
// dialog that any press down as it closes began while it was open.
bool NoteEscapeState() {
  bool down = EscapeKeyState();
  if (!down) {
    Toolkit.EscapeHeldFromDialog = false;
    if (Toolkit.DialogOpen) Toolkit.EscapeUpInDialog = true;
  }
  return down;
}

// Runs a dialog or message box to its end. An Escape down as it returns that the key
// was seen up since it opened was pressed in it, and is not the program's to act on.
int RunModalDialog(QDialog& dialog) {
  Toolkit.DialogOpen = true;
  Toolkit.EscapeUpInDialog = false;
  NoteEscapeState();
  int result = dialog.exec();
  if (NoteEscapeState() && Toolkit.EscapeUpInDialog) Toolkit.EscapeHeldFromDialog = true;
  Toolkit.DialogOpen = false;
  return result;
}

}  // namespace

// The interface's functions; what each is for is said in gui_toolkit.h.

// The program's resources live in this static library: they are registered by hand.
static void RegisterToolkitResources() { Q_INIT_RESOURCE(glimmet); }

int InitToolkit() {
  if (Toolkit.App) return 1;
  RegisterToolkitResources();
  // Unless a platform is chosen, Qt's xcb platform, also on a Wayland session: native
  // Wayland lets a program neither place its window nor read the keyboard. With no X
  // server to reach, Qt would end the process; the window simply cannot be opened.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    if (!CanReachXServer()) return 0;
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  qInstallMessageHandler(DropQtMessage);
  Toolkit.App = new QApplication(AppArgc, AppArgv);
  Toolkit.App->setQuitOnLastWindowClosed(false);
  Toolkit.Watcher = new EscapeWatcher;
  Toolkit.App->installEventFilter(Toolkit.Watcher);
  return 1;
}

void CloseToolkit() {
  if (!Toolkit.App) return;
  delete Toolkit.Window;
  delete Toolkit.Watcher;
  delete Toolkit.App;
  Toolkit = ToolkitRecord{};
}

int ToolkitScreenDpi() {
  QScreen* screen = Toolkit.App ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? qRound(screen->logicalDotsPerInchY()) : StandardDpi;
}

int OpenMainWindow(const std::string& title, int32_t width, int32_t controlRows) {
  if (!Toolkit.App || width <= 0 || controlRows <= 0) return 0;
  delete Toolkit.Window;
  Toolkit.Controls.clear();
  Toolkit.Bar = nullptr;
  Toolkit.LastMenu = nullptr;
  Toolkit.FrameCentred = false;
  Toolkit.Window = new MainWindowWidget;
  Toolkit.Window->setWindowTitle(FromUtf8(title));
  // The desktop's icon where Glimmet is installed, else the one built into the program.
  Toolkit.Window->setWindowIcon(QIcon::fromTheme("glimmet", QIcon(":/glimmet/glimmet.png")));
  Toolkit.Window->setAttribute(Qt::WA_AlwaysShowToolTips);
  Toolkit.ControlArea = new QWidget(Toolkit.Window);
  Toolkit.ClientWidth = width;
  Toolkit.ControlRows = controlRows;
  LayOutWindow();
  Toolkit.Window->show();
  Toolkit.Window->raise();
  Toolkit.Window->activateWindow();
  return 1;
}

void CreateCanvas(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!Toolkit.Window) return;
  CanvasWidget* canvas;
  try {
    canvas = new CanvasWidget(id, Toolkit.ControlArea);
  } catch (const std::bad_alloc&) {
    return;
  }
  KeepControl(id, canvas, x, y, width, height);
}

void CreatePushButton(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                      const std::string& text) {
  if (!Toolkit.Window) return;
  auto* button = new QPushButton(FromUtf8(text), Toolkit.ControlArea);
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, [id] { QueueControlEvent(id, Clicked); });
  KeepControl(id, button, x, y, width, height);
}

void CreateTextField(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                     const std::string& text, int bordered) {
  if (!Toolkit.Window) return;
  auto* field = new FieldWidget(id, Toolkit.ControlArea);
  field->setText(FromUtf8(text));
  field->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  field->setFrame(bordered != 0);
  QObject::connect(field, &QLineEdit::textEdited, [id] { QueueControlEvent(id, Change); });
  KeepControl(id, field, x, y, width, height);
}

void SetControlText(int32_t id, const std::string& text) {
  QWidget* widget = FindControl(id);
  if (auto* field = qobject_cast<QLineEdit*>(widget)) field->setText(FromUtf8(text));
  else if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(FromUtf8(text));
}

std::string GetControlText(int32_t id) {
  QWidget* widget = FindControl(id);
  if (auto* field = qobject_cast<QLineEdit*>(widget)) return ToUtf8(field->text());
  if (auto* button = qobject_cast<QPushButton*>(widget)) return ToUtf8(button->text());
  return {};
}

void AddTooltip(int32_t id, const std::string& text) {
  QWidget* widget = FindControl(id);
  if (!widget) return;
  QString tip = FromUtf8(text);
  // A text that Qt would take for markup is shown as it stands.
  if (Qt::mightBeRichText(tip)) tip = Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal);
  widget->setToolTip(tip);
  widget->setAttribute(Qt::WA_AlwaysShowToolTips);
}

void NameControl(int32_t id, const std::string& name) {
  if (QWidget* widget = FindControl(id)) widget->setAccessibleName(FromUtf8(name));
}

int CreateMenuBar() {
  if (!Toolkit.Window) return 0;
  if (Toolkit.Bar) return 1;
  Toolkit.Bar = new QMenuBar(Toolkit.Window);
  Toolkit.Bar->setNativeMenuBar(false);
  Toolkit.Bar->show();
  LayOutWindow();
  return 1;
}

void AddMenu(const std::string& title) {
  if (!Toolkit.Bar) return;
  Toolkit.LastMenu = Toolkit.Bar->addMenu(FromUtf8(title));
  LayOutWindow();
}

void AddMenuItem(int32_t id, const std::string& text) {
  if (!Toolkit.LastMenu) return;
  QAction* action = Toolkit.LastMenu->addAction(FromUtf8(text));
  action->setObjectName(QString("menu%1").arg(id));
  QObject::connect(action, &QAction::triggered, [id] {
    ToolkitEventRecord menu;
    menu.Kind = MenuEvent;
    menu.Source = id;
    QueueEvent(menu);
  });
}

void EnableFileDrops(int32_t id) {
  auto* field = dynamic_cast<FieldWidget*>(FindControl(id));
  if (!field) return;
  field->FileDrops = true;
  field->setAcceptDrops(true);
}

void WaitToolkitEvent() {
  Toolkit.Current = ToolkitEventRecord{};
  if (!Toolkit.App) return;
  if (Toolkit.Queue.empty()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return;
  }
  Toolkit.Current = std::move(Toolkit.Queue.front());
  Toolkit.Queue.pop_front();
  // The user sees the new text before the program acts on it.
  if (Toolkit.Current.Kind == ControlEvent && Toolkit.Current.Type == Change)
    if (QWidget* field = FindControl(Toolkit.Current.Source)) field->repaint();
}

int32_t EventKind() { return Toolkit.Current.Kind; }
int32_t EventSource() { return Toolkit.Current.Source; }
int32_t EventType() { return Toolkit.Current.Type; }

namespace {
// Whether the current event is a pointer event of that canvas.
bool IsCanvasEvent(int32_t canvas) {
  return Toolkit.Current.Kind == ControlEvent && Toolkit.Current.Source == canvas &&
         FindCanvas(canvas);
}
}  // namespace

int32_t CanvasMouseX(int32_t canvas) { return IsCanvasEvent(canvas) ? Toolkit.Current.MouseX : 0; }
int32_t CanvasMouseY(int32_t canvas) { return IsCanvasEvent(canvas) ? Toolkit.Current.MouseY : 0; }
uint32_t CanvasButtons(int32_t canvas) {
  return IsCanvasEvent(canvas) ? Toolkit.Current.Buttons : 0;
}
uint32_t CanvasModifiers(int32_t canvas) {
  return IsCanvasEvent(canvas) ? Toolkit.Current.Modifiers : 0;
}

std::string DroppedFiles() {
  return Toolkit.Current.Kind == DropEvent ? Toolkit.Current.Files : std::string();
}

int ToolkitEventQueued() { return Toolkit.Queue.empty() ? 0 : 1; }

int IsEscapeKeyDown() {
  bool down = NoteEscapeState();
  return down && !Toolkit.EscapeHeldFromDialog ? 1 : 0;
}

uint8_t* CanvasImagePixels(int32_t canvas) {
  CanvasWidget* widget = FindCanvas(canvas);
  return widget ? widget->Pixels.data() : nullptr;
}

void RepaintCanvas(int32_t canvas) {
  if (CanvasWidget* widget = FindCanvas(canvas)) widget->repaint();
}

void ShowMessage(const std::string& title, const std::string& text) {
  if (!Toolkit.App) return;
  QMessageBox box(QMessageBox::NoIcon, FromUtf8(title), FromUtf8(text), QMessageBox::Ok,
                  DialogOwner());
  LeaveRoomForTitle(box);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  RunModalDialog(box);
}

int RunFontDialog(const std::string& face, int32_t size, int32_t /*flags: Qt's dialog
                                                                   always shows effects*/) {
  if (!Toolkit.App) return 0;
  QFont start;
  start.setFamily(DescriptionFace(face));
  if (size > 0) start.setPointSize(size);
  QFontDialog dialog(DialogOwner());
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setCurrentFont(ShownFont(start));
  // Qt lists installed families only, so a face the desktop resolves by alias ("Arial"
  // is Liberation Sans) shows as that family. Confirmed unchanged, it stays the face it
  // was; a family listed with its foundry is kept without it.
  const QString shownFamily = dialog.currentFont().family();
  QLineEdit* sizeBox = FontSizeBox(dialog);
  if (sizeBox) AllowTenthsInSizeBox(sizeBox);
  if (size == 0) ClearDialogSize(dialog, sizeBox);
  if (RunModalDialog(dialog) != QDialog::Accepted) return 0;
  const QString chosenFamily = dialog.selectedFont().family();
  Toolkit.ChosenFace =
      ToUtf8(FamilyOfListedName(chosenFamily == shownFamily ? start.family() : chosenFamily));
  Toolkit.ChosenTenths = ChosenTenths(dialog, sizeBox);
  return 1;
}

std::string FontDialogFace() { return Toolkit.ChosenFace; }
int32_t FontDialogSize() { return Toolkit.ChosenTenths / 10; }

namespace {

// The save dialog: a name whose folder does not exist is not taken, and the dialog stays
// open, as a typed path must name an existing folder.
class SaveDialog : public QFileDialog {
 public:
  SaveDialog(QWidget* owner, const QString& title) : QFileDialog(owner, title) {}

 protected:
  void accept() override {
    QStringList files = selectedFiles();
    if (!files.isEmpty() && !QFileInfo(files.first()).absoluteDir().exists()) return;
    QFileDialog::accept();
  }
};

}  // namespace

std::string RunSaveDialog(const std::string& title, const std::string& defaultName,
                          const std::string& pattern, int32_t patternIndex) {
  if (!Toolkit.App) return {};
  SaveDialog dialog(DialogOwner(), FromUtf8(title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
  dialog.setDefaultSuffix(QString());
  dialog.setWindowModality(Qt::ApplicationModal);
  QStringList filters = NameFilters(pattern);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (patternIndex >= 0 && patternIndex < filters.size())
    dialog.selectNameFilter(filters[patternIndex]);
  if (!defaultName.empty()) dialog.selectFile(FromUtf8(defaultName));
  if (RunModalDialog(dialog) != QDialog::Accepted) return {};
  QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? std::string() : ToUtf8(files.first());
}

// The X headers come last: their macros (KeyPress, None, Bool...) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Whether the X server's keyboard map has the Escape key down now.
bool IsXKeyDown(void* display) {
  auto* x = static_cast<Display*>(display);
  KeyCode code = XKeysymToKeycode(x, XK_Escape);
  if (code == 0) return false;
  char keys[32];
  XQueryKeymap(x, keys);
  return (keys[code / 8] >> (code % 8)) & 1;
}

// Whether the X server that DISPLAY names answers.
bool CanReachXServer() {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace
