// Helpers for tests that drive the GUI toolkit through real Qt events.
#include "tests/window/gui_support.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include "platform/gui_toolkit.h"
#include "tests/test_support.h"

void PrintTo(const TakenEvent& e, std::ostream* out) {
  *out << "{kind " << e.Kind << " source " << e.Source << " type " << e.Type << " at " << e.X
       << "," << e.Y << " buttons " << e.Buttons << " keys " << e.Modifiers;
  if (!e.Files.empty()) *out << " files \"" << e.Files << "\"";
  *out << "}";
}

QWidget* FindControlWidget(int id) {
  QString name = QString("control%1").arg(id);
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->objectName() == name) return widget;
  return nullptr;
}

QAction* FindMenuAction(int id) {
  QString name = QString("menu%1").arg(id);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* action = window->findChild<QAction*>(name)) return action;
  return nullptr;
}

std::vector<TakenEvent> TakeToolkitEvents(int canvas) {
  QCoreApplication::sendPostedEvents();
  std::vector<TakenEvent> events;
  while (ToolkitEventQueued()) {
    WaitToolkitEvent();
    events.push_back({EventKind(), EventSource(), EventType(), CanvasMouseX(canvas),
                      CanvasMouseY(canvas), CanvasButtons(canvas), CanvasModifiers(canvas),
                      DroppedFiles()});
  }
  return events;
}

std::vector<TakenEvent> TakeEventsButFocus(int canvas) {
  std::vector<TakenEvent> events;
  for (const TakenEvent& e : TakeToolkitEvents(canvas))
    if (!(e.Kind == ControlEvent && e.Type == FocusChange)) events.push_back(e);
  return events;
}

namespace {

// How long a helper waits for a dialog to open, and how long a dialog it acted on may
// stay open: far beyond what a dialog needs even in the sanitized build on a loaded
// machine, far below the test's own time limit.
constexpr int ModalDeadlineMs = 20000;
constexpr int ModalPollMs = 5;

std::string DescribeModal(QWidget* modal) {
  return std::string(modal->metaObject()->className()) + " \"" +
         modal->windowTitle().toStdString() + "\"";
}

const testing::TestInfo* CurrentTest() {
  return testing::UnitTest::GetInstance()->current_test_info();
}

}  // namespace

void CloseModalAfterDeadline(QWidget* modal, const std::string& why) {
  // A child of the modal: it goes with the dialog and never outlives it.
  auto* deadline = new QTimer(modal);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, [modal, why] {
    if (!modal->isVisible()) return;
    ADD_FAILURE() << "the " << DescribeModal(modal) << " was still open "
                  << ModalDeadlineMs / 1000 << " s after " << why << "; the test closed it";
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    else modal->close();
  });
  deadline->start(ModalDeadlineMs);
}

void OnNextModal(std::function<void(QWidget* modal)> act) {
  // The next modal is one that was not open yet, acted on only once its own event loop
  // runs: a dialog closed before its exec() has entered the loop leaves that loop
  // waiting for ever.
  QPointer<QWidget> before = QApplication::activeModalWidget();
  const int loopLevel = QThread::currentThread()->loopLevel();
  const testing::TestInfo* test = CurrentTest();
  auto* poll = new QTimer(QCoreApplication::instance());
  QElapsedTimer clock;
  clock.start();
  QObject::connect(poll, &QTimer::timeout, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    bool ready = modal && modal != before && modal->isVisible() &&
                 QThread::currentThread()->loopLevel() > loopLevel;
    bool late = clock.elapsed() > ModalDeadlineMs;
    if (CurrentTest() != test) {
      // That test is over without its dialog; it has failed already.
    } else if (ready) {
      act(modal);
      CloseModalAfterDeadline(modal, "the test acted on it");
    } else if (late) {
      ADD_FAILURE() << "no dialog or message box opened within " << ModalDeadlineMs / 1000
                    << " s";
    } else {
      return;
    }
    poll->stop();
    poll->deleteLater();
  });
  poll->start(ModalPollMs);
}

void EnterFileName(QFileDialog* dialog, const std::string& path) {
  QString name = QString::fromStdString(path);
  dialog->selectFile(name);
  // selectFile leaves the name field as it was once the field has the focus, which it
  // gets when the dialog becomes the active window: sooner or later, with the load.
  if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit")) field->setText(name);
}

void MouseAt(QWidget* widget, Mouse action, QPoint at, Qt::MouseButton button,
             Qt::KeyboardModifiers keys) {
  QWidget* top = widget->window();
  QWindow* window = top->windowHandle();
  QPoint point = widget->mapTo(top, at);
  switch (action) {
    case Mouse::Move: QTest::mouseMove(window, point); break;
    case Mouse::Press: QTest::mousePress(window, button, keys, point); break;
    case Mouse::Release: QTest::mouseRelease(window, button, keys, point); break;
    case Mouse::DoubleClick: QTest::mouseDClick(window, button, keys, point); break;
  }
}

QMimeData* FileDragData(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
  data->setUrls(urls);
  return data;
}

QMimeData* TextDragData(const std::string& text) {
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(text));
  return data;
}

namespace {
// Where Qt hands a drag over this widget: the nearest of it and its ancestors that
// accepts drops, if any.
QWidget* DragReceiver(QWidget* widget) {
  while (widget && !widget->acceptDrops()) widget = widget->parentWidget();
  return widget;
}
}  // namespace

DragOutcome DragOnto(QWidget* over, QMimeData* data, Qt::DropActions actions,
                     Qt::KeyboardModifiers keys) {
  DragOutcome outcome;
  QWidget* widget = DragReceiver(over);
  QPoint at = widget ? over->mapTo(widget, QPoint(over->width() / 2, over->height() / 2))
                     : QPoint();
  if (widget) {
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, keys);
    enter.setAccepted(false);
    QApplication::sendEvent(widget, &enter);
    outcome.Entered = enter.isAccepted();
  }
  if (outcome.Entered) {
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, keys);
    QApplication::sendEvent(widget, &move);
    QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, keys);
    drop.setAccepted(false);
    QApplication::sendEvent(widget, &drop);
    outcome.Dropped = drop.isAccepted();
    outcome.Action = outcome.Dropped ? drop.dropAction() : Qt::IgnoreAction;
  }
  delete data;
  return outcome;
}

int RunToolkitGuiTests(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps the file dialog's last folder and history in the user's configuration
  // folder. Shared, every test process would open its dialogs in the folder another one
  // saw last (often gone, or anything at all) and rewrite the file under the others.
  TempFolder config;
  qputenv("XDG_CONFIG_HOME", config.Path.c_str());
  for (const std::string& name : QtDesktopVariables) qunsetenv(name.c_str());
  testing::InitGoogleTest(&argc, argv);
  InitToolkit();
  int result = RUN_ALL_TESTS();
  CloseToolkit();
  return result;
}
