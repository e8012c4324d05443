// Dropping files on the image-name field: only there, only file lists, always a copy.
#include <QApplication>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "platform/gui_toolkit.h"
#include "image/picture.h"
#include "tests/window/app_support.h"

namespace {

uint32_t Red(int, int) { return 0xFF0000; }

struct DropFixture : testing::Test {
  GlimmetSession Session;
  std::string Texture, Empty, NotImage;
  void SetUp() override {
    ASSERT_TRUE(Session.Start());
    Texture = Session.Folder.File("red texture.bmp");
    WriteBytes(Texture, MakeBmp24(3, 3, Red));
    Empty = Session.Folder.File("empty.bmp");
    WriteText(Empty, "");
    NotImage = Session.Folder.File("notes.txt");
    WriteText(NotImage, "hello");
  }
  QWidget* Field() { return FindControlWidget(ImageNameField); }
};

}  // namespace

TEST_F(DropFixture, TheFirstDroppedFileBecomesTheTextureAndRenders) {
  AppState.ImageX = 33;
  DragOutcome drop = DragOnto(Field(), FileDragData({Texture, NotImage}),
                              Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
  ASSERT_TRUE(drop.Dropped);
  EXPECT_EQ(drop.Action, Qt::CopyAction) << "a held key never turns the drop into a move";
  StartMessageWatcher();
  ASSERT_TRUE(Session.Pump());
  EXPECT_TRUE(StopMessageWatcher().empty());
  EXPECT_EQ(GetControlText(ImageNameField), Texture);
  ASSERT_TRUE(!AppState.TextImage.Empty());
  EXPECT_EQ(AppState.ImageX, 0);
  struct stat st;
  EXPECT_EQ(stat(Texture.c_str(), &st), 0) << "the source file stays where it is";
}

TEST_F(DropFixture, FoldersEmptyAndMissingFilesFirstAreIgnored) {
  std::string missing = Session.Folder.File("gone.bmp");
  for (const std::string& first : {Session.Folder.Path, Empty, missing}) {
    ASSERT_TRUE(DragOnto(Field(), FileDragData({first, Texture}), Qt::CopyAction).Dropped);
    StartMessageWatcher();
    ASSERT_TRUE(Session.Pump());
    EXPECT_TRUE(StopMessageWatcher().empty()) << first;
    EXPECT_EQ(GetControlText(ImageNameField), "line.bmp") << first;
    EXPECT_FALSE(!AppState.TextImage.Empty()) << first;
  }
}

TEST_F(DropFixture, ANonImageFileShowsItsPathAndTheImageMessage) {
  ASSERT_TRUE(DragOnto(Field(), FileDragData({NotImage}), Qt::CopyAction).Dropped);
  StartMessageWatcher();
  ASSERT_TRUE(Session.Pump());
  EXPECT_EQ(StopMessageWatcher(),
            (std::vector<ShownMessage>{{"image happens", "Can't load " + NotImage}}));
  EXPECT_EQ(GetControlText(ImageNameField), NotImage);
  Session.End();
  std::vector<uint8_t> ini = ReadBytes(Session.Folder.File("glimmet.ini"));
  EXPECT_NE(std::string(ini.begin(), ini.end()).find("ImageName = " + NotImage + "\r\n"),
            std::string::npos);
}

TEST_F(DropFixture, TextDataMoveOnlySourcesAndOtherPlacesAreRefused) {
  EXPECT_FALSE(DragOnto(Field(), TextDragData(Texture), Qt::CopyAction).Entered);
  EXPECT_FALSE(DragOnto(Field(), FileDragData({Texture}), Qt::MoveAction).Entered);
  EXPECT_FALSE(DragOnto(Field(), FileDragData({Texture}), Qt::LinkAction).Entered);
  auto* mixed = new QMimeData;
  mixed->setUrls({QUrl("https://example.com/a.bmp"), QUrl::fromLocalFile(QString::fromStdString(Texture))});
  EXPECT_FALSE(DragOnto(Field(), mixed, Qt::CopyAction).Entered) << "a list with a web address";
  for (int other : {PreviewCanvas, FontButton, TextField})
    EXPECT_FALSE(DragOnto(FindControlWidget(other), FileDragData({Texture}), Qt::CopyAction).Entered)
        << other;
  EXPECT_TRUE(Session.Pump());
  EXPECT_FALSE(ToolkitEventQueued());
  EXPECT_EQ(GetControlText(ImageNameField), "line.bmp");
  EXPECT_FALSE(!AppState.TextImage.Empty());
}

TEST(QueryFileSize, GivesMinusOneMinusTwoOrTheSize) {
  TempFolder dir;
  WriteText(dir.File("five"), "12345");
  WriteText(dir.File("zero"), "");
  EXPECT_EQ(QueryFileSize(""), -1);
  EXPECT_EQ(QueryFileSize(dir.File("missing")), -1);
  EXPECT_EQ(QueryFileSize(dir.Path), -2);
  EXPECT_EQ(QueryFileSize(dir.Path + "/"), -2);
  EXPECT_EQ(QueryFileSize("/"), -2);
  EXPECT_EQ(QueryFileSize(dir.File("five")), 5);
  EXPECT_EQ(QueryFileSize(dir.File("zero")), 0);
  // A sparse file of 5 GiB: the size is taken in 64 bits.
  std::string big = dir.File("big");
  WriteText(big, "");
  ASSERT_EQ(truncate(big.c_str(), 5LL << 30), 0);
  EXPECT_EQ(QueryFileSize(big), 5LL << 30);
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
