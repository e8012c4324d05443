// glimmet-render's "Can't save" says why after a colon, in the words of the error the
// system gave for the file or the stream: each cause made real here, for a file named by
// -o, for standard output and for a batch's entries.
//
// Facts used here (POSIX):
// - A name in a folder that does not exist gives ENOENT, a name through a regular file
//   ENOTDIR, a folder entry longer than NAME_MAX (255 bytes) ENAMETOOLONG, a file in a
//   folder the user may not write EACCES (root may write any: those runs are another
//   user's), a write to /dev/full ENOSPC.
// - A write past the file size limit (RLIMIT_FSIZE, which a child inherits through exec)
//   raises SIGXFSZ; with that signal ignored, which exec keeps, the write fails with EFBIG
//   instead, after the bytes below the limit are written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

// A texture of noise, so that the picture's PNG is far larger than the limit below.
uint32_t Noise(int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u) * 2246822519u >> 8; }

// The lines of a program's standard error.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  return lines;
}

// Whether a run failed to save (exit code 1) with one line of its standard error ending in
// the message (after the program's name), the whole message: nothing follows the cause.
::testing::AssertionResult FailsWith(const RunResult& r, const std::string& message) {
  const std::vector<std::string> lines = LinesOf(r.Err);
  const auto endsInMessage = [&](const std::string& line) {
    return line.size() > message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0 &&
           line.compare(line.size() - message.size() - 2, 2, ": ") == 0;
  };
  if (r.Code == 1 && std::count_if(lines.begin(), lines.end(), endsInMessage) == 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit code " << r.Code << ", standard error:\n" << r.Err;
}

// The file size limit for a run: far less than the picture's file.
constexpr rlim_t FileSizeLimit = 256;
bool CapFileSize() {
  const rlimit cap{FileSizeLimit, FileSizeLimit};
  return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &cap) == 0;
}

class SaveCauses : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(Folder.File("line.bmp"), MakeBmp24(64, 64, Noise));
    WriteText(Folder.File("plain"), "x");
  }
  TempFolder Folder;
};

TEST_F(SaveCauses, ANamedFileSaysWhyItCannotBeSaved) {
  const std::string longName(300, 'n');
  const struct {
    std::string Output;
    std::string Message;
  } cases[] = {
      {"no/such/folder/x", "Can't save no/such/folder/x.png: no such file or folder"},
      {"plain/x", "Can't save plain/x.png: not a folder"},
      {longName, "Can't save " + longName + ".png: name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const RunResult r = RunRender(Folder.Path, {"-o", c.Output, "Causes"});
    EXPECT_TRUE(FailsWith(r, c.Message));
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(ListFolder(Folder.Path), (std::vector<std::string>{"line.bmp", "plain"}));
}

// A write cut short by the file size limit, for a named file in every encoding and for a
// batch's entry: the old file stays, no temporary is left.
TEST_F(SaveCauses, AWriteCutShortSaysTheFileIsTooLarge) {
  WriteText(Folder.File("kept.png"), "old");
  for (const char* encoding : {"exact", "fast", "small"}) {
    SCOPED_TRACE(encoding);
    const RunResult r = RunProgramSetUp(CapFileSize, RenderProgram, Folder.Path,
                                        {"--png", encoding, "-o", "kept", "Causes"});
    EXPECT_TRUE(FailsWith(r, "Can't save kept.png: file too large"));
  }
  EXPECT_EQ(ReadBytes(Folder.File("kept.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  WriteText(Folder.File("list.txt"), "Causes\n");
  const RunResult batch = RunProgramSetUp(CapFileSize, RenderProgram, Folder.Path,
                                          {"--batch", "list.txt", "--output-dir", "out"});
  EXPECT_TRUE(FailsWith(batch, "Can't save out/label-0001.png: file too large"));
  EXPECT_TRUE(ListFolder(Folder.File("out")).empty());
  EXPECT_EQ(ListFolder(Folder.Path),
            (std::vector<std::string>{"kept.png", "line.bmp", "list.txt", "out", "plain"}));
}

TEST_F(SaveCauses, AFullStandardOutputSaysNoSpaceLeft) {
  for (const char* encoding : {"exact", "fast"}) {
    SCOPED_TRACE(encoding);
    const RunResult r = RunProgram(RenderProgram, Folder.Path, {"--png", encoding, "-o", "-", "Causes"},
                                   RunSettings{"", {}, "/dev/full"});
    EXPECT_TRUE(FailsWith(r, "Can't save standard output: no space left"));
  }
}

// An entry of a batch's folder that cannot be made says why, as a named file does.
TEST_F(SaveCauses, ABatchEntrySaysWhyItCannotBeSaved) {
  ASSERT_EQ(mkdir(Folder.File("out").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Folder.File("out/b.png").c_str(), 0777), 0);
  WriteText(Folder.File("list.txt"), "a\tA\nb\tB\n");
  const RunResult r = RunRender(Folder.Path, {"--batch", "list.txt", "--names", "--output-dir", "out"});
  EXPECT_TRUE(FailsWith(r, "Can't save out/b.png: a folder"));
}

// A folder the user may not write, for a named file and a batch's entry, as a user other
// than root (root may write any folder).
TEST_F(SaveCauses, AFolderTheUserMayNotWriteSaysNoPermission) {
  const std::string locked = MakeFolderFor(Folder, "locked", 0555);
  const std::string program = ProgramFor(Folder, RenderProgram);
  ASSERT_FALSE(program.empty());
  // The user reads them whatever umask they were written under.
  WriteText(Folder.File("list.txt"), "Causes\n");
  for (const char* name : {"line.bmp", "list.txt"})
    ASSERT_EQ(chmod(Folder.File(name).c_str(), 0644), 0);
  // fontconfig's own files as the system has them: the user may not read a test's own.
  // Nor the leak checker's suppressions, in the sanitized build's private folder: the
  // user's run checks no leaks (the program's own runs as root do).
  const RunSettings asUser{"",
                           {"FONTCONFIG_FILE=/etc/fonts/fonts.conf", "HOME=" + locked,
                            "LSAN_OPTIONS=detect_leaks=0", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
                           ""};
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"-o", "locked/x", "Causes"}, "Can't save locked/x.png: no permission"},
      {{"--batch", "list.txt", "--output-dir", "locked"}, "Can't save locked/label-0001.png: no permission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    const RunResult r = RunProgramSetUp(LeaveRoot, program, Folder.Path, c.Args, asUser);
    if (r.Code == ChildSetupFailed) GTEST_SKIP() << "the test cannot run as a user other than root";
    EXPECT_TRUE(FailsWith(r, c.Message));
  }
  EXPECT_TRUE(ListFolder(locked).empty());
}

}  // namespace
