#include "tests/window/app_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <climits>
#include <unistd.h>

#include "app/window/app_shell.h"
#include "platform/gui_toolkit.h"

GlimmetSession::GlimmetSession() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) OldFolder = cwd;
  if (chdir(Folder.Path.c_str()) != 0) perror("chdir");
}

GlimmetSession::~GlimmetSession() {
  if (Running) End();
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

void TypeInto(int control, const std::string& text) {
  QTest::keyClicks(FindControlWidget(control), QString::fromStdString(text));
}

void TypeComposed(int control, const std::string& text) {
  QTest::sendKeyEvent(QTest::Click, FindControlWidget(control), Qt::Key_unknown,
                      QString::fromStdString(text), Qt::NoModifier);
}

void ReplaceFieldText(int control, const std::string& text) {
  auto* field = qobject_cast<QLineEdit*>(FindControlWidget(control));
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  TypeInto(control, text);
}

namespace {
QTimer* Watcher = nullptr;
std::vector<ShownMessage> Seen;
QPointer<QWidget> Guarded;
}  // namespace

void PrintTo(const ShownMessage& message, std::ostream* out) {
  *out << "{\"" << message.Title << "\", \"" << message.Text << "\"}";
}

void StartMessageWatcher() {
  StopMessageWatcher();
  Seen.clear();
  Watcher = new QTimer;
  Watcher->setInterval(5);
  QObject::connect(Watcher, &QTimer::timeout, [] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Seen.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
      box->accept();
    } else if (modal && modal != Guarded) {
      // Some other dialog: the test may answer it, but it must not stay open for ever.
      Guarded = modal;
      CloseModalAfterDeadline(modal, "it opened while message boxes were watched");
    }
  });
  Watcher->start();
}

std::vector<ShownMessage> StopMessageWatcher() {
  delete Watcher;
  Watcher = nullptr;
  return Seen;
}
