// Timings of the window's hot paths on Qt's offscreen platform: a rendering per keystroke
// (Latin; a line mixing four scripts; a line with colour emoji; the first and later
// renderings that need a fallback face) and a canvas update per mouse move while dragging.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/window/app_shell.h"
#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "text/font_rasteriser.h"
#include "platform/gui_toolkit.h"
#include "text/fonts_text.h"
#include "tests/test_support.h"

namespace {

uint32_t Checker(int x, int y) { return ((x / 8 + y / 8) % 2) ? 0x2080F0 : 0xF0C040; }

QWidget* Canvas() {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QString("control%1").arg(PreviewCanvas)) return w;
  return nullptr;
}

// The 200-character line: words of a sentence repeated.
std::string LongLine() {
  std::string words = "The quick brown fox jumps over the lazy dog. ";
  std::string line;
  while (line.size() < 200) line += words;
  return line.substr(0, 200);
}

void RenderText(benchmark::State& state, const std::string& text) {
  SetControlText(TextField, text);
  for (auto _ : state) RenderTextImage();
  state.counters["width"] = AppState.TextImageWidth;
}

// 40 characters: Latin, Hebrew, Arabic and Chinese, in Arial with two fallback faces.
const char* const MixedLine =
    "Glimmet \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D "
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83\xD9\x85 "
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE5\xAD\x97 ok!!!";
// 40 characters with three colour emoji (a thumbs up, a party popper and a red heart with
// U+FE0F) among Latin words, in Arial with the colour face as its fallback.
const char* const EmojiLine =
    "Label \xF0\x9F\x91\x8D made fast \xF0\x9F\x8E\x89 with love \xE2\x9D\xA4\xEF\xB8\x8F"
    " glimmet";
// A line that needs a fallback face (Hebrew) after Latin in Arial.
const char* const FallbackLine = "Glimmet \xD7\xA9";

void BM_RenderGlimmet(benchmark::State& state) { RenderText(state, "Glimmet"); }
void BM_Render200Characters(benchmark::State& state) { RenderText(state, LongLine()); }
void BM_RenderMixed40Characters(benchmark::State& state) { RenderText(state, MixedLine); }
void BM_RenderEmoji40Characters(benchmark::State& state) { RenderText(state, EmojiLine); }

// The first rendering that needs a fallback face: the rasteriser's caches emptied and the
// font's face made again with a Latin rendering, outside the timing; then fontconfig's
// fallback order is sorted and the fallback face opened within it.
void BM_RenderFirstFallback(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ReleaseTextResources();
    ReleaseFontRasteriser();
    SetControlText(TextField, "Glimmet");
    RenderTextImage();
    SetControlText(TextField, FallbackLine);
    state.ResumeTiming();
    RenderTextImage();
  }
}
// The renderings after it: the order and the face are kept.
void BM_RenderLaterFallback(benchmark::State& state) { RenderText(state, FallbackLine); }

// One mouse move of a drag of "Glimmet": clear, composite and repaint of the canvas.
void BM_UpdateImageDrag(benchmark::State& state) {
  SetControlText(TextField, "Glimmet");
  RenderTextImage();
  QWindow* window = Canvas()->window()->windowHandle();
  QPoint origin = Canvas()->mapTo(Canvas()->window(), QPoint(0, 0));
  QTest::mouseMove(window, origin + QPoint(20, 20));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, origin + QPoint(20, 20));
  QTest::mouseMove(window, origin + QPoint(60, 40));
  // Hand the queued events to the program until the current one is the move.
  while (ToolkitEventQueued()) RunEventLoopStep();
  for (auto _ : state) UpdateImageDrag();
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, origin + QPoint(60, 40));
  while (ToolkitEventQueued()) RunEventLoopStep();
}

BENCHMARK(BM_RenderGlimmet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render200Characters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMixed40Characters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderEmoji40Characters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFirstFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderLaterFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateImageDrag)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(64, 64, Checker));
  if (chdir(folder.Path.c_str()) != 0) return 1;
  if (!StartGlimmet()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  EndGlimmet();
  return 0;
}
