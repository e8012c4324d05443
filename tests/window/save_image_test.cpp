// File > Save through the real save dialog, and the file it writes read back by libpng's
// own reader.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "platform/gui_toolkit.h"
#include "image/picture.h"
#include "tests/font_reference.h"
#include "tests/window/app_support.h"

namespace {

uint32_t Stripes(int x, int y) { return (x + y) % 2 ? 0x3366CC : 0xF0A010; }

// TextImage as RGBA bytes, top row first.
std::vector<uint8_t> TextImageRgba() {
  const PictureView imageView = AppState.TextImage.View();
  const PictureView* image = AppState.TextImage.Empty() ? nullptr : &imageView;
  std::vector<uint8_t> rgba;
  for (int y = 0; y < image->Height; ++y) {
    const uint8_t* row = image->Pixels + (image->Height - 1 - y) * image->Pitch;
    for (int x = 0; x < image->Width; ++x)
      rgba.insert(rgba.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
  }
  return rgba;
}

struct SaveFixture : testing::Test {
  GlimmetSession Session;
  std::string DialogTitle;
  QStringList DialogFilters;
  QString DialogName;
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(4, 4, Stripes));
    ASSERT_TRUE(Session.Start());
    TypeInto(TextField, "!");
    ASSERT_TRUE(Session.Pump());
    ASSERT_TRUE(!AppState.TextImage.Empty());
  }
  // Chooses File > Save and answers the dialog with name (or cancels with an empty one).
  void SaveAs(const std::string& name) {
    OnNextModal([this, name](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      DialogTitle = dialog->windowTitle().toStdString();
      DialogFilters = dialog->nameFilters();
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) DialogName = name->text();
      else DialogName = "(no name field)";
      if (name.empty()) {
        dialog->reject();
        return;
      }
      EnterFileName(dialog, name);
      QMetaObject::invokeMethod(dialog, "accept");
    });
    FindMenuAction(MenuSave)->trigger();
    ASSERT_TRUE(Session.Pump());
  }
};

}  // namespace

TEST_F(SaveFixture, ThePngHoldsExactlyTheTextImage) {
  std::string path = Session.Folder.File("picture.png");
  SaveAs(path);
  EXPECT_EQ(DialogTitle, "Please choose file to save");
  EXPECT_TRUE(DialogFilters.contains("PNG (*.png)"));
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(DecodePng(path, w, h, rgba));
  EXPECT_EQ(w, AppState.TextImageWidth);
  EXPECT_EQ(h, AppState.TextImageHeight);
  EXPECT_EQ(rgba, TextImageRgba());

  std::vector<uint8_t> first = ReadBytes(path);
  SaveAs(path);
  EXPECT_EQ(ReadBytes(path), first) << "two saves of one rendering give the same bytes";
  EXPECT_EQ(DialogName, "") << "every save starts with an empty name";
}

// The picture of a text whose ink passes its advance ("j" and "f" in DejaVu Serif reach
// past both sides of their boxes) is saved whole: the PNG's alpha is the coverage
// FreeType gives over the cell widened to all the ink.
TEST_F(SaveFixture, ThePngOfInkPastTheAdvanceHoldsAllTheInk) {
  constexpr int32_t Em64Points = 85;  // at 96 dpi
  const std::string family = "DejaVu Serif", text = "jf";
  AppState.FontName = family;
  ReplaceFieldText(TextField, text);
  ASSERT_TRUE(Session.Pump());
  ReferenceFont face;
  ASSERT_TRUE(face.Match(family, Em64Points)) << face.Error;
  const ReferenceFont::WholeCoverage k = face.CoverageOfWholeInk(text);
  ASSERT_GT(k.Width, 0) << face.Error;
  EXPECT_TRUE(k.Left > 0 || k.Right > 0) << "the ink passes the advance in " << face.File;

  const std::string path = Session.Folder.File("whole.png");
  SaveAs(path);
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(DecodePng(path, w, h, rgba));
  ASSERT_EQ(w, k.Width);
  ASSERT_EQ(h, k.Height);
  std::vector<uint8_t> alpha;
  for (size_t i = 3; i < rgba.size(); i += 4) alpha.push_back(rgba[i]);
  EXPECT_EQ(alpha, k.K);
  EXPECT_EQ(rgba, TextImageRgba());
}

TEST_F(SaveFixture, TheNameEndsInPngWhateverWasTyped) {
  WriteText(Session.Folder.File("picture.jpg"), "a jpeg");
  struct Case {
    const char* Typed;
    const char* Written;
  } cases[] = {{"picture", "picture.png"},     {"picture.png", "picture.png"},
               {"picture.PNG", "picture.PNG"}, {"picture.jpg", "picture.jpg.png"},
               {"ab", "ab.png"}};
  for (const Case& c : cases) {
    SaveAs(Session.Folder.File(c.Typed));
    int w, h;
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(DecodePng(Session.Folder.File(c.Written), w, h, rgba)) << c.Typed;
    EXPECT_EQ(PngFileName(c.Typed), c.Written);
  }
  EXPECT_EQ(ReadBytes(Session.Folder.File("picture.jpg")),
            (std::vector<uint8_t>{'a', ' ', 'j', 'p', 'e', 'g'}));
}

TEST_F(SaveFixture, CancellingWritesNothing) {
  std::vector<std::string> before = ListFolder(Session.Folder.Path);
  StartMessageWatcher();
  SaveAs("");
  EXPECT_TRUE(StopMessageWatcher().empty());
  EXPECT_EQ(ListFolder(Session.Folder.Path), before);
}

// A write that fails says so once, naming the file written to (".png" added by the
// rule); the tests run as root, so the failures are ones no permission lifts.
TEST_F(SaveFixture, AFailedWriteIsToldOnceNamingTheFile) {
  std::string folder = Session.Folder.File("sub.png");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    const char* What;
    std::string Typed;
    std::string Failed;  // the name in the message; empty: the save succeeds, no message
  } cases[] = {
      {"a folder stands under the name", Session.Folder.File("sub"), folder},
      {"a folder the system makes no files in", "/sys/picture", "/sys/picture.png"},
      {"a name that saves", Session.Folder.File("fine"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StartMessageWatcher();
    SaveAs(c.Typed);
    std::vector<ShownMessage> shown = StopMessageWatcher();
    if (c.Failed.empty()) {
      EXPECT_TRUE(shown.empty());
      EXPECT_FALSE(ReadBytes(c.Typed + ".png").empty());
    } else {
      EXPECT_EQ(shown, (std::vector<ShownMessage>{{"save happens", "Can't save " + c.Failed}}));
    }
    EXPECT_TRUE(!AppState.TextImage.Empty());
  }
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode)) << "the folder stays as it was";
  EXPECT_TRUE(ListFolder(folder).empty());
  EXPECT_EQ(ListFolder(Session.Folder.Path),
            (std::vector<std::string>{"fine.png", "line.bmp", "sub.png"}));
  EXPECT_NE(access("/sys/picture.png", F_OK), 0);
}

TEST_F(SaveFixture, ANameInAFolderThatDoesNotExistIsNotTaken) {
  bool stayedOpen = false;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EnterFileName(dialog, Session.Folder.File("no such folder/x.png"));
    QMetaObject::invokeMethod(dialog, "accept");
    stayedOpen = dialog->isVisible();
    dialog->reject();
  });
  FindMenuAction(MenuSave)->trigger();
  ASSERT_TRUE(Session.Pump());
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(ListFolder(Session.Folder.Path), std::vector<std::string>{"line.bmp"});
}

TEST(PngFileName, LowerCasesOnlyTheTestedEnding) {
  EXPECT_EQ(PngFileName("A.Png"), "A.Png");
  EXPECT_EQ(PngFileName(".png"), ".png");
  EXPECT_EQ(PngFileName("png"), "png.png");
  EXPECT_EQ(PngFileName(""), ".png");
  EXPECT_EQ(PngFileName("x.pngg"), "x.pngg.png");
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
