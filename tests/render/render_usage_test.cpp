// glimmet-render run as a process where its usage meets its edges: messages that never
// hand a control byte to the terminal, usage errors found before anything is written,
// the limits of the lengths met on purpose, and values that would draw something other
// than was asked (a zero size, a size scaled to nothing, a fill's alpha, a letter
// spacing truncated instead of rounded).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

uint32_t Ramp(int x, int y) { return uint32_t((40 * x) << 16 | (60 * y) << 8 | (200 - 10 * (x + y))); }

// True when text is one line, valid UTF-8 as the C library's UTF-8 locale reads it,
// and holds no character that locale calls a control but the newline that ends it.
bool OnePrintableLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8 == locale_t(0)) return false;
  const locale_t before = uselocale(utf8);
  std::mbstate_t state{};
  bool printable = true;
  const size_t end = text.size() - 1;
  for (size_t at = 0; at < end && printable;) {
    wchar_t c = 0;
    const size_t n = std::mbrtowc(&c, text.data() + at, end - at, &state);
    printable = n != 0 && n != size_t(-1) && n != size_t(-2) && !std::iswcntrl(wint_t(c));
    at += printable ? n : 0;
  }
  uselocale(before);
  freelocale(utf8);
  return printable;
}

struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgba;
};

// The picture glimmet-render writes to standard output for the arguments.
Picture Drawn(const TempFolder& folder, std::vector<std::string> args) {
  args.insert(args.end(), {"-o", "-"});
  Picture p;
  const std::string file = folder.File("drawn.png");
  const RunResult r = RunProgram(RenderProgram, folder.Path, args, RunSettings{"", {}, file});
  EXPECT_EQ(r.Code, 0) << Shown(args) << r.Err;
  EXPECT_TRUE(DecodePng(file, p.Width, p.Height, p.Rgba)) << Shown(args);
  std::remove(file.c_str());
  return p;
}

}  // namespace

// Every message that quotes what the user gave (an option's value or name, a file, a
// font, a batch line's name, a pattern) shows a control byte (C0, DEL, C1 in UTF-8) and
// a byte outside valid UTF-8 as \xHH; printable UTF-8 in any script shows as it is.
TEST(RenderUsage, MessagesShowControlBytesEscaped) {
  struct Case {
    std::vector<std::string> Args;
    std::string Input;  // the batch list on standard input
    int Code;
    std::string Shows;
  };
  const Case cases[] = {
      {{"--size", "\x1b[31mRED", "x"}, "", 2, "--size needs points (48, 10.5, 12pt) or pixels (14px), not \"\\x1b[31mRED\""},
      {{"--nope\a", "x"}, "", 2, "unknown option --nope\\x07"},
      {{"--png", "fa\x7fst", "x"}, "", 2, "not \"fa\\x7fst\""},
      {{"--align", "\xc2\x9b" "31m", "x"}, "", 2, "not \"\\xc2\\x9b31m\""},  // C1 CSI, U+009B
      {{"--emoji", "\xc2\x80\xc2\x9f\xc2\xa0x"}, "", 2, "not \"\\xc2\\x80\\xc2\\x9f\xc2\xa0x\""},
      // Bytes that are no UTF-8: a stray byte, an overlong "/", a surrogate, a cut end.
      {{"--emoji", "\xff" "a\xc0\xaf" "b\xed\xa0\x80" "c\xe6\x97", "x"}, "", 2,
       "not \"\\xffa\\xc0\\xafb\\xed\\xa0\\x80c\\xe6\\x97\""},
      {{"--align", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "x"}, "", 2, "not \"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\""},
      {{"--png", "\xe6\x97\xa5\xe6\x9c\xac", "x"}, "", 2, "not \"\xe6\x97\xa5\xe6\x9c\xac\""},
      {{"--outline", "2:#\t00000", "x"}, "", 2, "not \"2:#\\x0900000\""},
      {{"--texture", "wood\n\x1b[2J.bmp", "x"}, "", 1, "Can't load wood\\x0a\\x1b[2J.bmp: cannot be read"},
      {{"--strict", "--font", "No\x1b[5m Such Face", "x"}, "", 1, "Can't load No\\x1b[5m Such Face (fontconfig gives "},
      {{"--batch", "-", "--names"}, "ok\tA\nb\x1b[8m/c\tB\n", 2, "line 2: the name \"b\\x1b[8m/c\" holds a \"/\""},
      {{"--list-fonts", "Sans:weight=\x1b"}, "", 2, "the pattern \"Sans:weight=\\x1b\""},
  };
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.Args));
    const RunResult r = RunRender(folder.Path, c.Args, c.Input);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Err.rfind("glimmet-render: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(c.Shows), std::string::npos) << r.Err;
    EXPECT_TRUE(OnePrintableLine(r.Err)) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"line.bmp"});
}

// A --prefix that holds a "/" would put the files outside the output folder: bad usage,
// found before any file is written, as a bad --names line is.
TEST(RenderUsage, APrefixWithASlashIsBadUsageBeforeAnythingIsWritten) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  WriteText(folder.File("list.txt"), "a\nb\n");
  ASSERT_EQ(mkdir(folder.File("out").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(folder.File("out/sub").c_str(), 0777), 0);
  for (const char* prefix : {"sub/", "sub/x-", "../up-", "/"}) {
    SCOPED_TRACE(prefix);
    const RunResult r = RunRender(folder.Path, {"--batch", "list.txt", "--output-dir", "out", "--prefix", prefix});
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Err, "glimmet-render: --prefix \"" + std::string(prefix) +
                         "\" holds a \"/\": name the folder with --output-dir (see --help)\n");
  }
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"line.bmp", "list.txt", "out"}));
  EXPECT_EQ(ListFolder(folder.File("out")), std::vector<std::string>{"sub"});
  EXPECT_TRUE(ListFolder(folder.File("out/sub")).empty());
  const RunResult r = RunRender(folder.Path, {"--batch", "list.txt", "--output-dir", "out/sub", "--prefix", "x-"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(ListFolder(folder.File("out/sub")), (std::vector<std::string>{"x-0001.png", "x-0002.png"}));
}

// A size of 0 would draw at the rasteriser's own default height: bad usage, scaled or
// not, and nothing is written.
TEST(RenderUsage, ASizeOfZeroIsBadUsage) {
  const std::vector<std::string> cases[] = {
      {"--size", "0", "x"}, {"--size=-0", "x"}, {"--size", "0", "--scale", "2", "x"},
      {"--batch", "list.txt", "--size", "0"},
  };
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  WriteText(folder.File("list.txt"), "a\n");
  for (const std::vector<std::string>& args : cases) {
    const RunResult r = RunRender(folder.Path, args);
    EXPECT_EQ(r.Code, 2) << Shown(args);
    EXPECT_EQ(r.Err.find("glimmet-render: --size needs a whole number of points other than 0, not \""), 0u)
        << Shown(args) << r.Err;
    EXPECT_TRUE(OnePrintableLine(r.Err)) << r.Err;
  }
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"line.bmp", "list.txt"}));
}

// A size that --scale rounds to no points draws at the smallest size of its sign, 1 or
// -1 points, never at the rasteriser's default 16-pixel em: the picture is that of
// --size 1 (an em of 1.33 pixels at 96 dpi), a cell a few pixels high. The texture is
// one pixel, which --scale's resizing leaves as it is.
TEST(RenderUsage, ASizeScaledToNothingDrawsAtOnePoint) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(1, 1, Ramp));
  const Picture defaultEm = Drawn(folder, {"--font", "DejaVu Sans", "--size", "12", "Hx"});
  for (const char* size : {"1", "-1"}) {
    SCOPED_TRACE(size);
    const Picture scaled = Drawn(folder, {"--font", "DejaVu Sans", "--size", size, "--scale", "0.4", "Hx"});
    const Picture smallest = Drawn(folder, {"--font", "DejaVu Sans", "--size", size, "Hx"});
    EXPECT_EQ(scaled.Width, smallest.Width);
    EXPECT_EQ(scaled.Height, smallest.Height);
    EXPECT_EQ(scaled.Rgba, smallest.Rgba);
    EXPECT_LT(scaled.Height, 4);
    EXPECT_GT(defaultEm.Height, 4 * scaled.Height);
  }
}

// The limits of the shadow's offsets and of the padding, 4096 pixels, are where they
// are on purpose: each reaches 4096 either way on either axis, the picture growing by
// exactly that much, and one pixel more is bad usage.
TEST(RenderUsage, OffsetsAndPaddingReachTheirLimitAndNoFurther) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  const std::vector<std::string> base = {"--font", "DejaVu Sans", "--size", "12"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), base.begin(), base.end());
    args.push_back("x");
    return args;
  };
  const Picture plain = Drawn(folder, with({}));
  struct Accepted {
    std::vector<std::string> Args;
    int Wider, Taller;
  } accepted[] = {
      {{"--shadow", "4096,0"}, 4096, 0},          {{"--shadow", "-4096,0"}, 4096, 0},
      {{"--shadow", "0,4096"}, 0, 4096},          {{"--shadow", "0,-4096"}, 0, 4096},
      {{"--padding", "4096,0,0,0"}, 0, 4096},     {{"--padding", "0,4096,0,0"}, 4096, 0},
      {{"--padding", "0,0,4096,0"}, 0, 4096},     {{"--padding", "0,0,0,4096"}, 4096, 0},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(Shown(c.Args));
    const Picture p = Drawn(folder, with(c.Args));
    EXPECT_EQ(p.Width, plain.Width + c.Wider);
    EXPECT_EQ(p.Height, plain.Height + c.Taller);
  }
  const std::vector<std::string> refused[] = {
      {"--shadow", "4097,0"},     {"--shadow", "-4097,0"},    {"--shadow", "0,4097"},
      {"--shadow", "0,-4097"},    {"--shadow", "5000,0"},     {"--shadow", "0,5000"},
      {"--padding", "4097"},      {"--padding", "4097,0,0,0"}, {"--padding", "0,4097,0,0"},
      {"--padding", "0,0,4097,0"}, {"--padding", "0,0,0,4097"},
  };
  for (const std::vector<std::string>& args : refused) {
    const RunResult r = RunRender(folder.Path, with(args));
    EXPECT_EQ(r.Code, 2) << Shown(args);
    EXPECT_EQ(r.Err.find("glimmet-render: " + args[0] + " needs "), 0u) << r.Err;
    EXPECT_NE(r.Err.find(" 4096"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"line.bmp"});
}

// The same limits, and the letter spacing's, hold for the lengths as drawn, after --scale
// multiplies them (the shadow's offset rounded to whole pixels, halves up): 2048 times 2
// reaches 4096, and a length the scale takes past its limit is bad usage that names it.
TEST(RenderUsage, TheLimitsHoldForTheLengthsAsScaled) {
  TempFolder folder;
  const std::vector<std::string> base = {"--font", "DejaVu Sans", "--size", "12", "--fill", "black"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), base.begin(), base.end());
    args.push_back("x");
    return args;
  };
  struct Accepted {
    std::vector<std::string> Args;
    const char* Scale;
    int Wider, Taller;  // than the plain label at that scale
  } accepted[] = {
      {{"--shadow", "4096,0"}, "1", 4096, 0},         {{"--shadow", "2048,0"}, "2", 4096, 0},
      {{"--shadow", "0,-2048"}, "2", 0, 4096},        {{"--shadow", "2730,0"}, "1.5", 4095, 0},
      {{"--padding", "0,4096,0,0"}, "1", 4096, 0},    {{"--padding", "0,0,2048,0"}, "2", 0, 4096},
      {{"--letter-spacing", "-2048"}, "2", 0, 0},  // "x" is one cluster: no spacing drawn
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(Shown(c.Args) + " --scale " + c.Scale);
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--scale", c.Scale});
    const Picture plain = Drawn(folder, with({"--scale", c.Scale}));
    const Picture p = Drawn(folder, with(args));
    EXPECT_EQ(p.Width, plain.Width + c.Wider);
    EXPECT_EQ(p.Height, plain.Height + c.Taller);
  }
  const struct {
    std::vector<std::string> Args;
    const char* Shows;
  } refused[] = {
      {{"--shadow", "4096,0", "--scale", "2"}, "shadow's offset longer than 4096 pixels"},
      {{"--shadow", "0,-2049", "--scale", "2"}, "shadow's offset longer than 4096 pixels"},
      {{"--shadow", "2731,0", "--scale", "1.5"}, "shadow's offset longer than 4096 pixels"},
      {{"--padding", "0,0,0,2049", "--scale", "2"}, "padding wider than 4096 pixels"},
      {{"--padding", "4096", "--scale", "1.001"}, "padding wider than 4096 pixels"},
      {{"--letter-spacing", "2048.5", "--scale", "2"}, "letter spacing more than 4096 pixels"},
      {{"--letter-spacing", "-4096", "--scale", "1.5"}, "letter spacing more than 4096 pixels"},
  };
  for (const auto& c : refused) {
    const RunResult r = RunRender(folder.Path, with(c.Args));
    EXPECT_EQ(r.Code, 2) << Shown(c.Args);
    EXPECT_EQ(r.Err.find(std::string("glimmet-render: --scale makes the ") + c.Shows), 0u) << r.Err;
  }
  EXPECT_TRUE(ListFolder(folder.Path).empty());
}

// --fill's alpha is never silently dropped: it is applied. An opaque alpha is the colour
// without one, 00 leaves nothing drawn, 80 something between.
TEST(RenderUsage, AFillsAlphaIsApplied) {
  TempFolder folder;
  const Picture opaque = Drawn(folder, {"--fill", "#102030", "x"});
  const Picture full = Drawn(folder, {"--fill", "#102030FF", "x"});
  const Picture half = Drawn(folder, {"--fill", "#10203080", "x"});
  const Picture none = Drawn(folder, {"--fill", "#10203000", "x"});
  EXPECT_EQ(full.Rgba, opaque.Rgba);
  EXPECT_NE(half.Rgba, opaque.Rgba);
  EXPECT_EQ(half.Width, opaque.Width);
  EXPECT_EQ(none.Rgba, std::vector<uint8_t>(opaque.Rgba.size(), 0));
}

// --letter-spacing is rounded to the nearest 64th of a pixel, the unit text is laid out
// in: 0.2 pixels are 12.8 64ths, so 13, where a truncation would give 12. Over a line of
// 500 clusters (DejaVu Sans makes no ligature of "x") the 499 spacings add 101.4 pixels
// to the unspaced line's width, where truncated ones would add 93.6.
TEST(RenderUsage, LetterSpacingIsRoundedToA64thOfAPixel) {
  constexpr int Clusters = 500;
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  const std::string line(Clusters, 'x');
  const std::vector<std::string> base = {"--font", "DejaVu Sans", "--size", "12"};
  auto spaced = [&](const char* spacing) {
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--letter-spacing", spacing, line});
    return Drawn(folder, args).Width;
  };
  const int unspaced = spaced("0");
  for (const char* spacing : {"0.2", "-0.2"}) {
    SCOPED_TRACE(spacing);
    const double step = std::round(std::stod(spacing) * 64) / 64;
    const double expected = unspaced + (Clusters - 1) * step;
    // The line's width is its 26.6 length rounded once, so within a pixel of this.
    EXPECT_LT(std::abs(spaced(spacing) - expected), 1.0) << "unspaced " << unspaced;
  }
}
