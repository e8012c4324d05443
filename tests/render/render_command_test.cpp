// glimmet-render run as a process: its PNG files are byte for byte what the window saves
// for the same typed text, font, size and texture, and its usage, failures and batch mode
// behave as its --help says.
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/window/app_state.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "codecs/png_encoder.h"
#include "tests/render/run_render.h"
#include "tests/window/app_support.h"
#include "tests/window/gui_support.h"

namespace {

const char* const WindowProgram = GLIMMET_WINDOW;

// True when text is exactly one line that contains part.
bool OneLineWith(const std::string& text, const std::string& part) {
  return !text.empty() && text.back() == '\n' &&
         std::count(text.begin(), text.end(), '\n') == 1 && text.find(part) != std::string::npos;
}

uint32_t Ramp(int x, int y) {
  return static_cast<uint32_t>(((37 * x + 5) << 16) | ((53 * y + 9) << 8) | (7 * x + 11 * y + 3));
}

// An 8-bit palettised BMP of width x height using palette entry (x + 2y) mod 4 at (x, y).
std::vector<uint8_t> MakeBmp8(int width, int height) {
  const uint32_t palette[4] = {0x1020F0, 0xF08010, 0x30C060, 0xE0E0E0};
  const int pitch = (width + 3) / 4 * 4;
  const size_t pixelsAt = 14 + 40 + 4 * 4;
  std::vector<uint8_t> file(pixelsAt + static_cast<size_t>(pitch) * height, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, static_cast<uint32_t>(pixelsAt));
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  file[26] = 1;  // planes
  file[28] = 8;  // bits per pixel
  put32(46, 4);  // colours used
  for (int i = 0; i < 4; ++i) put32(54 + 4 * i, palette[i]);  // blue, green, red, 0
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      file[pixelsAt + static_cast<size_t>(height - 1 - y) * pitch + x] = static_cast<uint8_t>((x + 2 * y) % 4);
  return file;
}

// An icon file with one 2 x 2 32-bit image (colour rows, then the 1-bit mask rows).
std::vector<uint8_t> MakeIcon() {
  std::vector<uint8_t> dib(40 + 2 * 2 * 4 + 2 * 4, 0);
  dib[0] = 40;
  dib[4] = 2;   // width
  dib[8] = 4;   // height of colour and mask together
  dib[12] = 1;  // planes
  dib[14] = 32;
  for (size_t i = 40; i < 56; ++i) dib[i] = 0x40;
  std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0,  // reserved, icon, one entry
                               2, 2, 0, 0, 1, 0, 32, 0};
  uint32_t size = static_cast<uint32_t>(dib.size()), offset = 6 + 16;
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// Decodes a PNG into RGBA bytes with libpng's reader; false when it is not one.
bool DecodePng(const std::string& path, std::vector<uint8_t>& rgba) {
  int width = 0, height = 0;
  return ::DecodePng(path, width, height, rgba);
}

// Types UTF-8 text into a field key by key; QTest's own typing knows only ASCII keys, so
// any other character comes as a key press that carries its text.
void TypeAnyText(int control, const std::string& text) {
  QWidget* field = FindControlWidget(control);
  for (QChar ch : QString::fromStdString(text)) {
    if (ch.unicode() < 0x80)
      QTest::keyClick(field, static_cast<char>(ch.unicode()));
    else
      QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

struct SameAsWindowCase {
  const char* Name;
  const char* Settings;  // glimmet.ini of the window, empty for none (the built-in values)
  const char* Texture;   // file made in the folder
  std::vector<uint8_t> (*MakeTexture)();
  const char* Text;
  std::vector<std::string> Options;  // the same font, size and texture for glimmet-render
};

std::vector<uint8_t> Texture24() { return MakeBmp24(5, 3, Ramp); }
std::vector<uint8_t> Texture8() { return MakeBmp8(3, 2); }

}  // namespace

TEST(RenderCommand, WritesTheBytesTheWindowSaves) {
  const SameAsWindowCase cases[] = {
      {"defaults, 24-bit texture", "", "line.bmp", Texture24, "Glimmet go!", {}},
      {"palettised texture, another face and size",
       "[Settings]\nFontName=Times New Roman\nFontSize=30\nImageName=p8.bmp\n", "p8.bmp",
       Texture8, "Wavy \xC3\x9C\x62\x65r fj\xC3\xA4rd",
       {"--font", "Times New Roman", "--size", "30", "--texture", "p8.bmp"}},
      {"icon texture", "[Settings]\nFontName=DejaVu Sans\nFontSize=12\nImageName=i.ico\n",
       "i.ico", MakeIcon, "white glyphs", {"--font=DejaVu Sans", "--size=12", "--texture=i.ico"}},
  };
  for (const SameAsWindowCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GlimmetSession session;
    WriteBytes(session.Folder.File(c.Texture), c.MakeTexture());
    if (*c.Settings) WriteText(session.Folder.File("glimmet.ini"), c.Settings);
    ASSERT_TRUE(session.Start());
    ASSERT_EQ(AppState.Dpi, 96) << "glimmet-render draws for a standard display";
    StartMessageWatcher();
    ReplaceFieldText(TextField, "");
    TypeAnyText(TextField, c.Text);
    ASSERT_TRUE(session.Pump());
    EXPECT_TRUE(StopMessageWatcher().empty());
    ASSERT_TRUE(!AppState.TextImage.Empty());
    const std::string windowFile = session.Folder.File("window.png");
    ASSERT_TRUE(SavePicture(AppState.TextImage.View(), windowFile, PngEncoderTag, 0));

    std::vector<std::string> args = c.Options;
    args.insert(args.end(), {"-o", "command", c.Text});
    RunResult r = RunRender(session.Folder.Path, args);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out + r.Err, "");
    std::vector<uint8_t> command = ReadBytes(session.Folder.File("command.png"));
    ASSERT_FALSE(command.empty());
    EXPECT_TRUE(command == ReadBytes(windowFile)) << "the PNG files differ";

    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DecodePng(session.Folder.File("command.png"), rgba));
    size_t lit = 0, white = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      if (!rgba[i + 3]) continue;
      ++lit;
      white += rgba[i] == 255 && rgba[i + 1] == 255 && rgba[i + 2] == 255;
    }
    EXPECT_GT(lit, 50u);
    if (std::string(c.Texture) == "i.ico") EXPECT_EQ(white, lit) << "an icon gives white glyphs";
    else EXPECT_LT(white, lit / 10);
  }
}

TEST(RenderCommand, HelpExplainsAndExitsZero) {
  TempFolder folder;
  RunResult r = RunRender(folder.Path, {"--help"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Err, "");
  for (const char* part : {"Usage: glimmet-render", "--font", "--size", "--texture", "--output",
                           "--batch", "--output-dir", "--prefix", "label-", "--names",
                           "PNG, JPEG, WebP", "standard output", "up to 1536", "Exit status:",
                           "--outline WIDTH[:COLOUR]", "--outline-texture", "--shadow DX,DY[,BLUR[,COLOUR]]",
                           "--padding", "--align left|center|right", "--line-spacing", "--escapes",
                           "--letter-spacing", "--features", "--scale"})
    EXPECT_NE(r.Out.find(part), std::string::npos) << part;
  EXPECT_TRUE(ListFolder(folder.Path).empty());
}

TEST(RenderCommand, BadUsageExitsTwoWithOneLine) {
  const std::vector<std::string> cases[] = {
      {},
      {"a", "b"},
      {"--size", "big", "x"},
      {"--size", "99999999999", "x"},
      {"--size=", "x"},
      {"--nope", "x"},
      {"--font"},
      {"-o", "", "x"},
      {"--batch", "list.txt", "x"},
      {"-o", "x.png", "--batch", "list.txt"},
      {"--output-dir", "d", "x"},
      {"--prefix", "p", "x"},
      {"--jobs", "2", "x"},
      {"--batch", "list.txt", "--jobs", "-1"},
      {"--batch", "list.txt", "--jobs=many"},
      {"--names", "x"},
      {"--batch", "list.txt", "--names", "--prefix", "p"},
      // Sizes beyond the font module's: 1536 points at 96 dpi is the largest.
      {"--size", "1537", "x"},
      {"--size=-1537", "x"},
      {"--size", "2147483647", "x"},
      // Outputs that name a folder, existing or not.
      {"-o", "dir", "x"},
      {"-o", "dir/", "x"},
      {"-o", "new/", "x"},
      {"--output=.", "x"},
      {"-o", "..", "x"},
      {"-o", "pic", "x"},  // pic.png is a folder
  };
  TempFolder folder;
  WriteText(folder.File("list.txt"), "a\n");
  ASSERT_EQ(mkdir(folder.File("dir").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(folder.File("pic.png").c_str(), 0777), 0);
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "]";
    RunResult r = RunRender(folder.Path, args);
    EXPECT_EQ(r.Code, 2) << shown;
    EXPECT_TRUE(OneLineWith(r.Err, "glimmet-render: ")) << shown << r.Err;
    EXPECT_EQ(r.Out, "") << shown;
  }
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"dir", "list.txt", "pic.png"}));
  EXPECT_TRUE(ListFolder(folder.File("dir")).empty());
  EXPECT_TRUE(ListFolder(folder.File("pic.png")).empty());
}

// A size the font module cannot make is bad usage, not a font failure, and the message
// names the size and the largest one; the largest itself renders.
TEST(RenderCommand, ASizeBeyondTheLargestNamesBoth) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  RunResult r = RunRender(folder.Path, {"--size", "2000", "x"});
  EXPECT_EQ(r.Code, 2);
  EXPECT_TRUE(OneLineWith(r.Err, "--size 2000 is beyond the largest size accepted, 1536 points")) << r.Err;
  r = RunRender(folder.Path, {"--size", "-2000", "x"});
  EXPECT_EQ(r.Code, 2);
  EXPECT_TRUE(OneLineWith(r.Err, "-2000")) << r.Err;
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"line.bmp"});
  r = RunRender(folder.Path, {"--size", "1536", "-o", "big", "."});
  EXPECT_EQ(r.Code, 0) << r.Err;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(::DecodePng(folder.File("big.png"), width, height, rgba));
  EXPECT_GT(height, 2048);  // the cell of an em of 2048 pixels
}

// A negative size is a cell height in points: -100 points at 96 dpi are 133 pixels
// (133.3 rounded), and a text whose ink stays in its cell is a picture that high.
TEST(RenderCommand, ANegativeSizeIsACellHeightInPoints) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  RunResult r = RunRender(folder.Path, {"--size", "-100", "-o", "cell", "ace"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(::DecodePng(folder.File("cell.png"), width, height, rgba));
  EXPECT_EQ(height, 133);
}

// The largest size is the font module's own limit: at several resolutions it opens a
// font at that size and at minus it, and none one beyond.
TEST(RenderCommand, TheLargestSizeIsWhereTheFontModuleStops) {
  for (int32_t dpi : {96, 72, 120, 300}) {
    SCOPED_TRACE(dpi);
    const int32_t largest = LargestFontSize(dpi);
    EXPECT_TRUE(MakeFont("DejaVu Sans", largest, dpi));
    EXPECT_TRUE(MakeFont("DejaVu Sans", -largest, dpi));
    EXPECT_FALSE(MakeFont("DejaVu Sans", largest + 1, dpi));
    EXPECT_FALSE(MakeFont("DejaVu Sans", -largest - 1, dpi));
  }
  EXPECT_EQ(LargestFontSize(StandardDisplayDpi), 1536);
  ReleaseFontRasteriser();
}

TEST(RenderCommand, FailuresExitOneWithTheWindowsTexts) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  WriteText(folder.File("text.bmp"), "not a picture");
  struct Case {
    std::vector<std::string> Args;
    const char* Line;
  } cases[] = {
      {{"--texture", "missing.bmp", "x"}, "Can't load missing.bmp"},
      {{"--texture", "text.bmp", "x"}, "Can't load text.bmp"},
      {{"--texture=", "--font", "Some Face", "x"}, "Can't load Some Face"},
      {{""}, "the text is empty"},
      {{std::string(3000, 'W')}, "pixels: no image can be made of it"},  // far too wide
      {{"-o", "no/such/folder/x", "x"}, "Can't save no/such/folder/x.png"},
  };
  for (const Case& c : cases) {
    RunResult r = RunRender(folder.Path, c.Args);
    EXPECT_EQ(r.Code, 1) << c.Line;
    EXPECT_TRUE(OneLineWith(r.Err, c.Line)) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"line.bmp", "text.bmp"}));
}

TEST(RenderCommand, OutputNamesEndInPng) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  struct Case {
    std::vector<std::string> Args;
    const char* Written;
  } cases[] = {
      {{"x"}, "glimmet.png"},
      {{"-o", "a", "x"}, "a.png"},
      {{"--output=B.PNG", "x"}, "B.PNG"},
      {{"-o", "c.jpg", "--", "-x"}, "c.jpg.png"},
  };
  for (const Case& c : cases) {
    RunResult r = RunRender(folder.Path, c.Args);
    EXPECT_EQ(r.Code, 0) << c.Written << r.Err;
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(DecodePng(folder.File(c.Written), rgba)) << c.Written;
    std::remove(folder.File(c.Written).c_str());
  }
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"line.bmp"});
}

TEST(RenderCommand, BatchWritesOneNumberedFilePerLineAndPrintsNothing) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(3, 3, Ramp));
  WriteText(folder.File("list.txt"), "one\n\nthree\r\nfour");
  RunResult r = RunRender(folder.Path, {"--batch", "list.txt"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
  EXPECT_EQ(ListFolder(folder.Path),
            (std::vector<std::string>{"label-0001.png", "label-0003.png", "label-0004.png",
                                      "line.bmp", "list.txt"}));
  // Each file is the picture of its line alone, the "\r" not part of it.
  ASSERT_EQ(RunRender(folder.Path, {"-o", "three", "three"}).Code, 0);
  EXPECT_EQ(ReadBytes(folder.File("label-0003.png")), ReadBytes(folder.File("three.png")));

  // Standard input, a folder of its own made on the way, and a prefix.
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "label " + std::to_string(i) + "\n";
  r = RunRender(folder.Path, {"--batch", "-", "--output-dir", "out", "--prefix", "w"}, lines);
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
  std::vector<std::string> written = ListFolder(folder.File("out"));
  ASSERT_EQ(written.size(), 12u);
  EXPECT_EQ(written.front(), "w0001.png");
  EXPECT_EQ(written.back(), "w0012.png");

  // Several workers at once write the same files.
  r = RunRender(folder.Path, {"--batch=-", "--output-dir=jobs", "--prefix=w", "--jobs=5"}, lines);
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
  ASSERT_EQ(ListFolder(folder.File("jobs")), written);
  for (const std::string& name : written)
    EXPECT_EQ(ReadBytes(folder.File("jobs/" + name)), ReadBytes(folder.File("out/" + name))) << name;
}

TEST(RenderCommand, BatchStopsAtTheFirstFailure) {
  TempFolder folder;
  WriteText(folder.File("list.txt"), "a\nb\n");
  RunResult r = RunRender(folder.Path, {"--batch", "list.txt", "--texture", "gone.bmp"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "Can't load gone.bmp")) << r.Err;
  r = RunRender(folder.Path, {"--batch", "nothing.txt"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "Can't read nothing.txt")) << r.Err;
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"list.txt"});
}

TEST(RenderCommand, ABatchReportsItsEarliestFailingLine) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  // Line 2 is far wider than an image can be.
  WriteText(folder.File("list.txt"), "a\n" + std::string(3000, 'W') + "\nc\nd\n");
  RunResult r = RunRender(folder.Path, {"--batch", "list.txt", "--output-dir", "one"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "pixels: no image can be made of it")) << r.Err;
  EXPECT_EQ(ListFolder(folder.File("one")), std::vector<std::string>{"label-0001.png"});
  // Two workers: lines 1 and 3 in one, 2 and 4 in the other, which stops at line 2.
  r = RunRender(folder.Path, {"--batch", "list.txt", "--output-dir", "two", "--jobs", "2"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "pixels: no image can be made of it")) << r.Err;
  EXPECT_EQ(ListFolder(folder.File("two")),
            (std::vector<std::string>{"label-0001.png", "label-0003.png"}));
}

// A batch writes each file on a thread of its own while the next label is drawn; where no
// thread can be started (a user at the process limit) the files are written all the same.
TEST(RenderCommand, ABatchWithoutThreadsStillWritesEveryFile) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  WriteText(folder.File("list.txt"), "a\nb\nc\n");
  const std::string out = MakeFolderFor(folder, "out", 0755);
  RunResult threaded = RunRender(folder.Path, {"--batch", "list.txt", "--output-dir", "all"});
  ASSERT_EQ(threaded.Code, 0) << threaded.Err;

  const std::string list = folder.File("list.txt"), texture = folder.File("line.bmp");
  // The unprivileged user reads them, whatever umask they were written under.
  ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  ASSERT_EQ(chmod(texture.c_str(), 0644), 0);
  const std::string program = ProgramFor(folder, RenderProgram);
  ASSERT_FALSE(program.empty());
  int code = RunUnprivileged([&] {
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 126;
    // LeakSanitizer's check at exit needs a thread of its own, which the limit refuses.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    const char* argv[] = {program.c_str(), "--batch", list.c_str(), "--texture",
                          texture.c_str(), "--output-dir", out.c_str(), nullptr};
    execv(program.c_str(), const_cast<char**>(argv));
    return 127;
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(ListFolder(out), ListFolder(folder.File("all")));
  for (const std::string& name : ListFolder(out))
    EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(folder.File("all/" + name))) << name;
}

TEST(RenderCommand, BatchShowsProgressOnATerminal) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  WriteText(folder.File("list.txt"), "a\nb\nc\n");
  RunResult r = RunRenderOnTerminal(folder.Path, {"--batch", "list.txt"});
  EXPECT_EQ(r.Code, 0) << r.Out;
  EXPECT_NE(r.Out.find("3 of 3 lines"), std::string::npos) << r.Out;
  EXPECT_EQ(ListFolder(folder.Path).size(), 5u);
}

// --- Further texture formats ----------------------------------------------------------

std::string FormatFixture(const std::string& name) { return TestDataPath("texture_formats/" + name); }

// A texture of each format gives the picture its reference BMP (Pillow's decode of it)
// gives: the same bytes for a lossless file; for a lossy one the same alpha and every
// colour channel within two levels, the glyphs taking the texture's colours as they are.
TEST(RenderCommand, EachTextureFormatGivesThePictureOfItsReference) {
  struct Case {
    const char* Name;
    bool Lossy;
  } cases[] = {
      {"rgba8.png", false},       {"palette8_trns.png", false}, {"grey1_interlaced.png", false},
      {"rgb16.png", false},       {"grey_alpha8.png", false},   {"lossless_alpha.webp", false},
      {"baseline.jpg", true},     {"progressive.jpg", true},    {"cmyk.jpg", true},
      {"lossy_alpha.webp", true},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.Name;
    const std::string reference = name.substr(0, name.rfind('.')) + ".bmp";
    const char* text = "Wood & grain 42";
    RunResult made = RunRender(folder.Path, {"--texture", FormatFixture(name), "-o", "made", text});
    RunResult wanted = RunRender(folder.Path, {"--texture", FormatFixture(reference), "-o", "wanted", text});
    ASSERT_EQ(made.Code, 0) << made.Err;
    ASSERT_EQ(wanted.Code, 0) << wanted.Err;
    EXPECT_EQ(made.Err, "");
    if (!c.Lossy) {
      EXPECT_TRUE(ReadBytes(folder.File("made.png")) == ReadBytes(folder.File("wanted.png")));
      continue;
    }
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(::DecodePng(folder.File("made.png"), w1, h1, a));
    ASSERT_TRUE(::DecodePng(folder.File("wanted.png"), w2, h2, b));
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    int largest = 0;
    size_t alphaDiffers = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      alphaDiffers += a[i + 3] != b[i + 3];
      for (int k = 0; k < 3; ++k) largest = std::max(largest, std::abs(a[i + k] - b[i + k]));
    }
    EXPECT_EQ(alphaDiffers, 0u);
    EXPECT_LE(largest, 2);
  }
}

// The window registers no further decoder: a PNG texture there is "image happens", the
// same file glimmet-render loads; and the window links none of libjpeg, libwebp and
// libdeflate (the fast and small PNG encodings). glimmet-render links libdeflate, and
// loads libjpeg and libwebp only for a texture of theirs (and ICU only to wrap).
TEST(RenderCommand, TheWindowKeepsToBmpAndIconFiles) {
  GlimmetSession session;
  WriteBytes(session.Folder.File("wood.png"), ReadBytes(FormatFixture("rgb8.png")));
  WriteText(session.Folder.File("glimmet.ini"), "[Settings]\nImageName=wood.png\n");
  ASSERT_TRUE(session.Start());
  StartMessageWatcher();
  TypeInto(TextField, "x");
  ASSERT_TRUE(session.Pump());
  EXPECT_EQ(StopMessageWatcher(),
            (std::vector<ShownMessage>{{"image happens", "Can't load wood.png"}}));
  session.End();
  RunResult r = RunRender(session.Folder.Path, {"--texture", "wood.png", "-o", "label", "x"});
  EXPECT_EQ(r.Code, 0) << r.Err;

  auto libraries = [](const char* program) {
    std::string out;
    if (std::FILE* p = popen(("ldd " + ShellQuoted(program)).c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      pclose(p);
    }
    return out;
  };
  const std::string window = libraries(WindowProgram), render = libraries(RenderProgram);
  ASSERT_NE(window.find("libc.so"), std::string::npos) << window;
  EXPECT_EQ(window.find("libjpeg"), std::string::npos) << window;
  EXPECT_EQ(window.find("libwebp"), std::string::npos) << window;
  EXPECT_EQ(window.find("libdeflate"), std::string::npos) << window;
  EXPECT_EQ(render.find("libjpeg"), std::string::npos) << render;
  EXPECT_EQ(render.find("libwebp"), std::string::npos) << render;
  EXPECT_EQ(render.find("libicu"), std::string::npos) << render;
  EXPECT_NE(render.find("libdeflate"), std::string::npos) << render;
}

// libjpeg and libwebp are loaded by the label whose texture needs one, ICU by one whose
// text is wrapped, and by no other: the dynamic loader's own account of the files it
// loads (LD_DEBUG=files) says which.
TEST(RenderCommand, JpegWebpAndIcuLibrariesLoadOnlyForTheLabelsThatNeedThem) {
  TempFolder folder;
  WriteBytes(folder.File("plain.bmp"), MakeBmp24(5, 3, Ramp));
  const struct {
    std::string Texture;
    std::vector<std::string> Options;
    bool Jpeg, Webp, Icu;
  } cases[] = {
      {folder.File("plain.bmp"), {}, false, false, false},
      {FormatFixture("rgba8.png"), {}, false, false, false},
      {FormatFixture("baseline.jpg"), {}, true, false, false},
      {FormatFixture("lossless_alpha.webp"), {}, false, true, false},
      {folder.File("plain.bmp"), {"--wrap", "40"}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Texture + (c.Options.empty() ? "" : " " + c.Options[0]));
    std::vector<std::string> args = c.Options;
    args.insert(args.end(), {"--texture", c.Texture, "-o", "label", "two words"});
    const RunResult r = RunProgram(RenderProgram, folder.Path, args, {"", {"LD_DEBUG=files"}, {}});
    ASSERT_EQ(r.Code, 0) << r.Err;
    ASSERT_NE(r.Err.find("file=libc.so"), std::string::npos) << "no account of the files loaded: " << r.Err;
    EXPECT_EQ(r.Err.find("file=libjpeg") != std::string::npos, c.Jpeg) << r.Err;
    EXPECT_EQ(r.Err.find("file=libwebp") != std::string::npos, c.Webp) << r.Err;
    EXPECT_EQ(r.Err.find("file=libicuuc") != std::string::npos, c.Icu) << r.Err;
  }
}

// A PNG that claims 30000 x 30000 pixels (2.7 GB decoded) is refused like any texture
// that does not load, with no more memory than a tiny texture takes. The time is shown,
// not bounded.
TEST(RenderCommand, ADecompressionBombIsRefusedWithFlatMemory) {
  constexpr double GrowthBoundMiB = 64;
  TempFolder folder;
  WriteBytes(folder.File("tiny.png"), MakeZeroPng(4, 4, 2, 8, 4));
  WriteBytes(folder.File("claim.png"), MakeZeroPng(30000, 30000, 2, 8, 20));
  WriteBytes(folder.File("whole.png"), MakeZeroPng(30000, 30000, 0, 1, 30000));
  RunResult tiny = RunRender(folder.Path, {"--texture", "tiny.png", "-o", "t", "x"});
  ASSERT_EQ(tiny.Code, 0) << tiny.Err;
  for (const char* bomb : {"claim.png", "whole.png"}) {
    SCOPED_TRACE(bomb);
    RunResult r = RunRender(folder.Path, {"--texture", bomb, "-o", "b", "x"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, std::string("glimmet-render: Can't load ") + bomb +
                         ": too large (more than 256 MiB of pixels)\n");
    EXPECT_LT(r.PeakMiB - tiny.PeakMiB, GrowthBoundMiB);
    std::printf("[figure] %s (%zu bytes): refused in %.0f ms, peak %.1f MiB (tiny texture %.1f MiB, %.0f ms)\n",
                bomb, ReadBytes(folder.File(bomb)).size(), 1000 * r.Seconds, r.PeakMiB,
                tiny.PeakMiB, 1000 * tiny.Seconds);
  }
  EXPECT_FALSE(ReadBytes(folder.File("t.png")).empty());
  EXPECT_TRUE(ReadBytes(folder.File("b.png")).empty());
}

// A texture is the picture its file holds, however many other bytes follow it: a 4 x 4
// PNG padded with zeros to a terabyte (a sparse file, so the disk holds next to nothing)
// loads as the unpadded file does, where reading the file whole could not. What such a
// file costs in memory is measured in bench/texture_bench.cpp.
TEST(RenderCommand, AHugeFileAroundASmallPictureLoadsAsThePicture) {
  constexpr off_t PaddedSize = off_t(1) << 40;
  TempFolder folder;
  std::vector<uint8_t> png = MakeZeroPng(4, 4, 2, 8, 4);
  WriteBytes(folder.File("tiny.png"), png);
  WriteBytes(folder.File("padded.png"), png);
  ASSERT_EQ(truncate(folder.File("padded.png").c_str(), PaddedSize), 0);
  RunResult tiny = RunRender(folder.Path, {"--texture", "tiny.png", "-o", "t", "x"});
  ASSERT_EQ(tiny.Code, 0) << tiny.Err;
  RunResult r = RunRender(folder.Path, {"--texture", "padded.png", "-o", "p", "x"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(ReadBytes(folder.File("p.png")), ReadBytes(folder.File("t.png")));
}

// glimmet-render says why a texture did not load after the window's text; the reasons
// follow from how each file was made.
TEST(RenderCommand, ATextureThatDoesNotLoadNamesTheReason) {
  TempFolder folder;
  std::vector<uint8_t> cut = ReadBytes(FormatFixture("rgb8.png"));
  cut.resize(cut.size() / 2);
  struct Case {
    std::string Name;
    std::vector<uint8_t> File;  // none: the file does not exist
    std::string Reason;
  };
  std::vector<Case> cases = {
      {"missing.png", {}, "cannot be read"},
      {"words.png", {'w', 'o', 'r', 'd', 's'}, "not a picture"},
      {"wide.png", MakeZeroPng(32768, 1, 2, 8, 1), "too large (more than 32767 pixels on a side)"},
      {"big.png", MakeZeroPng(20000, 4500, 0, 1, 4500), "too large (more than 256 MiB of pixels)"},
      {"cut.png", cut, "truncated"},
      {"animated.webp", ReadBytes(FormatFixture("animated.webp")), "an animation"},
      // A JPEG's frame header (32768 x 1, one component) and scan header, nothing more.
      {"wide.jpg",
       {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 1, 0x80, 0, 1, 1, 0x11, 0,
        0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0xFF, 0xD9},
       "too large (more than 32767 pixels on a side)"},
  };
  for (const NamedFile& f : BmpLayoutsNoConversionDraws())
    cases.push_back({f.Name, f.Bytes, "a variant of its format that is not supported"});
  for (const Case& c : cases) {
    if (!c.File.empty()) WriteBytes(folder.File(c.Name), c.File);
    RunResult r = RunRender(folder.Path, {"--texture", c.Name, "-o", "x", "x"});
    EXPECT_EQ(r.Code, 1) << c.Name;
    EXPECT_EQ(r.Err, std::string("glimmet-render: Can't load ") + c.Name + ": " + c.Reason + "\n");
  }
  // The outline's texture the same way.
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  RunResult r = RunRender(folder.Path, {"--outline", "2", "--outline-texture", "cut.png", "-o", "x", "x"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err, "glimmet-render: Can't load cut.png: truncated\n");
}

// What libpng, libjpeg and libwebp would say of a broken file never reaches the
// terminal: a file that fails gives the one "Can't load" line, and a file libpng only
// warns about (an ancillary chunk with a wrong CRC) loads in silence.
TEST(RenderCommand, DecoderMessagesNeverReachTheTerminal) {
  TempFolder folder;
  std::vector<uint8_t> jpeg = ReadBytes(FormatFixture("baseline.jpg"));
  jpeg.resize(jpeg.size() / 2);
  WriteBytes(folder.File("cut.jpg"), jpeg);
  std::vector<uint8_t> png = ReadBytes(FormatFixture("rgb8.png"));
  std::vector<uint8_t> badCrc = png;
  badCrc[badCrc.size() - 20] ^= 0x55;  // inside the last IDAT chunk
  WriteBytes(folder.File("crc.png"), badCrc);
  std::vector<uint8_t> warned(png.begin(), png.begin() + 33);  // signature and IHDR
  AppendPngChunk(warned, "tEXt", {'a', 0, 'b'});
  warned[warned.size() - 1] ^= 0x55;
  warned.insert(warned.end(), png.begin() + 33, png.end());
  WriteBytes(folder.File("warned.png"), warned);
  std::vector<uint8_t> webp = ReadBytes(FormatFixture("lossy.webp"));
  webp.resize(webp.size() - 40);
  WriteBytes(folder.File("cut.webp"), webp);
  for (const char* bad : {"cut.jpg: truncated", "crc.png: corrupt", "cut.webp: truncated"}) {
    const std::string name = std::string(bad).substr(0, std::string(bad).find(':'));
    RunResult r = RunRender(folder.Path, {"--texture", name, "-o", "x", "x"});
    EXPECT_EQ(r.Code, 1) << bad;
    EXPECT_EQ(r.Err, std::string("glimmet-render: Can't load ") + bad + "\n");
  }
  RunResult r = RunRender(folder.Path, {"--texture", "warned.png", "-o", "warned", "x"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out + r.Err, "");
}

// --- Named outputs ------------------------------------------------------------------

TEST(RenderCommand, NamedBatchWritesEachLinesOwnFile) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(3, 3, Ramp));
  // File names are told apart by case, as the file system tells them.
  const std::string list =
      "start_button\tStart\nquit.PNG\tQuit\n\nsave.jpg\tSave as\r\n-\tdash\nLogo\tL\nlogo\tl\n";
  WriteText(folder.File("list.txt"), list);
  RunResult r = RunRender(folder.Path, {"--batch", "list.txt", "--names", "--output-dir", "out"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
  const std::vector<std::string> names = {"-.png", "Logo.png", "logo.png", "quit.PNG",
                                          "save.jpg.png", "start_button.png"};
  EXPECT_EQ(ListFolder(folder.File("out")), names);
  ASSERT_EQ(RunRender(folder.Path, {"-o", "single", "Save as"}).Code, 0);
  EXPECT_EQ(ReadBytes(folder.File("out/save.jpg.png")), ReadBytes(folder.File("single.png")));
  // From standard input in two workers: the same files.
  r = RunRender(folder.Path, {"--batch", "-", "--names", "--output-dir", "two", "--jobs", "2"}, list);
  EXPECT_EQ(r.Code, 0) << r.Err;
  ASSERT_EQ(ListFolder(folder.File("two")), names);
  for (const std::string& name : names)
    EXPECT_EQ(ReadBytes(folder.File("two/" + name)), ReadBytes(folder.File("out/" + name))) << name;
}

// A file that cannot be saved stops the batch there: the lines before it are saved, the
// ones after are not, and the message names the file.
TEST(RenderCommand, ANamedFileThatCannotBeSavedStopsTheBatch) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  ASSERT_EQ(mkdir(folder.File("out").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(folder.File("out/b.png").c_str(), 0777), 0);
  WriteText(folder.File("list.txt"), "a\tA\nb\tB\nc\tC\n");
  RunResult r = RunRender(folder.Path, {"--batch", "list.txt", "--names", "--output-dir", "out"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "Can't save out/b.png")) << r.Err;
  EXPECT_EQ(ListFolder(folder.File("out")), (std::vector<std::string>{"a.png", "b.png"}));
}

// A bad line stops the whole batch before anything is written, anywhere: not the output
// folder, not a file beside it, not a file the name points to.
TEST(RenderCommand, ABadNameRefusesTheWholeBatchAndWritesNothing) {
  TempFolder top;
  const std::string work = top.File("work");
  ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
  WriteBytes(work + "/line.bmp", MakeBmp24(2, 2, Ramp));
  struct stat st;
  const bool tmpXExisted = stat("/tmp/x.png", &st) == 0;
  struct Case {
    std::string List;
    const char* Line;  // the text the message must hold
  } cases[] = {
      {"good\tA\n../x\tB\n", "line 2: "},
      {"/tmp/x\tB\n", "line 1: "},
      {top.File("x") + "\tB\n", "line 1: "},
      {"a/b\tC\n", "line 1: "},
      {"ok\tA\n..\tD\n", "line 2: "},
      {".\tE\n", "line 1: "},
      {"\tF\n", "line 1: the name is empty"},
      {"no tab on this line\n", "line 1: no tab"},
      {"name\t\n", "line 1: no text"},
      {std::string("n\0l\tG\n", 6), "line 1: the name holds a NUL"},
      {"a\tA\nb\tB\na.png\tC\n", "line 3: the name \"a.png\" writes a.png, as line 1 does"},
      {"a.PNG\tA\n\na.PNG\tB\n", "line 3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    WriteText(work + "/list.txt", c.List);
    RunResult r = RunRender(work, {"--batch", "list.txt", "--names", "--output-dir", "out"});
    EXPECT_EQ(r.Code, 2);
    EXPECT_TRUE(OneLineWith(r.Err, c.Line)) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ListFolder(work), (std::vector<std::string>{"line.bmp", "list.txt"}));
    EXPECT_EQ(ListFolder(top.Path), std::vector<std::string>{"work"});
    EXPECT_EQ(stat("/tmp/x.png", &st) == 0, tmpXExisted);
  }
}

// A batch writes into its output folder and nowhere else: a file there that is a
// symbolic link (made by someone else, say) is replaced by the new file, and what it
// pointed to stays as it was or stays missing.
TEST(RenderCommand, ABatchReplacesALinkInItsFolderInsteadOfFollowingIt) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  WriteText(folder.File("kept.txt"), "keep me");
  ASSERT_EQ(mkdir(folder.File("out").c_str(), 0777), 0);
  ASSERT_EQ(symlink("../kept.txt", folder.File("out/evil.png").c_str()), 0);
  ASSERT_EQ(symlink("../made.png", folder.File("out/dangling.png").c_str()), 0);
  ASSERT_EQ(symlink("../kept.txt", folder.File("out/label-0001.png").c_str()), 0);
  WriteText(folder.File("named.txt"), "evil\tE\ndangling\tD\n");
  WriteText(folder.File("numbered.txt"), "N\n");
  EXPECT_EQ(RunRender(folder.Path, {"--batch", "named.txt", "--names", "--output-dir", "out"}).Code, 0);
  EXPECT_EQ(RunRender(folder.Path, {"--batch", "numbered.txt", "--output-dir", "out"}).Code, 0);
  for (const char* name : {"evil.png", "dangling.png", "label-0001.png"}) {
    struct stat st;
    ASSERT_EQ(lstat(folder.File(std::string("out/") + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(DecodePng(folder.File(std::string("out/") + name), rgba)) << name;
  }
  EXPECT_EQ(ReadBytes(folder.File("kept.txt")), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(ListFolder(folder.Path),
            (std::vector<std::string>{"kept.txt", "line.bmp", "named.txt", "numbered.txt", "out"}));
}

// --- Standard output ----------------------------------------------------------------

TEST(RenderCommand, DashWritesThePngToStandardOutput) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(3, 2, Ramp));
  RunResult r = RunRender(folder.Path, {"-o", "-", "Piped"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(RunRender(folder.Path, {"-o", "file", "Piped"}).Code, 0);
  std::vector<uint8_t> file = ReadBytes(folder.File("file.png"));
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::vector<uint8_t>(r.Out.begin(), r.Out.end()) == file);
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"file.png", "line.bmp"}));

  // A standard output that takes no bytes fails the save.
  RunResult full = RunProgram(RenderProgram, folder.Path, {"-o", "-", "Piped"}, {"", {}, "/dev/full"});
  EXPECT_EQ(full.Code, 1);
  EXPECT_TRUE(OneLineWith(full.Err, "Can't save standard output"));
}

// On a terminal the PNG's bytes would be garbage on the screen: refused as bad usage.
TEST(RenderCommand, DashRefusesATerminal) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  RunResult r = RunRenderOnTerminal(folder.Path, {"-o", "-", "x"});
  EXPECT_EQ(r.Code, 2) << r.Out;
  EXPECT_NE(r.Out.find("standard output, which is a terminal"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("PNG\r\n"), std::string::npos);
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"line.bmp"});
}


// A label option's bad value is bad usage: exit 2, one line naming the option, nothing
// written.
TEST(RenderCommand, ALabelOptionsBadValueNamesTheOption) {
  struct Case {
    std::vector<std::string> Args;
    const char* Option;
  };
  const Case cases[] = {
      {{"--outline", "-1"}, "--outline"},
      {{"--outline", "257"}, "--outline"},
      {{"--outline", "2:reddish"}, "--outline"},
      {{"--outline", "2:#12345"}, "--outline"},
      {{"--outline", "2:#1234567"}, "--outline"},
      {{"--outline=2:#12345G"}, "--outline"},
      {{"--shadow", "3"}, "--shadow"},
      {{"--shadow", "1.5,2"}, "--shadow"},
      {{"--shadow", "1,2,256.5"}, "--shadow"},
      {{"--shadow", "1,2,-1"}, "--shadow"},
      {{"--shadow", "1,2,3,#00000"}, "--shadow"},
      {{"--shadow", "1,2,3,#000000,x"}, "--shadow"},
      {{"--padding", "-1"}, "--padding"},
      {{"--padding", "1,2,3"}, "--padding"},
      {{"--align", "middle"}, "--align"},
      {{"--align", "justified"}, "--align"},
      {{"--wrap", "0"}, "--wrap"},
      {{"--wrap", "12.5"}, "--wrap"},
      {{"--wrap", "32768"}, "--wrap"},
      {{"--fit", "100"}, "--fit"},
      {{"--fit", "0x10"}, "--fit"},
      {{"--fit", "10x"}, "--fit"},
      {{"--fit", "10X10"}, "--fit"},
      {{"--fit", "100x100", "--size", "-20"}, "--fit"},
      {{"--line-spacing", "-0.5"}, "--line-spacing"},
      {{"--letter-spacing", "wide"}, "--letter-spacing"},
      {{"--features", "liga="}, "--features"},
      {{"--features", "kern,liga["}, "--features"},
      {{"--scale", "0"}, "--scale"},
      {{"--scale", "-2"}, "--scale"},
      {{"--scale", "64", "--outline", "5"}, "--scale"},
      {{"--outline-texture", "t.bmp"}, "--outline-texture"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.Args;
    args.push_back("x");
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "]";
    RunResult r = RunRender(folder.Path, args);
    EXPECT_EQ(r.Code, 2) << shown;
    EXPECT_TRUE(OneLineWith(r.Err, c.Option)) << shown << r.Err;
  }
  EXPECT_TRUE(ListFolder(folder.Path).empty());
}

// A fractional --scale multiplies the size and every length, the texture's scale too:
// the bytes are those of the lengths multiplied by hand (a whole one frames them:
// exact_scale_test.cpp).
TEST(RenderCommand, ScaleGivesTheBytesOfTheLengthsTimesTheFactor) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  const std::vector<std::string> pairs[][2] = {
      {{"--size", "48", "--scale", "2.5"}, {"--size", "120", "--texture-scale", "2.5"}},
      {{"--size", "30", "--scale", "1.5", "--padding", "2,4,0,1"},
       {"--size", "45", "--padding", "3,6,0,2", "--texture-scale", "1.5"}},
      {{"--size", "20", "--scale=3.5", "--outline", "1.5", "--shadow", "2,-1,2", "--texture-scale", "0.5",
        "--texture-offset", "1,-2"},
       {"--size", "70", "--outline", "5.25", "--shadow", "7,-3,7", "--texture-scale", "1.75", "--texture-offset",
        "4,-7"}},
      {{"--size", "20", "--scale", "2.5", "--fill", "linear-gradient(to right, red 4px, lime 40%, blue 30px)"},
       {"--size", "50", "--fill", "linear-gradient(to right, red 10px, lime 40%, blue 75px)"}},
  };
  for (const auto& pair : pairs) {
    std::vector<std::string> scaled = pair[0], byHand = pair[1];
    scaled.insert(scaled.end(), {"-o", "scaled", "Scale me"});
    byHand.insert(byHand.end(), {"-o", "hand", "Scale me"});
    ASSERT_EQ(RunRender(folder.Path, scaled).Code, 0);
    ASSERT_EQ(RunRender(folder.Path, byHand).Code, 0);
    EXPECT_EQ(ReadBytes(folder.File("scaled.png")), ReadBytes(folder.File("hand.png"))) << pair[0][3];
  }
}

// The user's locale gives the text its language and nothing else: in a locale whose
// decimal sign is a comma, decimal numbers are still read with a point and a comma is
// still no point, so every label has the bytes it has in the C locale. Numbers in a
// --font pattern are among them: a weight, read and written again for fontconfig, and
// a size, which fontconfig reads itself.
TEST(RenderCommand, DecimalsReadTheSameInALocaleWithADecimalComma) {
  TempFolder locales, folder;
  RunResult made = RunProgram("/usr/bin/localedef", folder.Path,
                              {"-i", "de_DE", "-f", "UTF-8", locales.File("de_DE.UTF-8")});
  ASSERT_EQ(made.Code, 0) << "localedef could not make the German locale: " << made.Err;
  const std::vector<std::string> german = {"LOCPATH=" + locales.Path, "LC_ALL=de_DE.UTF-8"};
  const std::vector<std::string> plain = {"LC_ALL=C.UTF-8"};
  ASSERT_EQ(RunProgram("/usr/bin/printf", folder.Path, {"%.1f", "1.5"}, {"", german, {}}).Out, "1,5")
      << "the locale's decimal sign is no comma: the test shows nothing";
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  const std::vector<std::string> rows[] = {
      {"--outline", "1.5", "--shadow", "2,1,2.5", "--line-spacing", "1.25", "--escapes"},
      {"--letter-spacing", "0.5", "--scale", "1.5", "--padding", "1"},
      {"--font", "DejaVu Sans:weight=300.5"},
      {"--font", "DejaVu Sans:size=10.5:weight=700"},
  };
  for (const std::vector<std::string>& row : rows) {
    std::vector<std::string> args = row;
    args.insert(args.end(), {"--size", "20", "-o", "-", "Dezimal\\nzahl"});
    const RunResult inGerman = RunProgram(RenderProgram, folder.Path, args, {"", german, {}});
    const RunResult inC = RunProgram(RenderProgram, folder.Path, args, {"", plain, {}});
    ASSERT_EQ(inC.Code, 0) << row[1] << ": " << inC.Err;
    EXPECT_EQ(inGerman.Code, 0) << row[1] << ": " << inGerman.Err;
    EXPECT_TRUE(inGerman.Out == inC.Out) << row[1] << " draws otherwise in German";
  }
  // A fractional size, and the pixels that make the same one.
  for (const char* size : {"10.5", "14px", "10.5pt"}) {
    const std::vector<std::string> args = {"--size", size, "-o", "-", "Dezimal"};
    const RunResult inGerman = RunProgram(RenderProgram, folder.Path, args, {"", german, {}});
    const RunResult inC = RunProgram(RenderProgram, folder.Path, {"--size", "10.5", "-o", "-", "Dezimal"},
                                     {"", plain, {}});
    ASSERT_EQ(inC.Code, 0) << inC.Err;
    EXPECT_EQ(inGerman.Code, 0) << size << ": " << inGerman.Err;
    EXPECT_TRUE(inGerman.Out == inC.Out) << size << " draws otherwise in German";
  }
  for (const std::vector<std::string>& locale : {german, plain}) {
    const RunResult comma =
        RunProgram(RenderProgram, folder.Path, {"--outline", "1,5", "-o", "x", "x"}, {"", locale, {}});
    EXPECT_EQ(comma.Code, 2) << locale.back();
    EXPECT_TRUE(OneLineWith(comma.Err, "--outline")) << comma.Err;
  }
}

// A newline in TEXT starts a line; in a batch, with --escapes, so does a backslash and
// "n", and two backslashes are one; without --escapes both stay as they are.
TEST(RenderCommand, EscapesMakeLineBreaksInABatch) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  WriteText(folder.File("list.txt"), "two\\nlines\ncut\\\\n\\x\n");
  ASSERT_EQ(RunRender(folder.Path, {"--batch", "list.txt", "--escapes", "--prefix", "e"}).Code, 0);
  ASSERT_EQ(RunRender(folder.Path, {"--batch", "list.txt", "--prefix", "p"}).Code, 0);
  ASSERT_EQ(RunRender(folder.Path, {"-o", "lines", "two\nlines"}).Code, 0);
  ASSERT_EQ(RunRender(folder.Path, {"-o", "escaped", "cut\\n\\x"}).Code, 0);
  ASSERT_EQ(RunRender(folder.Path, {"-o", "literal", "two\\nlines"}).Code, 0);
  EXPECT_EQ(ReadBytes(folder.File("e0001.png")), ReadBytes(folder.File("lines.png")));
  EXPECT_EQ(ReadBytes(folder.File("e0002.png")), ReadBytes(folder.File("escaped.png")));
  EXPECT_EQ(ReadBytes(folder.File("p0001.png")), ReadBytes(folder.File("literal.png")));
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(::DecodePng(folder.File("lines.png"), w1, h1, rgba));
  ASSERT_TRUE(::DecodePng(folder.File("literal.png"), w2, h2, rgba));
  EXPECT_LT(w1, w2);
  EXPECT_GT(h1, h2);
}

// A stroke texture that cannot be loaded fails as a texture does.
TEST(RenderCommand, AnOutlineTextureThatCannotBeLoadedExitsOne) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  RunResult r = RunRender(folder.Path, {"--outline", "2", "--outline-texture", "gone.bmp", "-o", "x", "x"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "Can't load gone.bmp")) << r.Err;
  EXPECT_FALSE(ListFolder(folder.Path).size() > 1);
}

// A label that its outline, shadow and padding would make larger than a picture may be
// is a failure that says so, and nothing is written.
TEST(RenderCommand, ALabelTooLargeToDecorateSaysSo) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  const std::string text(300, 'W');  // some 24000 pixels at 64 points, within a picture
  ASSERT_EQ(RunRender(folder.Path, {"-o", "plain", text}).Code, 0);
  RunResult r = RunRender(folder.Path, {"--padding", "4096", "--shadow", "4096,0,256", "-o", "x", text});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "outline, shadow and padding")) << r.Err;
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"line.bmp", "plain.png"}));
}

// Options spelled out as their defaults say, and lengths given in other forms, give the
// bytes of the shorter form: black for the outline, #00000080 and no blur for the shadow,
// one number for four sides, lines at the left one cell apart, --scale 1 and
// --texture-scale 1 nothing, and the letter spacing scaled with the size.
TEST(RenderCommand, DefaultsSpelledOutGiveTheSameBytes) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  const std::vector<std::string> pairs[][2] = {
      {{"--outline", "2:#000000"}, {"--outline", "2"}},
      {{"--outline", "1.5:#000000FF"}, {"--outline", "1.5"}},
      {{"--shadow", "3,-4,0,#00000080"}, {"--shadow", "3,-4"}},
      {{"--padding", "3,3,3,3"}, {"--padding", "3"}},
      {{"--align", "left", "--line-spacing", "1", "--escapes"}, {"--escapes"}},
      {{"--scale", "1", "--outline", "0", "--padding", "0", "--letter-spacing", "0"}, {}},
      {{"--size", "20", "--scale", "2.5", "--letter-spacing", "1.5"},
       {"--size", "50", "--letter-spacing", "3.75", "--texture-scale", "2.5"}},
      {{"--texture-scale", "1"}, {}},
  };
  for (const auto& pair : pairs) {
    std::vector<std::string> spelled = pair[0], shorter = pair[1];
    spelled.insert(spelled.end(), {"-o", "spelled", "Spelled\\nout"});
    shorter.insert(shorter.end(), {"-o", "shorter", "Spelled\\nout"});
    ASSERT_EQ(RunRender(folder.Path, spelled).Code, 0) << pair[0][0];
    ASSERT_EQ(RunRender(folder.Path, shorter).Code, 0) << pair[0][0];
    EXPECT_EQ(ReadBytes(folder.File("spelled.png")), ReadBytes(folder.File("shorter.png"))) << pair[0][1];
  }
}

// --align and --line-spacing place each line of TEXT as glimmet-render draws that line
// alone: at the left, in the middle (half the room, rounded down) or at the right of the
// widest, its top the spacing times the cell below the line before; nothing else is drawn.
// The texture runs on across the lines: each is the line alone with the texture rolled to
// its place.
TEST(RenderCommand, AlignedLinesAreTheLinesDrawnAlone) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  const std::vector<std::string> lines = {"Wide line", "ab"};
  struct Alone {
    int W = 0, H = 0;
    std::vector<uint8_t> Rgba;
  };
  // A line alone, its texture rolled so its tiles lie where the label's frame puts them.
  const auto drawnAlone = [&](const std::string& line, int left, int top) {
    WriteBytes(folder.File("rolled.bmp"), MakeBmp24Of(5, 3, RolledColours(5, 3, Ramp, -left, -top)));
    Alone a;
    EXPECT_EQ(RunRender(folder.Path, {"--texture", "rolled.bmp", "-o", "alone", line}).Code, 0);
    EXPECT_TRUE(::DecodePng(folder.File("alone.png"), a.W, a.H, a.Rgba));
    return a;
  };
  std::vector<Alone> alone(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) alone[i] = drawnAlone(lines[i], 0, 0);
  const int cell = alone[0].H, widest = alone[0].W;
  ASSERT_GT(widest - alone[1].W, 1);
  for (const char* align : {"left", "center", "right"}) {
    ASSERT_EQ(RunRender(folder.Path, {"--align", align, "--line-spacing", "1.5", "-o", "label",
                                      lines[0] + "\n" + lines[1]})
                  .Code,
              0);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(::DecodePng(folder.File("label.png"), w, h, rgba));
    ASSERT_EQ(w, widest) << align;
    ASSERT_EQ(h, int(std::floor(1.5 * cell + 0.5)) + cell) << align;
    std::vector<uint8_t> expected(rgba.size(), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
      const int room = widest - alone[i].W;
      const int left = std::string(align) == "left" ? 0 : std::string(align) == "center" ? room / 2 : room;
      const int top = int(std::floor(double(i) * 1.5 * cell + 0.5));
      const Alone placed = drawnAlone(lines[i], left, top);
      for (int y = 0; y < placed.H; ++y)
        std::copy_n(&placed.Rgba[size_t(y * placed.W) * 4], size_t(placed.W) * 4,
                    &expected[(size_t(top + y) * size_t(w) + size_t(left)) * 4]);
    }
    EXPECT_EQ(rgba, expected) << align;
  }
}

// A line of several that is too wide to draw fails the label, naming that line's measure,
// as a single line does; so do lines too many to fit one picture. Nothing is written.
TEST(RenderCommand, ALineTooLargeToDrawFailsTheLabel) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  std::string tall;
  for (int i = 0; i < 600; ++i) tall += "x\n";
  const std::string cases[] = {"short\n" + std::string(3000, 'W') + "\nshort", tall};
  for (const std::string& text : cases) {
    RunResult r = RunRender(folder.Path, {"-o", "x", text});
    EXPECT_EQ(r.Code, 1) << text.size();
    EXPECT_TRUE(OneLineWith(r.Err, "pixels: no image can be made of it")) << r.Err;
    EXPECT_EQ(r.Err.find(" 0 x "), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"line.bmp"});
}

// --padding TOP,RIGHT,BOTTOM,LEFT: the plain picture stands that far from each edge, every
// other pixel transparent.
TEST(RenderCommand, PaddingSidesGoTopRightBottomLeft) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 3, Ramp));
  ASSERT_EQ(RunRender(folder.Path, {"-o", "plain", "Pad"}).Code, 0);
  ASSERT_EQ(RunRender(folder.Path, {"--padding", "1,2,3,4", "-o", "padded", "Pad"}).Code, 0);
  int pw = 0, ph = 0, w = 0, h = 0;
  std::vector<uint8_t> plain, padded;
  ASSERT_TRUE(::DecodePng(folder.File("plain.png"), pw, ph, plain));
  ASSERT_TRUE(::DecodePng(folder.File("padded.png"), w, h, padded));
  ASSERT_EQ(w, pw + 2 + 4);
  ASSERT_EQ(h, ph + 1 + 3);
  std::vector<uint8_t> expected(padded.size(), 0);
  for (int y = 0; y < ph; ++y)
    std::copy_n(&plain[size_t(y * pw) * 4], size_t(pw) * 4, &expected[(size_t(y + 1) * size_t(w) + 4) * 4]);
  EXPECT_EQ(padded, expected);
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
