#include "tests/gui/app_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/app_shell.h"
#include "app/app_state.h"
#include "platform/gui_toolkit.h"

GlimmetSession::GlimmetSession() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) OldFolder = cwd;
  if (chdir(Folder.Path.c_str()) != 0) perror("chdir");
}

GlimmetSession::~GlimmetSession() {
  if (Running) End();
  // Runs before the members are destroyed, so the process has left the folder when Folder goes.
  if (!OldFolder.empty() && chdir(OldFolder.c_str()) != 0) perror("chdir");
}

bool GlimmetSession::Start() {
  Running = StartGlimmet() != 0;
  return Running;
}

bool GlimmetSession::Pump() {
  QCoreApplication::sendPostedEvents();
  while (Running && ToolkitEventQueued()) {
    if (!RunEventLoopStep()) {
      End();
      return false;
    }
    QCoreApplication::sendPostedEvents();
  }
  return Running;
}

bool GlimmetSession::Nudge() {
  if (!Running) return false;
  QTimer::singleShot(0, [] {});  // something for the wait to wake up for
  if (!RunEventLoopStep()) {
    End();
    return false;
  }
  return Pump();
}

void GlimmetSession::End() {
  Running = false;
  StopMessageWatcher();
  EndGlimmet();
}

QWidget* ControlWidget(int id) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QString("control%1").arg(id)) return w;
  return nullptr;
}

QAction* MenuItemAction(int id) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* a = w->findChild<QAction*>(QString("menu%1").arg(id))) return a;
  return nullptr;
}

void TypeInto(int control, const std::string& text) {
  QTest::keyClicks(ControlWidget(control), QString::fromStdString(text));
}

void ReplaceFieldText(int control, const std::string& text) {
  auto* field = qobject_cast<QLineEdit*>(ControlWidget(control));
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  TypeInto(control, text);
}

namespace {
QTimer* Watcher = nullptr;
std::vector<ShownMessage> Seen;
}  // namespace

void StartMessageWatcher() {
  StopMessageWatcher();
  Seen.clear();
  Watcher = new QTimer;
  Watcher->setInterval(5);
  QObject::connect(Watcher, &QTimer::timeout, [] {
    // A modal box holds up its caller in an event loop of its own; the timer still fires there,
    // reads the box and closes it.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Seen.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
      box->accept();
    }
  });
  Watcher->start();
}

std::vector<ShownMessage> StopMessageWatcher() {
  // Deleting null does nothing, so stopping twice is allowed. Seen stays until the next start.
  delete Watcher;
  Watcher = nullptr;
  return Seen;
}

int RunGuiTests(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

void WhenDialogOpens(std::function<void(QWidget* dialog)> act) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || qobject_cast<QMessageBox*>(modal)) return;
    poll->stop();
    poll->deleteLater();
    act(modal);
  });
  poll->start();
}

namespace {

QWindow* CanvasWindow() { return ControlWidget(PreviewCanvas)->window()->windowHandle(); }
QPoint InWindow(int x, int y) { return ControlWidget(PreviewCanvas)->mapTo(ControlWidget(PreviewCanvas)->window(), QPoint(x, y)); }

}  // namespace

void PressOnCanvas(int x, int y, Qt::MouseButton button) {
  QTest::mousePress(CanvasWindow(), button, Qt::NoModifier, InWindow(x, y));
}

void MoveOnCanvas(int x, int y) { QTest::mouseMove(CanvasWindow(), InWindow(x, y)); }

void ReleaseOnCanvas(int x, int y, Qt::MouseButton button) {
  QTest::mouseRelease(CanvasWindow(), button, Qt::NoModifier, InWindow(x, y));
}
