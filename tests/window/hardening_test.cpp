// The program's promise under hostile input: no bad texture file, settings file, text or
// failing disk crashes Glimmet, hangs it, lets its memory grow or loses a file. Every
// case goes through the real window on the offscreen platform with a fixture made here;
// the figures (time, memory) are printed as "[figure]" lines.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "label/text_picture.h"
#include "platform/gui_toolkit.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "codecs/png_encoder.h"
#include "settings/settings_store.h"
#include "tests/window/app_support.h"
#include "tests/window/process_figures.h"

namespace {

// Bounds of the guards. They catch hangs (the watchdog) and leaks, not slowness: how long
// each case takes is printed as a figure, not asserted.
constexpr int64_t GrowthBoundBytes = 20 << 20;
constexpr unsigned WatchdogSeconds = 60;

// BMP and icon facts for the hand-made fixtures (little-endian).
constexpr int BmpFileHeaderBytes = 14;
constexpr int BmpInfoHeaderBytes = 40;
constexpr int IconDirectoryBytes = 6;
constexpr int IconEntryBytes = 16;

uint32_t Teal(int, int) { return 0x208080; }

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A BMP of 60 bytes whose header claims 32767 x 32767 pixels of 24 bits.
std::vector<uint8_t> HugeClaimBmp() {
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(b, 60);
  Put32(b, 0);
  Put32(b, BmpFileHeaderBytes + BmpInfoHeaderBytes);
  Put32(b, BmpInfoHeaderBytes);
  Put32(b, 32767);
  Put32(b, 32767);
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  b.resize(60, 0x55);
  return b;
}

// An icon file of one 16 x 16 entry whose data lies past the end of the file.
std::vector<uint8_t> IconPastTheEnd() {
  std::vector<uint8_t> b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, 1);
  b.insert(b.end(), {16, 16, 0, 0});
  Put16(b, 1);
  Put16(b, 32);
  Put32(b, 40 + 16 * 16 * 4);
  Put32(b, 4096);
  EXPECT_EQ(b.size(), size_t(IconDirectoryBytes + IconEntryBytes));
  return b;
}

// A real PNG file (what Save writes) under a name that ends in .bmp.
void WritePngAsBmp(const std::string& path) {
  const MadePicture scratch = CreatePicture(3, 2, 32, TransparentBackground);
  std::string png = path + ".png";
  ASSERT_TRUE(SavePicture(scratch.Image.View(), png, PngEncoderTag, 0));
  ASSERT_EQ(rename(png.c_str(), path.c_str()), 0);
}

// A path of exactly 4000 bytes under folder, made of names that do not exist.
std::string LongPath(const std::string& folder) {
  constexpr size_t Length = 4000, NameLength = 200;
  const std::string ending = ".bmp";
  std::string path = folder;
  while (path.size() + 1 + NameLength < Length - ending.size()) path += "/" + std::string(NameLength, 'd');
  path += "/";
  path.resize(Length - ending.size(), 'e');
  return path + ending;
}

// A texture that does not load, and whether a drop of it is ignored without a word (a
// size of 0 or no file: the folder, the empty file, the FIFO, /dev/zero, the long path).
struct BadTexture {
  std::string Name;
  std::string Path;
  bool DropIgnored;
};

std::vector<BadTexture> MakeBadTextures(const TempFolder& dir) {
  std::vector<BadTexture> bad;
  WriteText(dir.File("empty.bmp"), "");
  bad.push_back({"empty file", dir.File("empty.bmp"), true});
  mkdir(dir.File("folder.bmp").c_str(), 0755);
  bad.push_back({"folder", dir.File("folder.bmp"), true});
  EXPECT_EQ(mkfifo(dir.File("fifo.bmp").c_str(), 0644), 0);
  bad.push_back({"FIFO", dir.File("fifo.bmp"), true});
  bad.push_back({"/dev/zero", "/dev/zero", true});
  WriteBytes(dir.File("four.bmp"), {'B', 'M', 0, 0});
  bad.push_back({"4-byte file", dir.File("four.bmp"), false});
  std::vector<uint8_t> whole = MakeBmp24(16, 16, Teal);
  WriteBytes(dir.File("truncated.bmp"), std::vector<uint8_t>(whole.begin(), whole.begin() + 100));
  bad.push_back({"truncated BMP", dir.File("truncated.bmp"), false});
  WriteBytes(dir.File("huge.bmp"), HugeClaimBmp());
  bad.push_back({"BMP claiming 32767 x 32767 in 60 bytes", dir.File("huge.bmp"), false});
  WritePngAsBmp(dir.File("png.bmp"));
  bad.push_back({"PNG renamed to .bmp", dir.File("png.bmp"), false});
  WriteBytes(dir.File("icon.ico"), IconPastTheEnd());
  bad.push_back({"icon entry past the end", dir.File("icon.ico"), false});
  bad.push_back({"path of 4000 bytes", LongPath(dir.Path), true});
  EXPECT_EQ(bad.back().Path.size(), 4000u);
  return bad;
}

// Resident memory under the bound; under AddressSanitizer freed memory waits in its
// quarantine, so there only the leak check at exit counts.
void ExpectGrowthBelowBound(int64_t growth) {
  if (UnderAddressSanitizer) return;
  EXPECT_LT(growth, GrowthBoundBytes);
}

bool NoImageSlotHeld() {
  return AppState.TextImage.Empty() && AppState.FillImage.Empty() &&
         !AppState.TextureImage.has_value();
}

std::vector<uint8_t> CanvasBytes() {
  const uint8_t* p = CanvasImagePixels(PreviewCanvas);
  return std::vector<uint8_t>(p, p + CanvasPitch * CanvasHeight);
}

bool CanvasIsBlack() {
  for (uint8_t byte : CanvasBytes())
    if (byte != 0) return false;
  return true;
}

std::vector<ShownMessage> ImageMessage(const std::string& path) {
  return {{"image happens", "Can't load " + path}};
}

struct BadTextureFixture : testing::Test {
  GlimmetSession Session;
  std::vector<BadTexture> Bad;
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(2, 2, Teal));
    ASSERT_TRUE(Session.Start());
    Bad = MakeBadTextures(Session.Folder);
    // One good rendering first, so that fonts and caches are warm before memory is taken.
    TypeInto(TextField, "a");
    ASSERT_TRUE(Session.Pump());
    ASSERT_TRUE(!AppState.TextImage.Empty());
  }
};

}  // namespace

TEST_F(BadTextureFixture, EveryBadTexturePathGivesOneImageMessageQuickly) {
  const int64_t baseline = ResidentBytes();
  for (const BadTexture& bad : Bad) {
    SCOPED_TRACE(bad.Name);
    SetControlText(ImageNameField, "");
    // Typed as a person would; the 4000-byte path is set, since typing it adds nothing.
    if (bad.Path.size() < 200) TypeInto(ImageNameField, bad.Path);
    else SetControlText(ImageNameField, bad.Path);
    ASSERT_TRUE(Session.Pump());
    ASSERT_EQ(GetControlText(ImageNameField), bad.Path);

    HangWatchdog watchdog(WatchdogSeconds);
    StartMessageWatcher();
    Stopwatch clock;
    TypeInto(TextField, "x");
    ASSERT_TRUE(Session.Pump());
    double seconds = clock.Seconds();
    EXPECT_EQ(StopMessageWatcher(), ImageMessage(bad.Path));
    int64_t growth = ResidentBytes() - baseline;
    std::printf("[figure] typed texture, %s: %.1f ms, resident growth %.2f MiB\n",
                bad.Name.c_str(), 1000 * seconds, growth / BytesPerMiB);
    ExpectGrowthBelowBound(growth);
    EXPECT_TRUE(NoImageSlotHeld());
  }
  // The program goes on: a good texture renders again.
  SetControlText(ImageNameField, "line.bmp");
  StartMessageWatcher();
  TypeInto(TextField, "b");
  ASSERT_TRUE(Session.Pump());
  EXPECT_TRUE(StopMessageWatcher().empty());
  EXPECT_TRUE(!AppState.TextImage.Empty());
}

TEST_F(BadTextureFixture, EveryBadTextureDroppedIsIgnoredOrShownAndReported) {
  const int64_t baseline = ResidentBytes();
  QWidget* field = FindControlWidget(ImageNameField);
  for (const BadTexture& bad : Bad) {
    SCOPED_TRACE(bad.Name);
    SetControlText(ImageNameField, "line.bmp");
    HangWatchdog watchdog(WatchdogSeconds);
    StartMessageWatcher();
    Stopwatch clock;
    ASSERT_TRUE(DragOnto(field, FileDragData({bad.Path}), Qt::CopyAction).Dropped);
    ASSERT_TRUE(Session.Pump());
    double seconds = clock.Seconds();
    std::vector<ShownMessage> shown = StopMessageWatcher();
    if (bad.DropIgnored) {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(GetControlText(ImageNameField), "line.bmp");
      EXPECT_TRUE(!AppState.TextImage.Empty()) << "an ignored drop renders nothing";
    } else {
      EXPECT_EQ(shown, ImageMessage(bad.Path));
      EXPECT_EQ(GetControlText(ImageNameField), bad.Path);
      EXPECT_TRUE(NoImageSlotHeld());
      // Back to a picture for the next case.
      SetControlText(ImageNameField, "line.bmp");
      TypeInto(TextField, "c");
      ASSERT_TRUE(Session.Pump());
    }
    int64_t growth = ResidentBytes() - baseline;
    std::printf("[figure] dropped texture, %s: %s, %.1f ms, resident growth %.2f MiB\n",
                bad.Name.c_str(), bad.DropIgnored ? "ignored" : "shown + message",
                1000 * seconds, growth / BytesPerMiB);
    ExpectGrowthBelowBound(growth);
  }
}

// A large file that is no picture at all (a sparse GiB that begins with "XY"): its first
// bytes already say it cannot load, so it must be refused as quickly as a small one and
// without its size in memory.
TEST_F(BadTextureFixture, ALargeFileThatIsNoPictureIsRefusedWithoutBeingReadWhole) {
  constexpr off_t Size = off_t(1) << 30;
  constexpr int64_t ReadBound = 64 << 20;
  std::string path = Session.Folder.File("video.bmp");
  WriteText(path, "XY");
  ASSERT_EQ(truncate(path.c_str(), Size), 0);
  SetControlText(ImageNameField, path);
  HangWatchdog watchdog(WatchdogSeconds);
  const int64_t before = ResidentBytes();
  StartMessageWatcher();
  Stopwatch clock;
  TypeInto(TextField, "x");
  ASSERT_TRUE(Session.Pump());
  double seconds = clock.Seconds();
  EXPECT_EQ(StopMessageWatcher(), ImageMessage(path));
  int64_t peak = PeakResidentBytes() - before;
  std::printf("[figure] typed texture, 1 GiB non-picture: %.1f ms, peak resident growth %.1f MiB\n",
              1000 * seconds, peak / BytesPerMiB);
  EXPECT_LT(peak, ReadBound);
}

// A file dropped from a desktop whose name is not UTF-8 (a Latin-1 "é" as the byte E9):
// the toolkit's paths are UTF-8 text, so the name cannot reach the field intact. It must
// be ignored or reported, never crash the program or load some other file.
TEST_F(BadTextureFixture, ADroppedNameThatIsNotUtf8IsHarmless) {
  std::string name = Session.Folder.File("caf\xE9.bmp");
  WriteBytes(name, MakeBmp24(2, 2, Teal));
  auto* data = new QMimeData;
  QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(Session.Folder.Path)).toEncoded() +
                   "/caf%E9.bmp\r\n";
  data->setData("text/uri-list", uri);
  SetControlText(ImageNameField, "line.bmp");
  StartMessageWatcher();
  DragOutcome drop = DragOnto(FindControlWidget(ImageNameField), data, Qt::CopyAction);
  ASSERT_TRUE(Session.Pump());
  std::vector<ShownMessage> shown = StopMessageWatcher();
  std::string field = GetControlText(ImageNameField);
  std::printf("[figure] dropped non-UTF-8 name: %s, field \"%s\", %zu message(s)\n",
              drop.Dropped ? "dropped" : "refused", field.c_str(), shown.size());
  if (field == "line.bmp") {
    EXPECT_TRUE(shown.empty());
  } else {
    EXPECT_EQ(shown, ImageMessage(field));
  }
}

namespace {

using namespace std::string_literals;

// What the settings store itself reads from the file: the oracle for the start-up.
struct StoredSettings {
  std::string FontName;
  int32_t FontSize = 0;
};

StoredSettings ReadWithTheStore(const std::string& path) {
  StoredSettings read;
  EXPECT_TRUE(OpenSettings(path));
  SelectSettingsGroup("Settings");
  read.FontName = ReadSettingString("FontName", "Arial");
  read.FontSize = ReadSettingInteger("FontSize", 24);
  CloseSettings();
  return read;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A settings file of the header and the given head followed by pseudo-random lines up to
// total bytes, written in 1 MiB chunks.
void WriteLargeSettings(const std::string& path, const std::string& head, size_t total) {
  std::vector<uint8_t> chunk = RandomBytes(1 << 20, 7);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(head.data(), 1, head.size(), f);
  for (size_t done = head.size(); done < total; done += chunk.size())
    std::fwrite(chunk.data(), 1, std::min(chunk.size(), total - done), f);
  ASSERT_EQ(std::fclose(f), 0);
}

// How a keystroke came out after a start with these settings.
enum KeystrokeOutcome { Rendered, FontMessage, EitherOutcome };

struct SettingsCase {
  const char* Name;
  std::vector<uint8_t> Content;  // empty: the 100 MiB file, written on the spot
  KeystrokeOutcome Expected;
};

}  // namespace

TEST(HostileSettings, TheProgramStartsShowsWhatTheStoreReadsAndGoesOn) {
  const std::string longName(1000, 'N');
  std::vector<uint8_t> random = RandomBytes(64 << 10, 1);
  std::vector<uint8_t> headedRandom = Bytes("[Settings]\r\n");
  headedRandom.insert(headedRandom.end(), random.begin(), random.end());
  std::vector<uint8_t> nul = Bytes("[Settings]\0FontName=Liberation Serif\0\0FontSize=\0 30\r\n"
                                   "\0\0FontSize=1\0" "2\0"s);
  SettingsCase cases[] = {
      {"random bytes", random, EitherOutcome},
      {"group header then random bytes", headedRandom, EitherOutcome},
      {"100 MiB", {}, Rendered},
      {"NUL bytes", nul, Rendered},
      {"FontSize 99999999999", Bytes("[Settings]\nFontSize=99999999999\nImageName=line.bmp\n"), FontMessage},
      {"FontSize -2147483648", Bytes("[Settings]\nFontSize=-2147483648\nImageName=line.bmp\n"), FontMessage},
      {"FontSize 0", Bytes("[Settings]\nFontSize=0\nImageName=line.bmp\n"), Rendered},
      {"FontName of 1000 bytes", Bytes("[Settings]\nFontName=" + longName + "\nFontSize=20\nImageName=line.bmp\n"), EitherOutcome},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GlimmetSession session;
    std::string ini = session.Folder.File("glimmet.ini");
    WriteBytes(session.Folder.File("line.bmp"), MakeBmp24(2, 2, Teal));
    if (c.Content.empty()) {
      WriteLargeSettings(ini, "[Settings]\r\nFontName=Liberation Sans\r\nFontSize=30\r\nImageName=line.bmp\r\n", 100u << 20);
    } else {
      WriteBytes(ini, c.Content);
    }
    StoredSettings stored = ReadWithTheStore(ini);

    HangWatchdog watchdog(WatchdogSeconds);
    malloc_trim(0);  // the oracle's read above must not inflate the baseline
    const int64_t before = ResidentBytes();
    Stopwatch startClock;
    ASSERT_TRUE(session.Start());
    double startSeconds = startClock.Seconds();
    EXPECT_EQ(GetControlText(FontButton), stored.FontName + "," + std::to_string(stored.FontSize));
    EXPECT_EQ(AppState.FontName, stored.FontName);
    EXPECT_EQ(AppState.FontSize, stored.FontSize);
    if (c.Content.empty()) {
      EXPECT_EQ(stored.FontSize, 30);
    }

    // The keystroke renders with a texture that loads, whatever the file named.
    SetControlText(ImageNameField, "line.bmp");
    StartMessageWatcher();
    Stopwatch keyClock;
    TypeInto(TextField, "a");
    ASSERT_TRUE(session.Pump());
    double keySeconds = keyClock.Seconds();
    std::vector<ShownMessage> shown = StopMessageWatcher();
    bool rendered = shown.empty() && !AppState.TextImage.Empty();
    bool fontMessage =
        shown == std::vector<ShownMessage>{{"font happens", "Can't load " + stored.FontName}} &&
        AppState.TextImage.Empty();
    EXPECT_TRUE(rendered || fontMessage) << shown.size() << " message(s)";
    if (c.Expected == Rendered) {
      EXPECT_TRUE(rendered);
    } else if (c.Expected == FontMessage) {
      EXPECT_TRUE(fontMessage);
    }
    // The allocator may keep pages that a large file's entries used; what counts is
    // what the program still holds once freed memory is given back.
    const int64_t kept = ResidentBytes() - before;
    malloc_trim(0);
    const int64_t held = ResidentBytes() - before;
    std::printf("[figure] settings, %s: label \"%.40s%s\", start %.1f ms, keystroke %s in %.1f ms, "
                "resident growth %.2f MiB (%.2f MiB once freed pages are returned), peak %.1f MiB\n",
                c.Name, GetControlText(FontButton).c_str(),
                GetControlText(FontButton).size() > 40 ? "..." : "", 1000 * startSeconds,
                rendered ? "rendered" : "gave \"font happens\"", 1000 * keySeconds,
                kept / BytesPerMiB, held / BytesPerMiB, PeakResidentBytes() / BytesPerMiB);
    ExpectGrowthBelowBound(held);

    // What the program read, it writes back: the next start reads the same font.
    session.End();
    StoredSettings again = ReadWithTheStore(ini);
    EXPECT_EQ(again.FontName, stored.FontName);
    EXPECT_EQ(again.FontSize, stored.FontSize);
  }
}

namespace {

// Sets the text field to text through the program's own setter, then types one more
// character as the keystroke that renders. Returns the messages shown.
std::vector<ShownMessage> RenderFieldText(GlimmetSession& session, const QString& text) {
  qobject_cast<QLineEdit*>(FindControlWidget(TextField))->setText(text);
  StartMessageWatcher();
  TypeInto(TextField, " ");
  EXPECT_TRUE(session.Pump());
  return StopMessageWatcher();
}

struct TextFixture : testing::Test {
  GlimmetSession Session;
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(1, 1, Teal));
    ASSERT_TRUE(Session.Start());
  }
  // A good short rendering: the program goes on after whatever came before.
  void ExpectAShortTextRenders() {
    ReplaceFieldText(TextField, "ok");
    StartMessageWatcher();
    ASSERT_TRUE(Session.Pump());
    EXPECT_TRUE(StopMessageWatcher().empty());
    ASSERT_TRUE(!AppState.TextImage.Empty());
    EXPECT_LT(AppState.TextImageWidth, CanvasWidth);
  }
};

}  // namespace

TEST_F(TextFixture, OddTextsRenderOrAreSimplyNotMade) {
  QString invalidUtf8 = QString::fromUtf8("\xFF\xFE\xC3(\xED\xA0\x80\xF4\x90\x80\x80 bad");
  QString loneSurrogates;
  loneSurrogates += QChar(0xD800);
  loneSurrogates += u'x';
  loneSurrogates += QChar(0xDFFF);
  QString combining;
  for (int i = 0; i < 300; ++i) combining += QChar(0x0301 + i % 40);
  struct Case {
    const char* Name;
    QString Text;
    int32_t FontSize;
  } cases[] = {
      {"10000 characters", QString(10000, u'a'), BuiltInFontSize},
      {"10000 characters at 2 points", QString(10000, u'a'), 2},
      {"invalid UTF-8 bytes", invalidUtf8, BuiltInFontSize},
      {"lone surrogates", loneSurrogates, BuiltInFontSize},
      {"only combining marks", combining, BuiltInFontSize},
      {"only spaces", QString(200, u' '), BuiltInFontSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    AppState.FontSize = c.FontSize;  // as a font choice would leave it
    HangWatchdog watchdog(WatchdogSeconds);
    const int64_t before = ResidentBytes();
    Stopwatch clock;
    std::vector<ShownMessage> shown = RenderFieldText(Session, c.Text);
    double seconds = clock.Seconds();
    EXPECT_TRUE(shown.empty());
    int w = AppState.TextImageWidth, h = AppState.TextImageHeight;
    if (!AppState.TextImage.Empty()) {
      EXPECT_EQ(AppState.TextImage.Width(), w);
      EXPECT_EQ(AppState.TextImage.Height(), h);
    } else {
      EXPECT_TRUE(w < 1 || h < 1 || w > MaxImageSide || h > MaxImageSide) << w << " x " << h;
      EXPECT_TRUE(CanvasIsBlack());
    }
    std::printf("[figure] text, %s: %d x %d, %s, %.1f ms, resident growth %.2f MiB\n", c.Name, w,
                h, !AppState.TextImage.Empty() ? "made" : "not made", 1000 * seconds,
                (ResidentBytes() - before) / BytesPerMiB);
    EXPECT_FALSE(!AppState.FillImage.Empty());
    EXPECT_FALSE(AppState.TextureImage.has_value());
  }
  AppState.FontSize = BuiltInFontSize;
  ExpectAShortTextRenders();
}

// Bytes that are not UTF-8 cannot pass through a text field, but the rendering itself
// takes any bytes (the command-line renderer hands them over as they are).
TEST_F(TextFixture, TheRenderingTakesBytesThatAreNotUtf8) {
  const std::string bytes = "\xFF\xFE\xC3(\xED\xA0\x80\xF4\x90\x80\x80\x80\xC0\xAF ok";
  const Font font = MakeFont("Arial", 40, StandardDisplayDpi);
  ASSERT_TRUE(font);
  const LoadedTexture texture = LoadTexture("line.bmp");
  ASSERT_TRUE(texture);
  const LaidOutText laid = LayOutLine(font, bytes);
  const TextPictureSize size = MeasureTextPicture(laid);
  EXPECT_GT(size.Width, 0);
  EXPECT_GT(size.Height, 0);
  const MadePicture picture = MakeTextPicture(laid, size, texture.Image, true);
  ASSERT_TRUE(picture);
  const PictureView image = picture.Image.View();
  int lit = 0;
  for (int i = 3; i < image.Pitch * image.Height; i += 4) lit += image.Pixels[i] != 0;
  EXPECT_GT(lit, 50) << "the valid letters are drawn";
}

TEST_F(TextFixture, AnImageWiderThanTheLargestSideIsNotMadeAndTheProgramGoesOn) {
  TypeInto(TextField, "a");
  ASSERT_TRUE(Session.Pump());
  ASSERT_TRUE(!AppState.TextImage.Empty());
  ASSERT_FALSE(CanvasIsBlack());

  HangWatchdog watchdog(WatchdogSeconds);
  Stopwatch clock;
  std::vector<ShownMessage> shown = RenderFieldText(Session, QString(1200, u'W'));
  double seconds = clock.Seconds();
  EXPECT_TRUE(shown.empty());
  EXPECT_GT(AppState.TextImageWidth, MaxImageSide);
  EXPECT_FALSE(!AppState.TextImage.Empty());
  EXPECT_FALSE(!AppState.FillImage.Empty());
  EXPECT_TRUE(CanvasIsBlack()) << "the canvas is cleared as for an empty text";
  EXPECT_EQ(AppState.ImageX, 0);
  std::printf("[figure] text too wide: %d x %d not made in %.1f ms\n", AppState.TextImageWidth,
              AppState.TextImageHeight, 1000 * seconds);

  // Save has nothing to write, and a drag has nothing to draw.
  bool dialog = false;
  QTimer::singleShot(200, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      dialog = true;
      modal->close();
    }
  });
  FindMenuAction(MenuSave)->trigger();
  ASSERT_TRUE(Session.Pump());
  QTest::qWait(250);
  EXPECT_FALSE(dialog);
  QWidget* canvas = FindControlWidget(PreviewCanvas);
  MouseAt(canvas, Mouse::Move, QPoint(10, 10));
  MouseAt(canvas, Mouse::Press, QPoint(10, 10));
  MouseAt(canvas, Mouse::Move, QPoint(60, 40));
  MouseAt(canvas, Mouse::Release, QPoint(60, 40));
  ASSERT_TRUE(Session.Pump());
  EXPECT_TRUE(CanvasIsBlack());

  ExpectAShortTextRenders();
}

namespace {

// A lowered limit on the size of files the process writes, as a disk that fills up
// mid-write behaves: writes past it fail with EFBIG (SIGXFSZ is ignored meanwhile).
struct FileSizeLimit {
  struct rlimit Old {};
  void (*OldHandler)(int) = nullptr;
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &Old);
    OldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = {bytes, Old.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &Old);
    signal(SIGXFSZ, OldHandler);
  }
};

struct SaveFaultFixture : testing::Test {
  GlimmetSession Session;
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(7, 5, [](int x, int y) {
                 return uint32_t((x * 37 + y * 91) * 0x010307);
               }));
    ASSERT_TRUE(Session.Start());
    TypeInto(TextField, " saves!");
    ASSERT_TRUE(Session.Pump());
    ASSERT_TRUE(!AppState.TextImage.Empty());
  }
  // File > Save answered with name in the real dialog. A dialog that refuses the name
  // (one in a folder that does not exist) stays open and is cancelled at once.
  // Chosen is the name the dialog handed back.
  std::string Chosen;
  void SaveAs(const std::string& name) {
    Chosen.clear();
    OnNextModal([this, name](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      QObject::connect(dialog, &QFileDialog::fileSelected,
                       [this](const QString& file) { Chosen = file.toStdString(); });
      EnterFileName(dialog, name);
      QMetaObject::invokeMethod(dialog, "accept");
      if (dialog->isVisible()) dialog->reject();
    });
    FindMenuAction(MenuSave)->trigger();
    ASSERT_TRUE(Session.Pump());
  }
  std::vector<uint8_t> GoodPngBytes() {
    std::string probe = Session.Folder.File("probe.png");
    SaveAs(probe);
    std::vector<uint8_t> bytes = ReadBytes(probe);
    unlink(probe.c_str());
    return bytes;
  }
};

}  // namespace

TEST_F(SaveFaultFixture, AFailedSaveLeavesNothingAndKeepsTheOldFile) {
  const std::vector<uint8_t> good = GoodPngBytes();
  ASSERT_GT(good.size(), 200u);
  WriteText(Session.Folder.File("plain"), "a file, not a folder");
  const std::string existing = Session.Folder.File("picture.png");
  const std::vector<uint8_t> old = RandomBytes(5000, 3);
  WriteBytes(existing, old);

  struct Case {
    const char* Name;
    std::string Target;
    rlim_t Limit;      // 0: no limit
    bool DialogTakes;  // the dialog refuses a name whose folder does not exist
  } cases[] = {
      {"folder that is a file", Session.Folder.File("plain") + "/x.png", 0, false},
      {"disk full mid-write, new file", Session.Folder.File("new.png"), good.size() / 2, true},
      {"disk full mid-write, over an existing file", existing, good.size() / 2, true},
      {"disk full at the first byte, over an existing file", existing, 1, true},
  };
  const std::vector<std::string> before = ListFolder(Session.Folder.Path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HangWatchdog watchdog(WatchdogSeconds);
    StartMessageWatcher();
    Stopwatch clock;
    {
      std::optional<FileSizeLimit> limit;
      if (c.Limit) limit.emplace(c.Limit);
      SaveAs(c.Target);
    }
    double seconds = clock.Seconds();
    EXPECT_EQ(Chosen, c.DialogTakes ? c.Target : std::string()) << "what the dialog took";
    std::vector<ShownMessage> told;
    if (c.DialogTakes) told.push_back({"save happens", "Can't save " + c.Target});
    EXPECT_EQ(StopMessageWatcher(), told) << "a failed write is told once";
    EXPECT_EQ(ListFolder(Session.Folder.Path), before) << "no file made, no temporary left";
    EXPECT_EQ(ReadBytes(existing), old);
    EXPECT_TRUE(!AppState.TextImage.Empty());
    std::printf("[figure] save fault, %s: nothing written, %.1f ms\n", c.Name, 1000 * seconds);
  }

  // A good save over the same file replaces it whole.
  SaveAs(existing);
  EXPECT_EQ(ReadBytes(existing), good);
  EXPECT_EQ(ListFolder(Session.Folder.Path), before);
}

namespace {

const char* const PreviousSettings =
    "; kept by hand\r\n[Settings]\r\nFontName = Liberation Serif\r\nFontSize = 30\r\n"
    "ImageName = line.bmp\r\n[Other]\r\nKey = value\r\n";

}  // namespace

TEST(SettingsAtExit, AWriteThatCannotBeDoneKeepsThePreviousFile) {
  enum Fault { DiskFullAtFirstByte, DiskFullMidWrite, HeldByAnotherWriter };
  struct Case {
    const char* Name;
    Fault How;
  } cases[] = {
      {"disk full at the first byte", DiskFullAtFirstByte},
      {"disk full mid-write", DiskFullMidWrite},
      {"held by another writer", HeldByAnotherWriter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GlimmetSession session;
    std::string ini = session.Folder.File("glimmet.ini");
    WriteText(ini, PreviousSettings);
    WriteBytes(session.Folder.File("line.bmp"), MakeBmp24(2, 2, Teal));
    const std::vector<uint8_t> previous = ReadBytes(ini);
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(GetControlText(FontButton), "Liberation Serif,30");
    ReplaceFieldText(ImageNameField, "another texture name that makes the file longer.bmp");
    ASSERT_TRUE(session.Pump());
    const std::vector<std::string> before = ListFolder(session.Folder.Path);

    HangWatchdog watchdog(WatchdogSeconds);
    if (c.How == HeldByAnotherWriter) {
      int other = open(ini.c_str(), O_RDWR);
      ASSERT_GE(other, 0);
      ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
      session.End();
      close(other);
    } else {
      FileSizeLimit limit(c.How == DiskFullAtFirstByte ? 1 : 40);
      session.End();
    }
    EXPECT_EQ(ReadBytes(ini), previous);
    EXPECT_EQ(ListFolder(session.Folder.Path), before) << "no temporary file is left";
  }
}

// A "glimmet.ini" that is no regular file is neither read (without blocking) nor replaced
// at exit: a FIFO, a link to one, a folder.
TEST(SettingsAtExit, ASettingsNameThatIsNoFileIsLeftAsItIs) {
  struct Case {
    const char* Name;
    mode_t Type;      // what the name itself is, as lstat tells
    bool ThroughLink;
  } cases[] = {{"FIFO", S_IFIFO, false}, {"link to a FIFO", S_IFLNK, true}, {"folder", S_IFDIR, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GlimmetSession session;
    std::string ini = session.Folder.File("glimmet.ini");
    std::string fifo = c.ThroughLink ? session.Folder.File("pipe") : ini;
    if (c.Type == S_IFDIR) {
      ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);
    } else {
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    }
    if (c.ThroughLink) {
      ASSERT_EQ(symlink(fifo.c_str(), ini.c_str()), 0);
    }
    const std::vector<std::string> before = ListFolder(session.Folder.Path);
    HangWatchdog watchdog(WatchdogSeconds);
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(GetControlText(FontButton), "Arial,64") << "nothing was read";
    session.End();
    EXPECT_EQ(ListFolder(session.Folder.Path), before);
    struct stat st;
    ASSERT_EQ(lstat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.Type);
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.Type == S_IFDIR ? S_IFDIR : S_IFIFO);
  }
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
