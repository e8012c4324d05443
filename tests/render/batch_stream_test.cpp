// A batch's files made durable by few syncs and still never seen partial, a list from a
// pipe rendered as it comes in flat memory, --names names a folder cannot hold refused
// before anything is written, and a list shared among GNU parallel's processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

uint32_t Grey(int, int) { return 0x808080; }

// A folder with a small texture t.bmp.
struct BatchFolder {
  TempFolder Folder;
  BatchFolder() { WriteBytes(Folder.File("t.bmp"), MakeBmp24(2, 2, Grey)); }
  std::string File(const std::string& name) const { return Folder.File(name); }
};

// The file a single label (-o) makes of text, at the size given.
std::vector<uint8_t> SingleLabel(const BatchFolder& f, const std::string& text, const std::string& size = "64") {
  const RunResult r = RunRender(f.Folder.Path, {"--texture", "t.bmp", "--size", size, "-o", "single.png", text});
  EXPECT_EQ(r.Code, 0) << r.Err;
  return ReadBytes(f.File("single.png"));
}

// The program on PATH, or "" when there is none.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The environment entry that adds option to AddressSanitizer's (in a sanitized build).
std::vector<std::string> AsanOptionsWith(const std::string& option) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"ASAN_OPTIONS=" + std::string(asan ? asan + std::string(":") : "") + option};
}

// The hidden temporaries left in a folder.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : ListFolder(folder))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

}  // namespace

// Every file of a batch is whole (each the file -o makes of its line), and they are made
// durable by a sync of their file system for a group of them, not a sync each: strace
// counts the calls of every process of the batch.
TEST(BatchDurability, TheFilesAreWholeAndTheSyncsFew) {
  const std::string strace = OnPath("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  BatchFolder f;
  constexpr int Lines = 200;
  std::string list;
  for (int i = 1; i <= Lines; ++i) list += "Label " + std::to_string(i) + "\n";
  WriteText(f.File("list.txt"), list);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = std::string("out") + jobs;
    const RunResult r = RunProgram(strace, f.Folder.Path,
                                   {"-f", "-c", "-e", "trace=fsync,fdatasync,syncfs", "-o", "calls.txt",
                                    RenderProgram, "--texture", "t.bmp", "--size", "12", "--jobs", jobs,
                                    "--batch", "list.txt", "--output-dir", out},
                                   RunSettings{"", AsanOptionsWith("detect_leaks=0"), {}});  // no leak check under ptrace
    if (r.Code != 0 && r.Err.find("ptrace") != std::string::npos) GTEST_SKIP() << r.Err;
    ASSERT_EQ(r.Code, 0) << r.Err;
    std::ifstream calls(f.File("calls.txt"));
    const std::string table((std::istreambuf_iterator<char>(calls)), std::istreambuf_iterator<char>());
    // strace's rows: % time, seconds, usecs/call, calls, [errors,] syscall.
    std::smatch m;
    EXPECT_FALSE(std::regex_search(table, std::regex(" (fsync|fdatasync)\n"))) << table;
    ASSERT_TRUE(std::regex_search(table, m, std::regex(R"(\n\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+\s+)?syncfs)")))
        << table;
    EXPECT_LE(std::stoi(m[1]), Lines / 10) << table;
    EXPECT_EQ(ListFolder(f.File(out)).size(), size_t(Lines));
    EXPECT_TRUE(Temporaries(f.File(out)).empty());
  }
  for (int i : {1, 77, Lines}) {
    SCOPED_TRACE(i);
    const std::string name = "label-" + std::string(i < 10 ? "000" : i < 100 ? "00" : "0") + std::to_string(i) + ".png";
    const std::vector<uint8_t> single = SingleLabel(f, "Label " + std::to_string(i), "12");
    EXPECT_EQ(ReadBytes(f.File("out1/" + name)), single);
    EXPECT_EQ(ReadBytes(f.File("out3/" + name)), single);
  }
}

// A save that fails midway (a file larger than the process may write: EFBIG) is a failed
// save of that line: the lines before it are whole, a file it replaces keeps its old
// content, and no temporary or partial file stays.
TEST(BatchDurability, AFailedSaveMidwayLeavesNoPartialFile) {
  BatchFolder f;
  const std::vector<uint8_t> small = SingleLabel(f, "i");
  const std::vector<uint8_t> large = SingleLabel(f, "WWWWWWWWWWWWWWWWWWWW");
  ASSERT_LT(small.size() * 2, large.size());
  const rlim_t limit = rlim_t(small.size() + large.size()) / 2;
  WriteText(f.File("list.tsv"), "a\ti\nb\tWWWWWWWWWWWWWWWWWWWW\nc\ti\n");
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const std::string out = f.File(std::string("out") + jobs);
    std::filesystem::create_directory(out);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(out + "/b.png", old);
    std::string err;
    const int code = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit fileSize{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 126;
      const RunResult r = RunRender(f.Folder.Path, {"--texture", "t.bmp", "--jobs", jobs, "--batch", "list.tsv",
                                                     "--names", "--output-dir", out});
      std::fprintf(stderr, "%s", r.Err.c_str());
      return r.Code;
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadBytes(out + "/a.png"), small);
    EXPECT_EQ(ReadBytes(out + "/b.png"), old);
    EXPECT_TRUE(Temporaries(out).empty());
    // One process stops at its failure; with two, c is the other's.
    if (std::string(jobs) == "1") {
      EXPECT_FALSE(std::filesystem::exists(out + "/c.png"));
    }
  }
}

// A numbered batch from a pipe renders each line as it comes, in one process or among
// workers: the first file is there while the pipe is still open and nothing more has been
// written to it.
TEST(BatchStream, APipeIsRenderedAsItComes) {
  BatchFolder f;
  const std::vector<uint8_t> first = SingleLabel(f, "First"), second = SingleLabel(f, "Second");
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const std::string out = f.File(std::string("out") + jobs);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(f.Folder.Path.c_str()) != 0 || dup2(in[0], 0) < 0) _exit(127);
      close(in[1]);
      execl(RenderProgram, RenderProgram, "--texture", "t.bmp", "--jobs", jobs, "--batch", "-", "--output-dir",
            out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    const std::string line1 = "First\n", line2 = "Second\n";
    EXPECT_EQ(write(in[1], line1.data(), line1.size()), ssize_t(line1.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(out + "/label-0001.png") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(out + "/label-0001.png"));
    EXPECT_EQ(write(in[1], line2.data(), line2.size()), ssize_t(line2.size()));
    close(in[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadBytes(out + "/label-0001.png"), first);
    EXPECT_EQ(ReadBytes(out + "/label-0002.png"), second);
  }
}

// A long list from a pipe costs no memory for the lines done: a million lines (empty
// ones, which keep their numbers and make no file) held as lines would take over a
// hundred MiB; read as they come, the batch needs little more than the same batch of its
// one label does (its workers, each with its font, included).
// Under AddressSanitizer its quarantine is turned off, or it keeps every freed line.
TEST(BatchStream, ALongListFromAPipeKeepsMemoryFlat) {
  BatchFolder f;
  constexpr size_t Lines = 1000000;
  const std::string list = std::string(Lines, '\n') + "Last\n";
  const std::vector<std::string> environment = AsanOptionsWith("quarantine_size_mb=0");
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const std::string out = std::string("out") + jobs;
    const std::vector<std::string> args = {"--texture", "t.bmp", "--jobs", jobs, "--batch", "-",
                                           "--output-dir", out};
    const RunResult one = RunProgram(RenderProgram, f.Folder.Path, args, RunSettings{"Last\n", environment, {}});
    ASSERT_EQ(one.Code, 0) << one.Err;
    const RunResult r = RunProgram(RenderProgram, f.Folder.Path, args, RunSettings{list, environment, {}});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(ListFolder(f.File(out)), (std::vector<std::string>{"label-0001.png", "label-1000001.png"}));
    EXPECT_LT(r.PeakMiB, one.PeakMiB + 16) << "the batch of one label: " << one.PeakMiB << " MiB";
  }
}

// A --names list read from a pipe is checked whole before anything is written, then
// rendered from what was kept of it: the same files as from a file.
TEST(BatchStream, NamesFromAPipeAreCheckedThenRendered) {
  BatchFolder f;
  const std::string good = "a\tAlpha\n\nb.png\tBeta\r\nc\tGamma";
  EXPECT_EQ(RunRender(f.Folder.Path, {"--texture", "t.bmp", "--batch", "-", "--names", "--output-dir", "out"}, good).Code, 0);
  EXPECT_EQ(ListFolder(f.File("out")), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(ReadBytes(f.File("out/b.png")), SingleLabel(f, "Beta"));
  EXPECT_EQ(ReadBytes(f.File("out/c.png")), SingleLabel(f, "Gamma"));
  const RunResult bad = RunRender(f.Folder.Path, {"--texture", "t.bmp", "--batch", "-", "--names",
                                                  "--output-dir", "bad"}, "a\tAlpha\nb\tBeta\na.png\tAgain\n");
  EXPECT_EQ(bad.Code, 2);
  EXPECT_FALSE(std::filesystem::exists(f.File("bad")));
}

// A name whose file name (".png" added) is longer than a folder entry holds (255 bytes)
// is a bad line like the others: nothing of the list is written. One that just fits is
// written, though its temporary's name is cut to fit beside it.
TEST(BatchNames, ANameLongerThanAFolderEntryTakesRefusesTheList) {
  BatchFolder f;
  const std::string fits(251, 'n'), tooLong(252, 'n');
  struct Case {
    std::string Name;
    int Code;
  } cases[] = {{fits, 0}, {tooLong, 2}, {tooLong + ".png", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name.size());
    std::filesystem::remove_all(f.File("out"));
    const RunResult r = RunRender(f.Folder.Path, {"--texture", "t.bmp", "--batch", "-", "--names",
                                                  "--output-dir", "out"}, "first\tOne\n" + c.Name + "\tTwo\n");
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    if (c.Code == 0) {
      EXPECT_EQ(ListFolder(f.File("out")), (std::vector<std::string>{"first.png", fits + ".png"}));
    } else {
      EXPECT_NE(r.Err.find("line 2: "), std::string::npos) << r.Err;
      EXPECT_FALSE(std::filesystem::exists(f.File("out")));
    }
  }
}

// A list shared among GNU parallel's processes (--pipe, a block of lines each) gives the
// files one process gives, byte for byte.
TEST(BatchParallel, GnuParallelWritesTheFilesOneProcessWrites) {
  const std::string parallel = OnPath("parallel");
  if (parallel.empty()) GTEST_SKIP() << "GNU parallel is not installed";
  BatchFolder f;
  std::string list;
  for (int i = 0; i < 40; ++i) list += "name" + std::to_string(i) + "\tText " + std::to_string(i * 7) + "\n";
  WriteText(f.File("list.tsv"), list);
  const RunResult one = RunRender(f.Folder.Path, {"--texture", "t.bmp", "--size", "16", "--batch", "list.tsv",
                                                  "--names", "--output-dir", "one"});
  ASSERT_EQ(one.Code, 0) << one.Err;
  const RunResult many = RunProgram(parallel, f.Folder.Path,
                                    {"--will-cite", "--pipe", "-N", "6", "-j", "3", RenderProgram, "--texture",
                                     "t.bmp", "--size", "16", "--batch", "-", "--names", "--output-dir", "many"},
                                    RunSettings{list, {"HOME=" + f.Folder.Path}, {}});
  ASSERT_EQ(many.Code, 0) << many.Err;
  const std::vector<std::string> names = ListFolder(f.File("one"));
  ASSERT_EQ(names.size(), 40u);
  EXPECT_EQ(ListFolder(f.File("many")), names);
  for (const std::string& name : names) EXPECT_EQ(ReadBytes(f.File("many/" + name)), ReadBytes(f.File("one/" + name))) << name;
}
