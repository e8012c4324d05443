// Dragging the rendered picture on the canvas with real mouse input.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/app_state.h"
#include "platform/gui_toolkit.h"
#include "image/picture.h"
#include "tests/window/app_support.h"

namespace {

uint32_t Grey(int, int) { return 0x808080; }

std::vector<uint8_t> CanvasBytes() {
  const uint8_t* p = CanvasImagePixels(PreviewCanvas);
  return std::vector<uint8_t>(p, p + CanvasPitch * CanvasHeight);
}

// The canvas as it must look with TextImage composited on black at (ox, oy).
std::vector<uint8_t> ExpectedCanvas(int ox, int oy) {
  std::vector<uint8_t> canvas(CanvasPitch * CanvasHeight, 0);
  const PictureView imageView = AppState.TextImage.View();
  const PictureView* image = AppState.TextImage.Empty() ? nullptr : &imageView;
  for (int y = 0; y < image->Height; ++y) {
    for (int x = 0; x < image->Width; ++x) {
      int cx = ox + x, cy = oy + y;
      if (cx < 0 || cy < 0 || cx >= CanvasWidth || cy >= CanvasHeight) continue;
      const uint8_t* s = image->Pixels + (image->Height - 1 - y) * image->Pitch + 4 * x;
      uint8_t* t = &canvas[(CanvasHeight - 1 - cy) * CanvasPitch + 3 * cx];
      for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>(s[c] * s[3] / 255);
    }
  }
  return canvas;
}

struct DragFixture : testing::Test {
  GlimmetSession Session;
  int W = 0, H = 0;
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(2, 2, Grey));
    ASSERT_TRUE(Session.Start());
    TypeInto(TextField, "!");
    ASSERT_TRUE(Session.Pump());
    W = AppState.TextImageWidth;
    H = AppState.TextImageHeight;
    ASSERT_GT(W, 20);
    ASSERT_LT(W, CanvasWidth - 20);
    ASSERT_LT(H, CanvasHeight - 20);
    Move(1, 1);  // the pointer arrives over the canvas, which starts tracking it
  }
  // Mouse input on the canvas, then the program handles it.
  void Mouse(::Mouse action, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    MouseAt(FindControlWidget(PreviewCanvas), action, QPoint(x, y), button);
    Session.Pump();
  }
  void Press(int x, int y, Qt::MouseButton b = Qt::LeftButton) { Mouse(Mouse::Press, x, y, b); }
  void Move(int x, int y) { Mouse(Mouse::Move, x, y); }
  void Release(int x, int y, Qt::MouseButton b = Qt::LeftButton) { Mouse(Mouse::Release, x, y, b); }
};

}  // namespace

TEST_F(DragFixture, TheHitTestIsTheHalfOpenRectangleOfTheImage) {
  struct Case {
    int X, Y;
    bool Hits;
  } cases[] = {
      {W - 1, 5, true}, {W, 5, false}, {5, H - 1, true}, {5, H, false},
      {0, 0, true},  // transparent corner: the rectangle counts, not the alpha
  };
  for (const Case& c : cases) {
    Press(c.X, c.Y);
    EXPECT_EQ(AppState.Dragging, c.Hits ? 1 : 0) << c.X << "," << c.Y;
    if (c.Hits) {
      EXPECT_EQ(AppState.DragStartX, c.X);
    }
    Release(c.X, c.Y);
    EXPECT_EQ(AppState.Dragging, 0);
    EXPECT_EQ(AppState.ImageX, 0) << "a release where the press was moves nothing";
  }
}

TEST_F(DragFixture, TheImageFollowsThePointerBeyondTheEdgesAndTheReleaseCommits) {
  Press(10, 10);
  Move(15, 30);
  EXPECT_EQ(CanvasBytes(), ExpectedCanvas(5, 20));
  EXPECT_EQ(AppState.ImageX, 0) << "the offset changes only on release";
  Move(-40, 250);  // outside the canvas: the grab keeps the pointer reports coming
  EXPECT_EQ(CanvasBytes(), ExpectedCanvas(-50, 240));
  Release(-35, 251);
  EXPECT_EQ(AppState.ImageX, -45);
  EXPECT_EQ(AppState.ImageY, 241);
  EXPECT_EQ(CanvasBytes(), ExpectedCanvas(-50, 240)) << "nothing is drawn on release";
  // The image now lies below the canvas: a press where it was misses.
  Press(10, 10);
  EXPECT_EQ(AppState.Dragging, 0);
  Release(10, 10);
}

TEST_F(DragFixture, AMissedPressThenAMoveDrawsNothing) {
  std::vector<uint8_t> before = CanvasBytes();
  Press(W + 10, 150);
  Move(W + 40, 160);
  EXPECT_EQ(CanvasBytes(), before);
  Release(W + 40, 160);
  EXPECT_EQ(AppState.ImageX, 0);
  EXPECT_EQ(AppState.ImageY, 0);
}

TEST_F(DragFixture, RightAndMiddleButtonsDoNothing) {
  std::vector<uint8_t> before = CanvasBytes();
  for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
    Press(10, 10, b);
    Move(40, 40);
    Release(40, 40, b);
    EXPECT_EQ(AppState.Dragging, 0);
    EXPECT_EQ(AppState.ImageX, 0);
    EXPECT_EQ(CanvasBytes(), before);
  }
}

TEST_F(DragFixture, ARenderingDuringADragRestartsFromTheOrigin) {
  FindControlWidget(TextField)->setFocus();
  Press(10, 10);
  Move(20, 20);
  EXPECT_EQ(QApplication::focusWidget(), FindControlWidget(TextField)) << "the canvas takes no focus";
  TypeInto(TextField, "x");
  Session.Pump();
  EXPECT_EQ(AppState.ImageX, 0);
  EXPECT_EQ(AppState.Dragging, 1);
  EXPECT_EQ(CanvasBytes(), ExpectedCanvas(0, 0));
  Move(30, 25);
  EXPECT_EQ(CanvasBytes(), ExpectedCanvas(20, 15));
  Release(30, 25);
  EXPECT_EQ(AppState.ImageX, 20);
  EXPECT_EQ(AppState.ImageY, 15);
}

TEST_F(DragFixture, WithoutATextImageAPressStartsADragThatDrawsNothing) {
  ReplaceFieldText(ImageNameField, "missing.bmp");
  StartMessageWatcher();
  TypeInto(TextField, "y");
  Session.Pump();
  ASSERT_EQ(StopMessageWatcher().size(), 1u);
  ASSERT_FALSE(!AppState.TextImage.Empty());
  std::vector<uint8_t> before = CanvasBytes();
  Press(10, 10);
  EXPECT_EQ(AppState.Dragging, 1);
  Move(30, 30);
  EXPECT_EQ(CanvasBytes(), before);
  Release(30, 30);
  EXPECT_EQ(AppState.ImageX, 20);
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
