// A long session in one run: ten thousand renderings typed into the text field and ten
// thousand drag moves on the canvas, through real Qt events and the program's own loop.
// Resident memory must stay flat; under AddressSanitizer the leak check at exit covers
// what memory figures cannot (its quarantine keeps freed memory resident).
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/app_state.h"
#include "platform/gui_toolkit.h"
#include "image/picture.h"
#include "tests/window/app_support.h"
#include "tests/window/process_figures.h"

namespace {

constexpr int Renderings = 10000;
constexpr int DragMoves = 10000;
constexpr int WarmUp = 500;  // memory is taken after these, once caches have filled
constexpr int64_t FlatBoundBytes = 4 << 20;
constexpr unsigned WatchdogSeconds = 600;

uint32_t Checks(int x, int y) { return (x + y) % 2 ? 0x40C040 : 0xC04040; }

// A small font keeps each rendering cheap: what is measured is the repetition.
const char* const SmallFontSettings = "[Settings]\nFontName=Arial\nFontSize=9\nImageName=line.bmp\n";

struct EnduranceFixture : testing::Test {
  GlimmetSession Session;
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(3, 3, Checks));
    WriteText(Session.Folder.File("glimmet.ini"), SmallFontSettings);
    ASSERT_TRUE(Session.Start());
    ASSERT_EQ(AppState.FontSize, 9);
    StartMessageWatcher();
  }
  void TearDown() override { EXPECT_TRUE(StopMessageWatcher().empty()); }
};

void Report(const char* what, int count, double seconds, int64_t afterWarmUp, int64_t atEnd) {
  std::printf("[figure] %d %s: %.2f s (%.1f us each), resident %.1f MiB after %d, %.1f MiB at "
              "the end (growth %.2f MiB), peak %.1f MiB\n",
              count, what, seconds, 1e6 * seconds / count, afterWarmUp / BytesPerMiB, WarmUp,
              atEnd / BytesPerMiB, (atEnd - afterWarmUp) / BytesPerMiB,
              PeakResidentBytes() / BytesPerMiB);
}

void ExpectFlat(int64_t afterWarmUp, int64_t atEnd) {
  if (UnderAddressSanitizer) return;
  EXPECT_LT(atEnd - afterWarmUp, FlatBoundBytes);
}

}  // namespace

// Each keystroke (a letter, then Backspace, in turn) is a change of the text field that
// the loop hands to the rendering: the font made, the texture read, the picture built.
TEST_F(EnduranceFixture, TenThousandTypedRenderingsKeepMemoryFlat) {
  HangWatchdog watchdog(WatchdogSeconds);
  QWidget* field = FindControlWidget(TextField);
  field->setFocus();
  const std::string start = GetControlText(TextField);
  int64_t afterWarmUp = 0;
  int rendered = 0;
  Stopwatch clock;
  for (int i = 0; i < Renderings; ++i) {
    if (i == WarmUp) afterWarmUp = ResidentBytes();
    int32_t before = AppState.TextImageWidth;
    QTest::keyClick(field, i % 2 ? Qt::Key_Backspace : Qt::Key_W);
    ASSERT_TRUE(Session.Pump());
    rendered += AppState.TextImageWidth != before && !AppState.TextImage.Empty();
  }
  double seconds = clock.Seconds();
  int64_t atEnd = ResidentBytes();
  Report("typed renderings", Renderings, seconds, afterWarmUp, atEnd);
  EXPECT_EQ(rendered, Renderings) << "every keystroke rendered a picture of the new width";
  EXPECT_EQ(GetControlText(TextField), start);
  EXPECT_FALSE(!AppState.FillImage.Empty());
  EXPECT_FALSE(AppState.TextureImage.has_value());
  ExpectFlat(afterWarmUp, atEnd);
}

// One drag held for ten thousand moves: each move repaints the whole canvas. The
// pointer sweeps back and forth, so every move draws the picture somewhere new.
TEST_F(EnduranceFixture, TenThousandDragMovesKeepMemoryFlat) {
  TypeInto(TextField, "!");
  ASSERT_TRUE(Session.Pump());
  ASSERT_TRUE(!AppState.TextImage.Empty());
  HangWatchdog watchdog(WatchdogSeconds);
  QWidget* canvas = FindControlWidget(PreviewCanvas);
  MouseAt(canvas, Mouse::Move, QPoint(2, 2));
  MouseAt(canvas, Mouse::Press, QPoint(2, 2));
  ASSERT_TRUE(Session.Pump());
  ASSERT_EQ(AppState.Dragging, 1);

  constexpr int Sweep = 400;  // pixels of one way across
  auto pointAt = [](int i) {
    int t = i % (2 * Sweep);
    int x = t < Sweep ? t : 2 * Sweep - t;
    return QPoint(2 + x, 2 + x / 8);
  };
  int64_t afterWarmUp = 0;
  Stopwatch clock;
  for (int i = 1; i <= DragMoves; ++i) {
    if (i == WarmUp) afterWarmUp = ResidentBytes();
    MouseAt(canvas, Mouse::Move, pointAt(i));
    ASSERT_TRUE(Session.Pump());
  }
  double seconds = clock.Seconds();
  int64_t atEnd = ResidentBytes();
  Report("drag moves", DragMoves, seconds, afterWarmUp, atEnd);

  // The last move drew the picture where the pointer is, on black.
  QPoint last = pointAt(DragMoves);
  const int left = last.x() - 2, top = last.y() - 2;
  const uint8_t* pixels = CanvasImagePixels(PreviewCanvas);
  int outside = 0, inside = 0;
  for (int y = 0; y < CanvasHeight; ++y) {
    const uint8_t* row = pixels + (CanvasHeight - 1 - y) * CanvasPitch;
    for (int x = 0; x < CanvasWidth; ++x) {
      bool lit = row[3 * x] | row[3 * x + 1] | row[3 * x + 2];
      bool within = x >= left && x < left + AppState.TextImageWidth && y >= top &&
                    y < top + AppState.TextImageHeight;
      (within ? inside : outside) += lit;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 20);
  MouseAt(canvas, Mouse::Release, last);
  ASSERT_TRUE(Session.Pump());
  EXPECT_EQ(AppState.Dragging, 0);
  EXPECT_EQ(AppState.ImageX, last.x() - 2);
  EXPECT_EQ(AppState.ImageY, last.y() - 2);
  ExpectFlat(afterWarmUp, atEnd);
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
