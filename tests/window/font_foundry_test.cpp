// A family that two foundries make, chosen in the real font dialog: the face drawn is
// that family's, whichever foundry's entry was picked.
//
// This program runs on a font set of its own, made before anything asks fontconfig: one
// font folder holds two links to Liberation Serif (fonts-liberation) and one to DejaVu
// Sans (fonts-dejavu-core); a scan rule gives the second link a foundry of its own, so
// the one family comes from two foundries; and, as on a desktop, a name no font has
// resolves to DejaVu Sans. FONTCONFIG_FILE names the configuration.
#include <QFontDialog>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/window/app_state.h"
#include "platform/gui_toolkit.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/font_reference.h"
#include "tests/window/app_support.h"

namespace {

const char* const SerifFile = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
const char* const SansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const SecondFoundry = "glimmet";

struct FoundryFontSet {
  TempFolder Folder;
  std::string Missing;  // installed faces that are not there
  std::string FirstLink, SecondLink;
  FoundryFontSet() {
    const std::string fonts = Folder.File("fonts");
    mkdir(fonts.c_str(), 0755);
    FirstLink = fonts + "/serif-first.ttf";
    SecondLink = fonts + "/serif-second.ttf";
    for (const auto& [target, link] : {std::pair<std::string, std::string>{SerifFile, FirstLink},
                                       {SerifFile, SecondLink},
                                       {SansFile, fonts + "/sans.ttf"}})
      if (access(target.c_str(), R_OK) != 0 || symlink(target.c_str(), link.c_str()) != 0)
        Missing += target + " ";
    WriteText(Folder.File("fonts.conf"),
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
              "<dir>" + XmlText(fonts) + "</dir>\n<cachedir>" + XmlText(Folder.File("cache")) +
              "</cachedir>\n"
              "<match target=\"scan\"><test name=\"file\"><string>" + XmlText(SecondLink) +
              "</string></test><edit name=\"foundry\" mode=\"assign\"><string>" + SecondFoundry +
              "</string></edit></match>\n"
              "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\">"
              "<string>DejaVu Sans</string></edit></match>\n"
              "</fontconfig>\n");
    setenv("FONTCONFIG_FILE", Folder.File("fonts.conf").c_str(), 1);
  }
};
// Made before main, so before Qt or the program asks fontconfig anything.
const FoundryFontSet TheFontSet;

std::string PatternString(FcPattern* pattern, const char* property) {
  FcChar8* value = nullptr;
  return FcPatternGetString(pattern, property, 0, &value) == FcResultMatch
             ? reinterpret_cast<const char*>(value)
             : std::string();
}

// The family and foundry of each face fontconfig lists from a file, keyed by the file.
struct ListedFace {
  std::string Family, Foundry;
};
std::vector<std::pair<std::string, ListedFace>> ListedFaces() {
  std::vector<std::pair<std::string, ListedFace>> faces;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* properties = FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_FOUNDRY, nullptr);
  FcFontSet* set = FcFontList(nullptr, all, properties);
  for (int i = 0; set && i < set->nfont; ++i)
    faces.push_back({PatternString(set->fonts[i], FC_FILE),
                     {PatternString(set->fonts[i], FC_FAMILY), PatternString(set->fonts[i], FC_FOUNDRY)}});
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(properties);
  FcPatternDestroy(all);
  return faces;
}

uint32_t White(int, int) { return 0xFFFFFF; }

struct FoundryFixture : testing::Test {
  std::string Family;                     // the serif family, as fontconfig names it
  std::vector<std::string> TaggedNames;   // its entries as the dialog lists them
  std::set<std::string> FamilyFiles;      // its two links
  void SetUp() override {
    ASSERT_EQ(TheFontSet.Missing, "") << "fonts missing: run scripts/setup.sh";
    for (const auto& [file, face] : ListedFaces()) {
      if (file != TheFontSet.FirstLink && file != TheFontSet.SecondLink) continue;
      Family = face.Family;
      TaggedNames.push_back(face.Family + " [" + face.Foundry + "]");
      FamilyFiles.insert(file);
    }
    ASSERT_EQ(FamilyFiles.size(), 2u);
    ASSERT_NE(TaggedNames[0], TaggedNames[1]) << "one family from two foundries";
  }
};

// Opens the dialog from the font button and confirms it: with the family list's entry
// of that name picked and the size typed, or (pick empty) as it opened.
void ConfirmFontDialog(const std::string& pick, const char* size) {
  OnNextModal([pick, size](QWidget* w) {
    auto* dialog = qobject_cast<QFontDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    if (!pick.empty()) {
      bool found = false;
      for (QListView* list : dialog->findChildren<QListView*>()) {
        QAbstractItemModel* model = list->model();
        for (int row = 0; model && row < model->rowCount() && !found; ++row) {
          QModelIndex item = model->index(row, 0);
          if (item.data().toString() != QString::fromStdString(pick)) continue;
          list->setCurrentIndex(item);
          found = true;
        }
      }
      EXPECT_TRUE(found) << "the dialog lists " << pick;
    }
    if (size) {
      for (QLineEdit* box : dialog->findChildren<QLineEdit*>()) {
        if (box->isReadOnly()) continue;
        box->selectAll();
        QTest::keyClicks(box, size);
      }
    }
    QMetaObject::invokeMethod(dialog, "accept");
  });
  QTest::mouseClick(FindControlWidget(FontButton), Qt::LeftButton);
}

}  // namespace

// Either foundry's entry, and a tagged name kept in the settings file and confirmed as
// the dialog opened on it, give the family's own name: fontconfig resolves it to one of
// the family's files, and the picture is that file's text as FreeType draws it.
TEST_F(FoundryFixture, EitherFoundrysEntryDrawsTheFamily) {
  constexpr int32_t Em = 64;  // 48 points at 96 dpi
  struct Case {
    std::string Stored;  // FontName in the settings file, none when empty
    std::string Pick;    // the entry picked in the dialog, none when empty
  };
  const std::vector<Case> cases = {
      {"", TaggedNames[0]}, {"", TaggedNames[1]}, {TaggedNames[1], ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE("stored \"" + c.Stored + "\", picked \"" + c.Pick + "\"");
    GlimmetSession session;
    WriteBytes(session.Folder.File("line.bmp"), MakeBmp24(1, 1, White));
    if (!c.Stored.empty())
      WriteText(session.Folder.File("glimmet.ini"),
                "[Settings]\nFontName=" + c.Stored + "\nFontSize=48\nImageName=line.bmp\n");
    ASSERT_TRUE(session.Start());
    ConfirmFontDialog(c.Pick, c.Stored.empty() ? "48" : nullptr);
    ASSERT_TRUE(session.Pump());
    EXPECT_EQ(AppState.FontName, Family);
    EXPECT_EQ(GetControlText(FontButton), AppState.FontName + ",48");

    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(AppState.FontName, Em)) << reference.Error;
    EXPECT_EQ(FamilyFiles.count(reference.File), 1u)
        << AppState.FontName << " resolves to " << reference.File;
    const std::string text = GetControlText(TextField);
    const int32_t width = reference.Advance(text), height = reference.CellHeight();
    ASSERT_GT(width, 0) << reference.Error;
    ReferenceRaster expected(width, height);
    ASSERT_TRUE(reference.Draw(text, 0, 0, expected)) << reference.Error;
    const PictureView drawnView = AppState.TextImage.View();
  const PictureView* drawn = AppState.TextImage.Empty() ? nullptr : &drawnView;
    ASSERT_NE(drawn, nullptr);
    ASSERT_EQ(drawn->Width, width);
    ASSERT_EQ(drawn->Height, height);
    int differing = 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = drawn->Pixels + size_t(height - 1 - y) * drawn->Pitch + size_t(x) * 4;
        differing += p[3] != expected.Coverage(x, y);
      }
    EXPECT_EQ(differing, 0) << "pixels whose coverage is not FreeType's";
  }
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
