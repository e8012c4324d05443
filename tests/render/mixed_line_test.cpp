// A line that mixes scripts and directions, typed into the window and saved with File >
// Save, is byte for byte the PNG file glimmet-render writes for the same line, font, size
// and texture: both lay the line out with the same fallback faces and reading order.
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/app_state.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/render/run_render.h"
#include "tests/window/app_support.h"
#include "tests/window/gui_support.h"

namespace {

uint32_t Bands(int x, int y) { return uint32_t(((30 * x) << 16) | ((50 * y) << 8) | 0x80); }

struct MixedCase {
  const char* Name;
  const char* Settings;  // glimmet.ini of the window, empty for the built-in values
  const char* Text;
  std::vector<std::string> Options;  // the same font and size for glimmet-render
};

// File > Save, the dialog answered with path.
void SaveThroughTheMenu(const std::string& path) {
  OnNextModal([path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EnterFileName(dialog, path);
    QMetaObject::invokeMethod(dialog, "accept");
  });
  FindMenuAction(MenuSave)->trigger();
}

}  // namespace

TEST(MixedLine, TheWindowSavesWhatGlimmetRenderWrites) {
  const MixedCase cases[] = {
      {"Hebrew and Chinese after Latin, in Arial", "",
       "Hi \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {}},
      {"Arabic with numbers in a left-to-right line, Times New Roman",
       "[Settings]\nFontName=Times New Roman\nFontSize=30\nImageName=line.bmp\n",
       "abc \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 123 (x)",
       {"--font", "Times New Roman", "--size", "30"}},
      {"a right-to-left paragraph with an embedding, DejaVu Sans",
       "[Settings]\nFontName=DejaVu Sans\nFontSize=20\nImageName=line.bmp\n",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\xAA" "abc\xE2\x80\xAC 42!",
       {"--font", "DejaVu Sans", "--size", "20"}},
      {"colour emoji and a ZWJ sequence among Latin, in Arial", "",
       "ok \xF0\x9F\x91\x8D \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB \xE2\x9D\xA4\xEF\xB8\x8F!",
       {}},
      {"a keycap, flags, a modifier and a family, and a heart asking for text, DejaVu Sans",
       "[Settings]\nFontName=DejaVu Sans\nFontSize=20\nImageName=line.bmp\n",
       "1\xEF\xB8\x8F\xE2\x83\xA3 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 "
       "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
       "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD "
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
       "\xF0\x9F\x91\xA6 \xE2\x9D\xA4\xEF\xB8\x8E",
       {"--font", "DejaVu Sans", "--size", "20"}},
      {"harakat past the cell, which grow the picture, DejaVu Sans",
       "[Settings]\nFontName=DejaVu Sans\nFontSize=40\nImageName=line.bmp\n",
       "\xD9\x84\xD9\x92\xD9\x84\xD9\x8F\xD8\xB9\xD9\x8E\xD9\x91\xD8\xA8\xD9\x90",
       {"--font", "DejaVu Sans", "--size", "40"}},
  };
  for (const MixedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GlimmetSession session;
    WriteBytes(session.Folder.File("line.bmp"), MakeBmp24(7, 5, Bands));
    if (*c.Settings) WriteText(session.Folder.File("glimmet.ini"), c.Settings);
    ASSERT_TRUE(session.Start());
    StartMessageWatcher();
    ReplaceFieldText(TextField, "");
    TypeComposed(TextField, c.Text);
    ASSERT_TRUE(session.Pump());
    EXPECT_TRUE(StopMessageWatcher().empty());
    ASSERT_EQ(qobject_cast<QLineEdit*>(FindControlWidget(TextField))->text().toStdString(),
              c.Text);
    ASSERT_TRUE(!AppState.TextImage.Empty());
    const std::string windowFile = session.Folder.File("window.png");
    SaveThroughTheMenu(windowFile);
    ASSERT_TRUE(session.Pump());

    std::vector<std::string> args = c.Options;
    args.insert(args.end(), {"--texture", "line.bmp", "-o", "command.png", c.Text});
    ASSERT_EQ(RunRender(session.Folder.Path, args).Code, 0);
    const std::vector<uint8_t> command = ReadBytes(session.Folder.File("command.png"));
    ASSERT_GT(command.size(), 100u);
    EXPECT_TRUE(command == ReadBytes(windowFile)) << "the PNG files differ";
  }
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
