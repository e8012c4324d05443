// glimmet-render refuses a label that is too large from its measures alone: one too tall
// for an image, and one whose picture would pass the picture budget (256 MiB unless
// --max-picture-mib says otherwise). Each refusal runs under an address-space limit far
// below what the picture would take, so a program that drew first would fail otherwise.
//
// Facts used here:
// - A picture holds 4 bytes a pixel; a MiB is 2^20 bytes; the budget refuses a picture
//   of more bytes than it, not one of as many.
// - --padding P adds P transparent pixels on every side of the picture, and --scale
//   multiplies the padding with the size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define BUDGET_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUDGET_TEST_ASAN 1
#endif
#endif

constexpr int64_t PixelBytes = 4;
constexpr int64_t MiB = int64_t(1) << 20;
// The address space the program is given where it must refuse: a small part of what any
// of the refused pictures would take.
constexpr int LimitKiB = 512 * 1024;
constexpr const char* Fill = "#808080";

// Runs glimmet-render in folder with its address space limited to LimitKiB.
RunResult RunLimited(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", "ulimit -v " + std::to_string(LimitKiB) + " && exec \"$0\" \"$@\"",
                                    RenderProgram};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", folder, shell);
}

// The size of the picture glimmet-render makes with the arguments, from the PNG it writes.
bool RenderedSize(const TempFolder& folder, std::vector<std::string> args, int& width, int& height) {
  const std::string out = folder.File("measured.png");
  args.insert(args.end(), {"-o", out});
  const RunResult r = RunRender(folder.Path, args);
  std::vector<uint8_t> rgba;
  EXPECT_EQ(r.Code, 0) << r.Err;
  return r.Code == 0 && DecodePng(out, width, height, rgba);
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

#ifdef BUDGET_TEST_ASAN
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "the sanitiser's shadow memory needs more address space than the limit"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

// 100,000 lines, some 9.5 million rows: refused as too tall from the measures, with the
// picture never made.
TEST(PictureBudget, AHundredThousandLinesAreRefusedFromTheirMeasures) {
  SKIP_UNDER_ASAN();
  TempFolder folder;
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "x\\n";
  WriteText(folder.File("list.txt"), text + "\n");
  const RunResult r = RunLimited(folder.Path, {"--fill", Fill, "--escapes", "--batch", "list.txt",
                                               "--output-dir", "out"});
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_NE(r.Err.find("glimmet-render: the text measures "), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(" pixels: no image can be made of it"), std::string::npos) << r.Err;
}

// --padding 1024 --scale 4 around two lines 40 cells apart: a picture 8192 pixels wider
// and higher than the text's (the padding's limit, 4096, as drawn), about 8700 x 24400
// pixels and 800 MiB, refused under the default budget with its measures and the limit.
TEST(PictureBudget, ThePaddingsPictureIsRefusedBeyond256MiB) {
  SKIP_UNDER_ASAN();
  TempFolder folder;
  const std::vector<std::string> text = {"--font", "DejaVu Sans", "--fill", Fill, "--line-spacing", "40",
                                         "--scale", "4", "Hg\nHg", "--escapes"};
  int width = 0, height = 0;
  ASSERT_TRUE(RenderedSize(folder, text, width, height));
  std::vector<std::string> padded = text;
  padded.insert(padded.end(), {"--padding", "1024", "-o", "big.png"});
  const RunResult r = RunLimited(folder.Path, padded);
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_GT(PixelBytes * (width + 8192) * (height + 8192), int64_t(LimitKiB) * 1024 * 3 / 2);
  const std::string expected = "glimmet-render: the picture of " + SizeText(width + 8192, height + 8192) +
                               " would be more than 256 MiB (--max-picture-mib raises the limit)\n";
  EXPECT_EQ(r.Err, expected);
  EXPECT_NE(access(folder.File("big.png").c_str(), F_OK), 0);
}

// --max-picture-mib 1: the largest padding whose picture fits in 1 MiB is made, one more
// pixel of it is refused; for one line and for two.
TEST(PictureBudget, TheOptionSetsTheBudgetToTheByte) {
  TempFolder folder;
  for (const std::string text : {"x", "x\\nyy"}) {
    int width = 0, height = 0;
    ASSERT_TRUE(RenderedSize(folder, {"--fill", Fill, "--escapes", text}, width, height));
    int64_t padding = 0;
    while ((width + 2 * (padding + 1)) * (height + 2 * (padding + 1)) * PixelBytes <= MiB) ++padding;
    int madeWidth = 0, madeHeight = 0;
    ASSERT_TRUE(RenderedSize(folder, {"--fill", Fill, "--escapes", "--max-picture-mib", "1", "--padding",
                                      std::to_string(padding), text},
                             madeWidth, madeHeight));
    EXPECT_EQ(madeWidth, width + 2 * padding) << text;
    EXPECT_EQ(madeHeight, height + 2 * padding) << text;
    const RunResult r = RunRender(folder.Path, {"--fill", Fill, "--escapes", "--max-picture-mib", "1", "--padding",
                                                std::to_string(padding + 1), "-o", "over.png", text});
    EXPECT_EQ(r.Code, 1) << text;
    EXPECT_EQ(r.Err, "glimmet-render: the picture of " +
                         SizeText(width + 2 * (padding + 1), height + 2 * (padding + 1)) +
                         " would be more than 1 MiB (--max-picture-mib raises the limit)\n")
        << text;
    EXPECT_NE(access(folder.File("over.png").c_str(), F_OK), 0) << text;
  }
}

TEST(PictureBudget, TheOptionTakesWholeMiBFromOneTo4096) {
  TempFolder folder;
  for (const std::string value : {"0", "-1", "4097", "1.5", "x", ""}) {
    const RunResult r = RunRender(folder.Path, {"--max-picture-mib", value, "x"});
    EXPECT_EQ(r.Code, 2) << value;
    EXPECT_EQ(r.Err, "glimmet-render: --max-picture-mib needs whole MiB from 1 to 4096, not \"" + value + "\" (see --help)\n")
        << value;
  }
}

}  // namespace
