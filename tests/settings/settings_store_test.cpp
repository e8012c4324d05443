#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "tests/test_support.h"

namespace {

// What the program writes at exit for Arial at 24 points and the texture line.bmp.
const std::string ExitFile =
    "[Settings]\r\nFontName = Arial\r\nFontSize = 24\r\nImageName = line.bmp\r\n";

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A text from a literal that holds NUL bytes.
template <size_t N>
std::string Raw(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct StartupValues {
  bool Opened = false;
  std::string FontName;
  int32_t FontSize = 0;
  std::string ImageName;
};

// The program's start-up read.
StartupValues ReadStartup(const std::string& path) {
  StartupValues v;
  v.Opened = OpenSettings(path);
  if (!v.Opened) return v;
  SelectSettingsGroup("Settings");
  v.FontName = ReadSettingString("FontName", "Arial");
  v.FontSize = ReadSettingInteger("FontSize", 24);
  v.ImageName = ReadSettingString("ImageName", "");
  CloseSettings();
  return v;
}

// The program's exit write; returns what CreateSettings gave.
bool WriteExit(const std::string& path, const std::string& fontName, int32_t fontSize,
               const std::string& imageName) {
  if (!CreateSettings(path)) return false;
  SelectSettingsGroup("Settings");
  WriteSettingString("FontName", fontName);
  WriteSettingInteger("FontSize", fontSize);
  WriteSettingString("ImageName", imageName);
  CloseSettings();
  return true;
}

// Runs body in a forked child that writes as if the disk filled up after limit bytes.
int RunWithFileSizeLimit(const std::function<int()>& body, rlim_t limit) {
  return RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = {limit, limit};
    return setrlimit(RLIMIT_FSIZE, &cap) == 0 ? body() : 101;
  });
}

// A folder inside dir that only its owner (root, or the test's user once made read-only)
// may change, with a settings file that anybody may read and write.
std::string MakeUnwritableFolder(const TempFolder& dir, const std::string& content) {
  chmod(dir.Path.c_str(), 0755);
  std::string folder = dir.File("locked");
  mkdir(folder.c_str(), 0755);
  WriteText(folder + "/glimmet.ini", content);
  chmod((folder + "/glimmet.ini").c_str(), 0666);
  chmod(folder.c_str(), 0555);
  return folder;
}

struct StartupCase {
  const char* Label;
  std::string Content;
  std::string FontName;
  int32_t FontSize;
  std::string ImageName;
};

TEST(SettingsStartup, ReadsTheThreeValuesAsTheFileGivesThem) {
  const std::string bom = "\xEF\xBB\xBF";
  const StartupCase cases[] = {
      {"empty file", "", "Arial", 24, ""},
      {"byte-order mark only", bom, "Arial", 24, ""},
      {"header only", "[Settings]\r\n", "Arial", 24, ""},
      {"whole file", ExitFile, "Arial", 24, "line.bmp"},
      {"case of group and key", "[settings]\r\nfontsize=12\r\n", "Arial", 12, ""},
      {"blanks inside the brackets", "[ Settings ]\r\nFontSize=12\r\n", "Arial", 24, ""},
      {"no closing bracket", "[Settings\r\nFontSize=12\r\n", "Arial", 12, ""},
      {"text after the bracket", "[Settings] x ; y\r\nFontSize=12\r\n", "Arial", 12, ""},
      {"leading blanks before header and key", " \t[Settings]\r\n\t FontSize \t= 8\r\n", "Arial", 8, ""},
      {"keys above the first group", "FontSize=5\r\nFontName=Top\r\n[Settings]\r\nImageName=i\r\n", "Arial", 24, "i"},
      {"no Settings group", "FontName=X\r\n[Other]\r\nFontSize=5\r\nImageName=y\r\n", "Arial", 24, ""},
      {"first of two groups", "[Settings]\r\nFontSize=1\r\n[SETTINGS]\r\nFontSize=2\r\nFontName=Y\r\n", "Arial", 1, ""},
      {"first of two keys", "[Settings]\r\nFontName=A1\r\nfontname=A2\r\n", "A1", 24, ""},
      {"group ends the section", "[Settings]\r\n[Other]\r\nFontName=Z\r\n", "Arial", 24, ""},
      {"commented key", "[Settings]\r\n;FontSize=3\r\n; FontName=C\r\n", "Arial", 24, ""},
      {"outer blanks of a text", "[Settings]\r\nFontName=   Times New Roman   \r\n", "Times New Roman", 24, ""},
      {"no comments after a value", "[Settings]\r\nFontName=Arial ; bold\r\n", "Arial ; bold", 24, ""},
      {"first equals sign separates", "[Settings]\r\nImageName=a=b.bmp\r\n", "Arial", 24, "a=b.bmp"},
      {"LF only", "[Settings]\nFontName=T\nFontSize=9\nImageName=p\n", "T", 9, "p"},
      {"CR only", "[Settings]\rFontName=T\rFontSize=9\rImageName=p", "T", 9, "p"},
      {"blank lines", "\r\n\r\n[Settings]\r\n\r\n  \r\nFontName=T\n\n\rFontSize=9\r\r\nImageName=p\r\n\r\n", "T", 9, "p"},
      {"line without equals sign", "[Settings]\nFontName\nFontSize=9\rImageName\r\n", "", 9, ""},
      {"NUL ends a line", Raw("[Settings]\0FontName=T\0\0FontSize=9\0\r\n\0ImageName=p\0"), "T", 9, "p"},
      {"empty key name", "[Settings]\r\n=x\r\nFontSize=4\r\n", "Arial", 4, ""},
      {"other byte-order mark", "\xFE\xFF[Settings]\r\nFontSize=4\r\n", "Arial", 24, ""},
      {"UTF-8 Latin-1 letter", bom + "[Settings]\r\nFontName=Caf\xC3\xA9\r\n", "Caf\xE9", 24, ""},
      {"UTF-8 beyond Latin-1", bom + "[Settings]\r\nFontName=\xE2\x82\xAC" "5\r\n", "?5", 24, ""},
      {"no conversion without the mark", "[Settings]\r\nFontName=Caf\xC3\xA9\r\n", "Caf\xC3\xA9", 24, ""},
  };
  TempFolder dir;
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteText(dir.File("glimmet.ini"), c.Content);
    StartupValues v = ReadStartup(dir.File("glimmet.ini"));
    EXPECT_TRUE(v.Opened);
    EXPECT_EQ(v.FontName, c.FontName);
    EXPECT_EQ(v.FontSize, c.FontSize);
    EXPECT_EQ(v.ImageName, c.ImageName);
    EXPECT_EQ(ReadText(dir.File("glimmet.ini")), c.Content) << "reading never touches the file";
  }
}

TEST(SettingsStartup, IntegerValues) {
  const std::pair<std::string, int32_t> cases[] = {
      {"12pt", 12},          {"-3", -3},           {"+7", 7},
      {" 30", 30},           {"\v\f 31", 31},      {"abc", 0},
      {"", 0},               {"0x10", 0},          {"010", 10},
      {"+-5", 0},            {"- 5", 0},           {"7 8", 7},
      {"2147483647", INT32_MAX},                   {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},                  {"-2147483649", INT32_MIN},
      {"99999999999999999999999999", INT32_MAX},  {"-99999999999999999999999999", INT32_MIN},
      {"00000000000000000000000042", 42},
  };
  TempFolder dir;
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    WriteText(dir.File("glimmet.ini"), "[Settings]\r\nFontSize=" + value + "\r\n");
    EXPECT_EQ(ReadStartup(dir.File("glimmet.ini")).FontSize, expected);
  }
}

TEST(SettingsStartup, Utf8ValuesBecomeLatin1Text) {
  const std::pair<std::string, std::string> cases[] = {
      {"A\xC3\xA9", "A\xE9"},
      {"\xC2\xA0x", "\xA0x"},
      {"\xC1\x81", "A"},                  // an over-long form keeps its code point
      {"\xC4\x80", "?"},                  // U+0100
      {"\xC3" "A", "?A"},                 // a lead without its continuation
      {"x\xC3", "x"},                     // a lead cut off by the end
      {"\xE2\x82\xAC!", "?!"},
      {"\xE2" "AB", "?AB"},
      {"\xE2\x82\xAC\x80" "z", "?z"},     // the stray byte after the form is dropped
      {"a\xE2\x82", "a"},                 // too short for its form
      {"\xF0\x9F\x98\x80z", "?z"},
      {"\xF0\x9F\x98", ""},
      {"\x80z\xBF", "z"},
      {"\xF8\xFF" "z", "z"},
  };
  TempFolder dir;
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(stored));
    WriteText(dir.File("glimmet.ini"), "\xEF\xBB\xBF[Settings]\r\nFontName=" + stored + "\r\n");
    EXPECT_EQ(ReadStartup(dir.File("glimmet.ini")).FontName, expected);
  }
}

TEST(SettingsStartup, NoFileNoFolderNothingRead) {
  TempFolder dir;
  EXPECT_FALSE(ReadStartup(dir.File("glimmet.ini")).Opened);
  EXPECT_FALSE(Exists(dir.File("glimmet.ini"))) << "opening never creates a file";
  EXPECT_FALSE(OpenSettings(dir.Path)) << "a folder";
  CloseSettings();
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(OpenSettings(dir.File("fifo"))) << "a FIFO is refused without blocking";
  CloseSettings();
}

TEST(SettingsExit, WritesTheSixtySevenByteFileWhateverWasThere) {
  const std::pair<const char*, std::string> before[] = {
      {"no file", ""},
      {"empty file", ""},
      {"the same file", ExitFile},
      {"comments, other groups and keys",
       "; comment\r\nTop=1\r\n[Other]\r\nFontName=Q\r\n[Settings]\r\nFontSize=99\r\nExtra=1\r\n; tail\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF[Settings]\r\nFontName=Caf\xC3\xA9\r\n"},
      {"odd line ends", "\r\r\n[settings]\nfontname=Times\rimagename\n"},
      {"binary", Raw("\0\xFF\xFE[\r\n=\0;")},
  };
  ASSERT_EQ(ExitFile.size(), 67u);
  for (const auto& [label, content] : before) {
    SCOPED_TRACE(label);
    TempFolder dir;
    std::string path = dir.File("glimmet.ini");
    if (std::string(label) != "no file") WriteText(path, content);
    ASSERT_TRUE(WriteExit(path, "Arial", 24, "line.bmp"));
    EXPECT_EQ(ReadText(path), ExitFile);
    EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"glimmet.ini"}) << "no temporary file left";
    StartupValues v = ReadStartup(path);
    EXPECT_TRUE(v.Opened);
    EXPECT_EQ(v.FontName, "Arial");
    EXPECT_EQ(v.FontSize, 24);
    EXPECT_EQ(v.ImageName, "line.bmp");
  }
}

TEST(SettingsExit, ValuesRoundTrip) {
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  ASSERT_TRUE(WriteExit(path, "Times New Roman", -36, ""));
  EXPECT_EQ(ReadText(path), "[Settings]\r\nFontName = Times New Roman\r\nFontSize = -36\r\nImageName = \r\n");
  ASSERT_TRUE(WriteExit(path, "Caf\xE9", INT32_MIN, "  /tmp/a b.bmp \t"));
  EXPECT_EQ(ReadText(path), "[Settings]\r\nFontName = Caf\xE9\r\nFontSize = -2147483648\r\nImageName =   /tmp/a b.bmp \t\r\n")
      << "a created file is 8-bit text without the byte-order mark";
  StartupValues v = ReadStartup(path);
  EXPECT_EQ(v.FontName, "Caf\xE9");
  EXPECT_EQ(v.FontSize, INT32_MIN);
  EXPECT_EQ(v.ImageName, "/tmp/a b.bmp") << "outer blanks are written but not read back";
}

TEST(SettingsExit, CreateAndCloseWithoutWritesLeavesAnEmptyFile) {
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  WriteText(path, ExitFile);
  ASSERT_TRUE(CreateSettings(path));
  EXPECT_EQ(ReadText(path), ExitFile) << "the old file stands until the new one is complete";
  EXPECT_FALSE(SelectSettingsGroup("Settings")) << "the new file has no groups";
  EXPECT_EQ(ReadSettingString("FontName", "d"), "d");
  CloseSettings();
  EXPECT_EQ(ReadText(path), "");
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"glimmet.ini"});
}

TEST(SettingsExit, CreateFailsWhenTheFileCannotBeReplaced) {
  TempFolder dir;
  mkdir(dir.File("folder.ini").c_str(), 0755);
  EXPECT_FALSE(CreateSettings(dir.File("folder.ini"))) << "a folder of that name";
  EXPECT_FALSE(CreateSettings(dir.File("missing/glimmet.ini"))) << "no such folder";

  std::string path = dir.File("glimmet.ini");
  WriteText(path, "old");
  for (FileShare share : {ShareRead, ShareReadWrite}) {
    int other = OpenSharedFile(path, 1, share);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(WriteExit(path, "Arial", 24, "line.bmp")) << "held by another writer";
    CloseSharedFile(other);
  }
  int reader = OpenSharedFile(path, 0, ShareRead);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(WriteExit(path, "Arial", 24, "line.bmp")) << "held by a reader that shuts out writers";
  CloseSharedFile(reader);
  EXPECT_EQ(ReadText(path), "old");
  // Nothing stays open after a failed create: writes and reads do nothing.
  WriteSettingString("FontName", "X");
  EXPECT_FALSE(SelectSettingsGroup(""));
  CloseSettings();
  EXPECT_EQ(ListFolder(dir.Path), (std::vector<std::string>{"folder.ini", "glimmet.ini"}));

  std::string folder = MakeUnwritableFolder(dir, "old");
  int result = RunUnprivileged(
      [&] {
        if (!OpenSettings(folder + "/glimmet.ini")) return 2;  // reachable, only not writable
        CloseSettings();
        return WriteExit(folder + "/glimmet.ini", "Arial", 24, "line.bmp") ? 1 : 0;
      });
  EXPECT_EQ(result, 0) << "an unwritable folder";
  EXPECT_EQ(ReadText(folder + "/glimmet.ini"), "old");
  EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"glimmet.ini"});
  chmod(folder.c_str(), 0755);
}

TEST(SettingsExit, AFullDiskKeepsThePreviousFile) {
  const std::string previous = "; mine\r\n[Settings]\r\nFontName = Courier\r\n";
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  WriteText(path, previous);
  // The exit write, and a rewrite of an opened file.
  int created =
      RunWithFileSizeLimit([&] { return WriteExit(path, "Arial", 24, "line.bmp") ? 0 : 1; }, 16);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(ReadText(path), previous);
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"glimmet.ini"});
  int rewritten = RunWithFileSizeLimit(
      [&] {
        if (!OpenSettings(path)) return 1;
        SelectSettingsGroup("Settings");
        WriteSettingString("ImageName", "a-long-name-that-does-not-fit.bmp");
        CloseSettings();
        return 0;
      },
      16);
  EXPECT_EQ(rewritten, 0);
  EXPECT_EQ(ReadText(path), previous);
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"glimmet.ini"});
}

TEST(SettingsExit, AnUnwritableFolderKeepsThePreviousFile) {
  const std::string previous = "[Settings]\nFontSize=1\n";
  TempFolder dir;
  std::string folder = MakeUnwritableFolder(dir, previous);
  int result = RunUnprivileged(
      [&] {
        if (!OpenSettings(folder + "/glimmet.ini")) return 1;
        SelectSettingsGroup("Settings");
        WriteSettingInteger("FontSize", 2);
        CloseSettings();
        // A missing file in that folder: the writes are collected and then dropped.
        if (OpenSettings(folder + "/new.ini")) return 2;
        WriteSettingInteger("FontSize", 2);
        CloseSettings();
        // Nor can the exit write make one.
        return WriteExit(folder + "/new.ini", "Arial", 24, "line.bmp") ? 3 : 0;
      });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadText(folder + "/glimmet.ini"), previous);
  EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"glimmet.ini"});
  chmod(folder.c_str(), 0755);
}

// Root may write anything, so these run in a child that is not root. A new settings file
// gets what open(2) gives one, 0666 less the umask, whether the exit write makes it or
// writes collected after a failed open do.
TEST(SettingsAccess, ANewFileGetsTheUmasksPermissions) {
  TempFolder dir;
  const std::string folder = MakeFolderFor(dir, "own", 0755);
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    for (bool atExit : {true, false}) {
      SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask
                                      << (atExit ? ", exit write" : ", collected writes"));
      const std::string path =
          folder + "/" + std::to_string(mask) + (atExit ? "exit.ini" : "collected.ini");
      int result = RunUnprivileged([&] {
        umask(mask);
        if (atExit) return WriteExit(path, "Arial", 24, "line.bmp") ? 0 : 1;
        if (OpenSettings(path)) return 2;
        WriteSettingString("FontName", "Arial");
        CloseSettings();
        return 0;
      });
      ASSERT_EQ(result, 0);
      EXPECT_EQ(PermissionBits(path), int(0666 & ~mask));
      EXPECT_EQ(OwnerOf(path), int(UnprivilegedUser()));
      EXPECT_EQ(ReadText(path), atExit ? ExitFile : "FontName = Arial\r\n");
    }
  }
}

// A settings file the user may not write is read at start-up, and neither the exit write
// nor a rewrite after the read replaces it, even where the user could (the folder is the
// user's).
TEST(SettingsAccess, AFileTheUserMayNotWriteIsReadAndKept) {
  const std::string previous = "[Settings]\r\nFontName = Courier\r\nFontSize = 12\r\n";
  TempFolder dir;
  const std::string folder = MakeFolderFor(dir, "own", 0755);
  const std::string path = folder + "/glimmet.ini";
  for (const UnwritableFile& kind : UnwritableFileKinds()) {
    SCOPED_TRACE(kind.Name);
    MakeUnwritableFile(path, std::vector<uint8_t>(previous.begin(), previous.end()), kind);
    int result = RunUnprivileged([&] {
      StartupValues read = ReadStartup(path);
      if (!read.Opened || read.FontName != "Courier" || read.FontSize != 12) return 1;
      if (!OpenSettings(path)) return 2;
      SelectSettingsGroup("Settings");
      WriteSettingInteger("FontSize", 30);
      CloseSettings();
      return WriteExit(path, "Arial", 24, "line.bmp") ? 3 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadText(path), previous);
    EXPECT_EQ(PermissionBits(path), int(kind.Mode));
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"glimmet.ini"});
    unlink(path.c_str());
  }
}

TEST(SettingsLocking, AnOpenStoreShutsOutOtherWriters) {
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  // A file that CreateSettings has to make, one it replaces, and one OpenSettings reads.
  ASSERT_TRUE(CreateSettings(path));
  EXPECT_TRUE(Exists(path));
  EXPECT_LT(OpenSharedFile(path, 1, ShareRead), 0);
  SelectSettingsGroup("Settings");
  WriteSettingInteger("FontSize", 1);
  EXPECT_LT(OpenSharedFile(path, 1, ShareRead), 0);
  CloseSettings();

  ASSERT_TRUE(CreateSettings(path));
  EXPECT_LT(OpenSharedFile(path, 1, ShareReadWrite), 0);
  EXPECT_LT(OpenSharedFile(path, 0, ShareRead), 0);
  int reader = OpenSharedFile(path, 0, ShareReadWrite);
  EXPECT_GE(reader, 0) << "readers that let others write stay welcome";
  CloseSharedFile(reader);
  CloseSettings();

  ASSERT_TRUE(OpenSettings(path));
  EXPECT_LT(OpenSharedFile(path, 1, ShareRead), 0);
  CloseSettings();
  int after = OpenSharedFile(path, 1, ShareRead);
  EXPECT_GE(after, 0) << "closing releases the lock";
  CloseSharedFile(after);
}

TEST(SettingsLocking, AFileHeldByAnotherWriterOpensReadOnly) {
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  WriteText(path, "[Settings]\nFontSize=3\n");
  int other = OpenSharedFile(path, 1, ShareRead);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(OpenSettings(path)) << "the last fallback lets others write";
  SelectSettingsGroup("Settings");
  EXPECT_EQ(ReadSettingInteger("FontSize", 24), 3);
  WriteSettingInteger("FontSize", 4);
  CloseSettings();
  CloseSharedFile(other);
  EXPECT_EQ(ReadText(path), "[Settings]\nFontSize=3\n") << "changes to a read-only file are dropped";
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"glimmet.ini"});
}

struct RewriteCase {
  const char* Label;
  std::string Before;
  std::function<void()> Change;
  std::string After;
};

TEST(SettingsRewrite, OpenedFilesChangeAsWritten) {
  const std::string bom = "\xEF\xBB\xBF";
  const RewriteCase cases[] = {
      {"existing key takes the new case and value",
       "[Settings]\nfontsize=1\n;c\n[Other]\nFontSize=7\n",
       [] { SelectSettingsGroup("Settings"); WriteSettingInteger("FontSize", 5); },
       "[Settings]\r\nFontSize = 5\r\n; c\r\n[Other]\r\nFontSize = 7\r\n"},
      {"new key after the section's last entry, comments included",
       "[Settings]\nA=1\n;  c\n[Other]\n",
       [] { SelectSettingsGroup("settings"); WriteSettingString("B", "2"); },
       "[Settings]\r\nA = 1\r\n;  c\r\nB = 2\r\n[Other]\r\n"},
      {"new key in an empty section",
       "[One]\n[Two]\n",
       [] { SelectSettingsGroup("one"); WriteSettingString("K", "v"); },
       "[One]\r\nK = v\r\n[Two]\r\n"},
      {"no group: before the first header",
       "Top=1\n[G]\nK=2\n",
       [] { WriteSettingString("New", "x"); },
       "Top = 1\r\nNew = x\r\n[G]\r\nK = 2\r\n"},
      {"empty name: at the front when a header comes first",
       "[G]\nK=2\n",
       [] { SelectSettingsGroup("G"); SelectSettingsGroup(""); WriteSettingString("New", "x"); },
       "New = x\r\n[G]\r\nK = 2\r\n"},
      {"pending group is appended at the very end",
       "Top=1\n[G]\nK=2\n",
       [] {
         EXPECT_FALSE(SelectSettingsGroup("Settings"));
         EXPECT_EQ(ReadSettingString("Top", "d"), "d") << "a pending group reads defaults";
         WriteSettingString("FontName", "F");
         WriteSettingInteger("FontSize", 0);
       },
       "Top = 1\r\n[G]\r\nK = 2\r\n[Settings]\r\nFontName = F\r\nFontSize = 0\r\n"},
      {"a later selection replaces the pending name",
       "",
       [] { SelectSettingsGroup("A"); SelectSettingsGroup("B"); WriteSettingString("K", "v"); },
       "[B]\r\nK = v\r\n"},
      {"selecting an existing group drops the pending name",
       "[G]\n",
       [] { SelectSettingsGroup("A"); SelectSettingsGroup("g"); WriteSettingString("K", "v"); },
       "[G]\r\nK = v\r\n"},
      {"byte-order mark stays, with an empty first line",
       bom + "[Settings]\nFontName=x\n",
       [] { SelectSettingsGroup("Settings"); WriteSettingString("FontName", "Caf\xE9"); WriteSettingString("\xC4", "\xFF"); },
       bom + "\r\n[Settings]\r\nFontName = Caf\xC3\xA9\r\n\xC3\x84 = \xC3\xBF\r\n"},
      {"UTF-8 group names match after conversion",
       bom + "[Gr\xC3\xBC\xC3\x9F]\n",
       [] { EXPECT_TRUE(SelectSettingsGroup("Gr\xFC\xDF")); WriteSettingString("K", "v"); },
       bom + "\r\n[Gr\xC3\xBC\xC3\x9F]\r\nK = v\r\n"},
      {"case-insensitive only for ASCII letters",
       "[Settings]\n\xC4=1\n",
       [] { SelectSettingsGroup("Settings"); WriteSettingString("\xE4", "2"); },
       "[Settings]\r\n\xC4 = 1\r\n\xE4 = 2\r\n"},
      {"mark bytes first in a file without the mark get an empty line before them",
       "\n\xEF\xBB\xBFx=\xE9\n",
       [] { WriteSettingString("K", "v"); },
       "\r\n\xEF\xBB\xBFx = \xE9\r\nK = v\r\n"},
      {"no write leaves the file as it was",
       "[Settings]\nFontSize=1\n\n",
       [] { SelectSettingsGroup("Settings"); ReadSettingString("FontSize", ""); },
       "[Settings]\nFontSize=1\n\n"},
  };
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteText(path, c.Before);
    ASSERT_TRUE(OpenSettings(path));
    c.Change();
    CloseSettings();
    EXPECT_EQ(ReadText(path), c.After);
    EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"glimmet.ini"});
  }
}

TEST(SettingsRewrite, NothingOpenAndMissingFiles) {
  TempFolder dir;
  EXPECT_FALSE(SelectSettingsGroup(""));
  EXPECT_FALSE(SelectSettingsGroup("Settings"));
  WriteSettingString("K", "v");
  EXPECT_EQ(ReadSettingString("K", " d "), " d ") << "the default is not trimmed";
  EXPECT_EQ(ReadSettingInteger("K", -9), -9);
  CloseSettings();

  // A file that could not be opened collects writes and is made when closing.
  std::string path = dir.File("glimmet.ini");
  ASSERT_FALSE(OpenSettings(path));
  EXPECT_TRUE(SelectSettingsGroup(""));
  EXPECT_FALSE(SelectSettingsGroup("Settings"));
  EXPECT_EQ(ReadSettingInteger("FontSize", 24), 24);
  CloseSettings();
  EXPECT_FALSE(Exists(path)) << "no write, no file";
  ASSERT_FALSE(OpenSettings(path));
  SelectSettingsGroup("Settings");
  WriteSettingInteger("FontSize", 12);
  CloseSettings();
  EXPECT_EQ(ReadText(path), "[Settings]\r\nFontSize = 12\r\n");

  // Opening another file drops the first one's unsaved state through the same close.
  ASSERT_FALSE(OpenSettings(dir.File("other.ini")));
  WriteSettingString("K", "v");
  ASSERT_TRUE(OpenSettings(path));
  EXPECT_EQ(ReadText(dir.File("other.ini")), "K = v\r\n");
  CloseSettings();

  mkdir(dir.File("folder.ini").c_str(), 0755);
  ASSERT_FALSE(OpenSettings(dir.File("folder.ini")));
  WriteSettingString("K", "v");
  CloseSettings();
  EXPECT_EQ(ListFolder(dir.Path), (std::vector<std::string>{"folder.ini", "glimmet.ini", "other.ini"}));
}

// Inputs on which a rewrite once changed what the file says: after a write to a second
// group, the file must read back that write and the same "Settings" values.
TEST(SettingsRewrite, FoundByFuzzing) {
  const std::pair<const char*, std::string> cases[] = {
      {"a key starting with the mark's bytes became the first line",
       Raw("\r\r\xEF\xBB\xBF\n[ Settings ]\n\x91S\xFF" "eptisg\rnFontName\r\n  \t FontSize =  +99999999999\n"
           "\0ImageName=\0x\r")},
  };
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  for (const auto& [label, content] : cases) {
    SCOPED_TRACE(label);
    WriteText(path, content);
    StartupValues before = ReadStartup(path);
    ASSERT_TRUE(OpenSettings(path));
    SelectSettingsGroup("Gr\xFC\xDF");
    WriteSettingString("FontName", "Fuzz \xE9");
    CloseSettings();
    StartupValues after = ReadStartup(path);
    EXPECT_EQ(after.FontName, before.FontName);
    EXPECT_EQ(after.FontSize, before.FontSize);
    EXPECT_EQ(after.ImageName, before.ImageName);
    ASSERT_TRUE(OpenSettings(path));
    EXPECT_TRUE(SelectSettingsGroup("Gr\xFC\xDF"));
    EXPECT_EQ(ReadSettingString("FontName", ""), "Fuzz \xE9");
    CloseSettings();
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define SETTINGS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SETTINGS_TEST_ASAN 1
#endif
#endif

#ifndef SETTINGS_TEST_ASAN
// The address space the process uses now, in bytes.
rlim_t CurrentAddressSpace() {
  unsigned long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

// A file that could be opened but not read whole must not be replaced by a rewrite of
// the nothing that was read.
TEST(SettingsHostileFiles, AnUnreadableContentIsNeverRewritten) {
#ifdef SETTINGS_TEST_ASAN
  GTEST_SKIP() << "the sanitiser's shadow memory needs more address space than the limit leaves";
#else
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  const off_t size = 256 << 20;
  WriteText(path, "[Settings]\nFontSize=5\n");
  ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse: no disk is used
  int result = RunInChild(
      [&] {
        struct rlimit limit = {CurrentAddressSpace() + (64 << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
        if (!OpenSettings(path)) return 1;
        SelectSettingsGroup("Settings");
        if (ReadSettingInteger("FontSize", 24) != 24) return 2;
        WriteSettingInteger("FontSize", 6);
        CloseSettings();
        return 0;
      });
  EXPECT_EQ(result, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"glimmet.ini"});
#endif
}

// Files far from anything the program writes must open and read without harm.
TEST(SettingsHostileFiles, LargeRandomAndNulFilesRead) {
  TempFolder dir;
  std::string path = dir.File("glimmet.ini");
  std::vector<uint8_t> bytes(100u << 20);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  const char tail[] = "\n[Settings]\nFontSize=77\n";
  std::copy(tail, tail + sizeof tail - 1, bytes.end() - (sizeof tail - 1));
  WriteBytes(path, bytes);
  StartupValues v = ReadStartup(path);
  EXPECT_TRUE(v.Opened);
  // The random bytes hold no "[Settings]" line by chance at this seed, so the tail group counts.
  EXPECT_EQ(v.FontSize, 77);

  std::string nuls(1u << 20, '\0');
  nuls += "[Settings]";
  nuls += std::string(1000, '\0');
  nuls += "FontName=N";
  nuls += std::string(1000, '\0');
  WriteText(path, nuls);
  v = ReadStartup(path);
  EXPECT_TRUE(v.Opened);
  EXPECT_EQ(v.FontName, "N");
  EXPECT_EQ(v.FontSize, 24);
}

}  // namespace
