// The window program from start to end: what start-up shows for each state of the
// settings file, how the loop ends, and what the end writes.
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/app_state.h"
#include "platform/gui_toolkit.h"
#include "image/picture.h"
#include "tests/window/app_support.h"

namespace {

std::string ControlText(int id) { return GetControlText(id); }

std::string SettingsFileText(const std::string& font, int size, const std::string& image) {
  return "[Settings]\r\nFontName = " + font + "\r\nFontSize = " + std::to_string(size) +
         "\r\nImageName = " + image + "\r\n";
}

bool CanvasIsAll(uint8_t value) {
  const uint8_t* pixels = CanvasImagePixels(PreviewCanvas);
  for (int i = 0; i < CanvasPitch * CanvasHeight; ++i)
    if (pixels[i] != value) return false;
  return true;
}

}  // namespace

TEST(Startup, FirstRunShowsTheBuiltInValuesAndAWhiteCanvas) {
  GlimmetSession session;
  ASSERT_TRUE(session.Start());
  EXPECT_EQ(ControlText(FontButton), "Arial,64");
  EXPECT_EQ(ControlText(TextField), "Glimmet");
  EXPECT_EQ(ControlText(ImageNameField), "line.bmp");
  EXPECT_TRUE(CanvasIsAll(255));
  EXPECT_FALSE(!AppState.TextImage.Empty());
  EXPECT_FALSE(ToolkitEventQueued()) << "setting the stored texts produces no event";
  session.End();
  std::vector<uint8_t> written = ReadBytes(session.Folder.File("glimmet.ini"));
  EXPECT_EQ(std::string(written.begin(), written.end()), SettingsFileText("Arial", 64, "line.bmp"));
}

TEST(Startup, SettingsFileDecidesTheDefaults) {
  struct Case {
    const char* File;
    const char* Label;
    const char* ImageName;
  } cases[] = {
      {"[Settings]\r\n", "Arial,24", ""},
      {"", "Arial,24", ""},
      {"[Settings]\nFontName=Times New Roman\nFontSize=36\nImageName= /some where/t.bmp \n",
       "Times New Roman,36", "/some where/t.bmp"},
      {"[Settings]\nFontSize=abc\n", "Arial,0", ""},
      {"[Settings]\nFontSize=-7\n", "Arial,-7", ""},
  };
  for (const Case& c : cases) {
    GlimmetSession session;
    WriteText(session.Folder.File("glimmet.ini"), c.File);
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(ControlText(FontButton), c.Label) << c.File;
    EXPECT_EQ(ControlText(ImageNameField), c.ImageName) << c.File;
    EXPECT_EQ(ControlText(TextField), "Glimmet");
  }
}

TEST(Startup, ControlsTooltipsAndMenu) {
  GlimmetSession session;
  ASSERT_TRUE(session.Start());
  struct Expect {
    int Id;
    const char* Tip;
    const char* Name;  // what a screen reader speaks for it
  } tips[] = {{PreviewCanvas, "Drag image by mouse", "Preview"},
              {FontButton, "Click to choose font", "Arial,64"},
              {TextField, "Type text here", "Text"},
              {ImageNameField, "Drag'n'drop image for text", "Texture file"}};
  for (const Expect& e : tips) {
    QWidget* w = FindControlWidget(e.Id);
    ASSERT_NE(w, nullptr) << e.Id;
    EXPECT_EQ(w->toolTip().toStdString(), e.Tip);
    EXPECT_TRUE(w->isVisible());
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(spoken, nullptr) << e.Id;
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), e.Name);
  }
  ASSERT_NE(FindMenuAction(MenuSave), nullptr);
  ASSERT_NE(FindMenuAction(MenuQuit), nullptr);
  EXPECT_EQ(FindMenuAction(MenuSave)->text().toStdString(), "Save");
  EXPECT_EQ(FindMenuAction(MenuQuit)->text().toStdString(), "Quit");
  EXPECT_EQ(FindControlWidget(PreviewCanvas)->size(), QSize(640, 200));
  EXPECT_EQ(FindControlWidget(PreviewCanvas)->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(FindControlWidget(PreviewCanvas)->window()->windowTitle() == "Glimmet");
  EXPECT_FALSE(FindControlWidget(PreviewCanvas)->window()->windowIcon().isNull())
      << "the program's icon, also where it is not installed";
}

// Escape, File > Quit and the close request all end through the end sequence, which
// writes the settings, here with a changed texture name.
TEST(EventLoop, EveryWayOutWritesTheSettings) {
  enum Way { Escape, Quit, Close };
  for (Way way : {Escape, Quit, Close}) {
    GlimmetSession session;
    ASSERT_TRUE(session.Start());
    ReplaceFieldText(ImageNameField, "no such file.bmp");
    EXPECT_TRUE(session.Pump()) << "typing a texture name does not end or render";
    EXPECT_FALSE(!AppState.TextImage.Empty());
    if (way == Escape) QTest::keyPress(FindControlWidget(TextField), Qt::Key_Escape);
    if (way == Quit) FindMenuAction(MenuQuit)->trigger();
    if (way == Close) FindControlWidget(TextField)->window()->close();
    EXPECT_FALSE(session.Nudge()) << way;
    std::vector<uint8_t> written = ReadBytes(session.Folder.File("glimmet.ini"));
    EXPECT_EQ(std::string(written.begin(), written.end()),
              SettingsFileText("Arial", 64, "no such file.bmp"))
        << way;
  }
}

TEST(EventLoop, SaveWithNothingRenderedOpensNoDialog) {
  GlimmetSession session;
  ASSERT_TRUE(session.Start());
  StartMessageWatcher();
  FindMenuAction(MenuSave)->trigger();
  QWidget* modal = nullptr;
  QTimer::singleShot(0, [&] { modal = QApplication::activeModalWidget(); });
  EXPECT_TRUE(session.Pump());
  QCoreApplication::processEvents();
  EXPECT_EQ(modal, nullptr);
  EXPECT_TRUE(StopMessageWatcher().empty());
  EXPECT_TRUE(ListFolder(session.Folder.Path).empty());
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
