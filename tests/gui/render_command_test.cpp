// glimmet-render run as a process: its PNG files are byte for byte what the window saves
// for the same typed text, font, size and texture, and its usage, failures and batch mode
// behave as its --help says.
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "app/app_state.h"
#include "raster/fonts_text.h"
#include "raster/image_model.h"
#include "raster/png_encoder.h"
#include "tests/gui/app_support.h"
#include "tests/gui/gui_support.h"

namespace {

const char* const RenderProgram = GLIMMET_RENDER;

struct RunResult {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// Runs glimmet-render in folder with the arguments, feeding input to its standard input.
RunResult RunRender(const std::string& folder, const std::vector<std::string>& args,
                    const std::string& input = "") {
  QProcess process;
  process.setWorkingDirectory(QString::fromStdString(folder));
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  process.start(RenderProgram, list);
  RunResult r;
  if (!process.waitForStarted(10000)) return r;
  process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return r;
  r.Code = process.exitCode();
  r.Out = process.readAllStandardOutput().toStdString();
  r.Err = process.readAllStandardError().toStdString();
  return r;
}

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
    ASSERT_EQ(DisplayDpi(), 96) << "glimmet-render draws for a standard display";
    StartMessageWatcher();
    ReplaceFieldText(TextField, "");
    TypeAnyText(TextField, c.Text);
    ASSERT_TRUE(session.Pump());
    EXPECT_TRUE(StopMessageWatcher().empty());
    ASSERT_TRUE(RasterImageExists(TextImage));
    const std::string windowFile = session.Folder.File("window.png");
    ASSERT_TRUE(SaveRasterImage(TextImage, windowFile, PngEncoderTag, 0));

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
                           "--batch", "--output-dir", "--prefix", "label-"})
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
  };
  TempFolder folder;
  WriteText(folder.File("list.txt"), "a\n");
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "]";
    RunResult r = RunRender(folder.Path, args);
    EXPECT_EQ(r.Code, 2) << shown;
    EXPECT_TRUE(OneLineWith(r.Err, "glimmet-render: ")) << shown << r.Err;
    EXPECT_EQ(r.Out, "") << shown;
  }
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"list.txt"});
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

  // Several processes at once write the same files.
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
  // Two processes: lines 1 and 3 in one, 2 and 4 in the other, which stops at line 2.
  r = RunRender(folder.Path, {"--batch", "list.txt", "--output-dir", "two", "--jobs", "2"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(OneLineWith(r.Err, "pixels: no image can be made of it")) << r.Err;
  EXPECT_EQ(ListFolder(folder.File("two")),
            (std::vector<std::string>{"label-0001.png", "label-0003.png"}));
}

TEST(RenderCommand, BatchShowsProgressOnATerminal) {
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  WriteText(folder.File("list.txt"), "a\nb\nc\n");
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(folder.Path.c_str()) != 0) _exit(127);
    execl(RenderProgram, RenderProgram, "--batch", "list.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buffer[256];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<size_t>(n));
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("3 of 3 lines"), std::string::npos) << shown;
  EXPECT_EQ(ListFolder(folder.Path).size(), 5u);
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
