// Helpers for tests that drive the GUI toolkit through real Qt events.
#include "tests/gui/gui_support.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include "platform/gui_toolkit.h"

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

void OnNextModal(std::function<void(QWidget* modal)> act) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    poll->stop();
    poll->deleteLater();
    act(modal);
  });
  poll->start();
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
  testing::InitGoogleTest(&argc, argv);
  InitToolkit();
  int result = RUN_ALL_TESTS();
  CloseToolkit();
  return result;
}
