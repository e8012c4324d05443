// Choosing the font in the real font dialog.
#include <QApplication>
#include <QFontDialog>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/app_state.h"
#include "platform/gui_toolkit.h"
#include "image/picture.h"
#include "tests/window/app_support.h"

namespace {

uint32_t White(int, int) { return 0xFFFFFF; }

struct FontFixture : testing::Test {
  GlimmetSession Session;
  QFont Opened;
  bool WhenUnchanged = false;  // confirm the dialog as it opened
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(1, 1, White));
    ASSERT_TRUE(Session.Start());
  }
  // Presses the font button and answers the dialog: with a face and, typed into the size
  // box as a person would, a size; or cancels.
  void ChooseFont(const QFont* font, const char* size = nullptr) {
    OnNextModal([this, font, size](QWidget* w) {
      auto* dialog = qobject_cast<QFontDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      Opened = dialog->currentFont();
      if (!font && WhenUnchanged) {
        QMetaObject::invokeMethod(dialog, "accept");
        return;
      }
      if (!font) {
        dialog->reject();
        return;
      }
      dialog->setCurrentFont(*font);
      if (size) {
        for (QLineEdit* box : dialog->findChildren<QLineEdit*>()) {
          if (box->isReadOnly()) continue;
          box->selectAll();
          QTest::keyClicks(box, size);
        }
      }
      dialog->accept();
    });
    QTest::mouseClick(FindControlWidget(FontButton), Qt::LeftButton);
    ASSERT_TRUE(Session.Pump());
  }
  std::vector<uint8_t> TextImageBytes() {
    const PictureView pView = AppState.TextImage.View();
  const PictureView* p = AppState.TextImage.Empty() ? nullptr : &pView;
    return p ? std::vector<uint8_t>(p->Pixels, p->Pixels + p->Pitch * p->Height) : std::vector<uint8_t>();
  }
};

}  // namespace

TEST_F(FontFixture, AConfirmedFaceAndSizeRelabelAndRender) {
  QFont font("DejaVu Serif");
  ChooseFont(&font, "10.5");
  EXPECT_EQ(Opened.pointSize(), 64) << "the dialog opens on the current size";
  EXPECT_EQ(AppState.FontName, "DejaVu Serif");
  EXPECT_EQ(AppState.FontSize, 10);
  EXPECT_EQ(GetControlText(FontButton), "DejaVu Serif,10");
  ASSERT_TRUE(!AppState.TextImage.Empty());
  EXPECT_GT(AppState.TextImageHeight, 13) << "10 points at 96 dpi is a 13-pixel em";
  EXPECT_LT(AppState.TextImageHeight, 20);
}

TEST_F(FontFixture, CancellingChangesNothingAndRendersNothing) {
  ChooseFont(nullptr);
  EXPECT_EQ(AppState.FontName, "Arial");
  EXPECT_EQ(AppState.FontSize, 64);
  EXPECT_EQ(GetControlText(FontButton), "Arial,64");
  EXPECT_FALSE(!AppState.TextImage.Empty());
}

TEST_F(FontFixture, StyleAndEffectsAreIgnoredAndEveryConfirmationRenders) {
  QFont plain("DejaVu Sans");
  plain.setPointSize(20);
  ChooseFont(&plain);
  std::vector<uint8_t> upright = TextImageBytes();
  ASSERT_FALSE(upright.empty());
  AppState.ImageX = 12;
  QFont styled = plain;
  styled.setBold(true);
  styled.setItalic(true);
  styled.setUnderline(true);
  styled.setStrikeOut(true);
  ChooseFont(&styled);
  EXPECT_EQ(TextImageBytes(), upright);
  EXPECT_EQ(AppState.ImageX, 0) << "confirming renders again";
}

TEST_F(FontFixture, WithNoTextureNameTheLabelChangesThenTheFontMessageShows) {
  ReplaceFieldText(ImageNameField, "");
  QFont font("DejaVu Sans");
  font.setPointSize(30);
  StartMessageWatcher();
  ChooseFont(&font);
  EXPECT_EQ(GetControlText(FontButton), "DejaVu Sans,30");
  EXPECT_EQ(StopMessageWatcher(),
            (std::vector<ShownMessage>{{"font happens", "Can't load DejaVu Sans"}}));
}

// "Arial" and "Times New Roman" reach the renderer through the desktop's aliases; the
// dialog, which lists installed families only, shows another. Confirmed unchanged, the
// face and the size stay as they were.
TEST_F(FontFixture, ConfirmingAnAliasFaceUnchangedKeepsIt) {
  for (const char* face : {"Arial", "Times New Roman"}) {
    AppState.FontName = face;
    WhenUnchanged = true;
    ChooseFont(nullptr);
    EXPECT_EQ(AppState.FontName, face);
    EXPECT_EQ(AppState.FontSize, 64);
    EXPECT_EQ(GetControlText(FontButton), std::string(face) + ",64");
    EXPECT_TRUE(!AppState.TextImage.Empty()) << "a confirmed dialog renders";
  }
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
