// The workers of a batch's --jobs: threads of the one process, as many for --jobs 0 as
// the processors the process may run on (its affinity, as taskset or a container's CPU
// set leaves it), not as the machine has; the files they write are those of one worker,
// and the failure reported is the earliest line's.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/render/batch.h"
#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

// The processors this process may run on, in order.
std::vector<int> AllowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> allowed;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  return allowed;
}

// Runs body in a child that may run on the first count of the allowed processors alone;
// body's result, 126 when the affinity cannot be set.
int OnProcessors(const std::vector<int>& allowed, size_t count, const std::function<int()>& body) {
  return RunInChild([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return 126;
    return body();
  });
}

uint32_t Grey(int, int) { return 0x808080; }

// The processes whose parent is pid, from each process's status in /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = readdir(proc)) {
    const pid_t process = pid_t(std::atoi(entry->d_name));
    if (process <= 0) continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0 && std::atoi(line.c_str() + 5) == pid) children.push_back(process);
  }
  closedir(proc);
  return children;
}

}  // namespace

// Workers give the files one worker gives, byte for byte: lines in several scripts and
// directions, an emoji (in colour where a colour face is installed), an empty line, and
// the same list with an outline and a shadow. Each worker makes its own font, so a face
// one opens for a fallback is the face another opens.
TEST(RenderBatch, WorkersWriteTheFilesOneWorkerWrites) {
  TempFolder folder;
  WriteBytes(folder.File("t.bmp"), MakeBmp24(3, 3, Grey));
  const std::string lines[] = {"Hello", "Grüße, Ωμέγα", "שלום עולם", "مرحبا بالعالم", "日本語のテキスト",
                               "", "Smile 😀", "Привет", "नमस्ते", "A mixed שלום line",
                               "fi ffl", "0123456789"};
  std::string list;
  for (const std::string& line : lines) list += line + "\n";
  WriteText(folder.File("list.txt"), list);
  const std::vector<std::vector<std::string>> styles = {{}, {"--outline", "3:#204080", "--shadow", "4,4,6"}};
  for (size_t s = 0; s < styles.size(); ++s) {
    SCOPED_TRACE(s);
    std::vector<std::string> files;
    for (const char* jobs : {"1", "4", "0"}) {
      SCOPED_TRACE(jobs);
      const std::string out = "out" + std::to_string(s) + "-" + jobs;
      std::vector<std::string> args = {"--texture", "t.bmp", "--size", "24", "--jobs", jobs,
                                       "--batch", "list.txt", "--output-dir", out};
      args.insert(args.end(), styles[s].begin(), styles[s].end());
      const RunResult r = RunRender(folder.Path, args);
      ASSERT_EQ(r.Code, 0) << r.Err;
      if (files.empty()) {
        files = ListFolder(folder.File(out));
        ASSERT_EQ(files.size(), std::size(lines) - 1) << "a file for each line but the empty one";
        continue;
      }
      ASSERT_EQ(ListFolder(folder.File(out)), files);
      for (const std::string& name : files)
        EXPECT_EQ(ReadBytes(folder.File(out + "/" + name)), ReadBytes(folder.File("out" + std::to_string(s) + "-1/" + name)))
            << name;
    }
  }
}

// Many workers load their textures at once: each maps the texture file while it decodes
// it, and none is refused for want of a place to watch its mapping.
TEST(RenderBatch, ManyWorkersLoadTheirTexturesAtOnce) {
  TempFolder folder;
  // Large enough that its decodes overlap.
  WriteBytes(folder.File("t.bmp"), MakeBmp24(1024, 1024, Grey));
  constexpr int Workers = 32;
  std::string list;
  for (int i = 0; i < 2 * Workers; ++i) list += "Label " + std::to_string(i) + "\n";
  WriteText(folder.File("list.txt"), list);
  const RunResult r = RunRender(folder.Path, {"--texture", "t.bmp", "--size", "12", "--jobs", std::to_string(Workers),
                                              "--batch", "list.txt", "--output-dir", "out"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(ListFolder(folder.File("out")).size(), size_t(2 * Workers));
}

// Lines 3 and 7 fail in different workers of three (line i goes to worker i mod 3): line
// 3's name is a folder, which no file replaces, and line 7 is wider than a picture can
// be. The batch reports line 3 alone, whichever failed first; each worker stops at its
// own failure, so lines 6 and 9 (line 3's worker) and 7 are not written.
TEST(RenderBatch, TheEarliestFailedLineIsReportedWhicheverWorkerFailsFirst) {
  TempFolder folder;
  WriteBytes(folder.File("t.bmp"), MakeBmp24(2, 2, Grey));
  const std::string names = "abcdefghi";
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    // Line 3 draws long (a wide line, its shadow blurred) before its save fails; line 7
    // fails at once, on its measure.
    const std::string text = i == 2 ? std::string(1200, 'x') : i == 6 ? std::string(3000, 'W') : "Text";
    list += names.substr(i, 1) + "\t" + text + "\n";
  }
  WriteText(folder.File("list.tsv"), list);
  std::filesystem::create_directories(folder.File("out/c.png"));
  const RunResult r = RunRender(folder.Path, {"--texture", "t.bmp", "--size", "24", "--shadow", "4,4,30", "--jobs", "3",
                                              "--batch", "list.tsv", "--names", "--output-dir", "out"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("Can't save out/c.png"), std::string::npos) << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_EQ(ListFolder(folder.File("out")),
            (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png", "e.png", "h.png"}));
}

// --jobs runs its workers as threads of the one process: while a batch from a pipe waits
// for more lines, after each of four workers has written a file, the process has more
// than one thread and no child process.
TEST(RenderBatch, WorkersAreThreadsOfOneProcess) {
  TempFolder folder;
  WriteBytes(folder.File("t.bmp"), MakeBmp24(2, 2, Grey));
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(folder.Path.c_str()) != 0 || dup2(in[0], 0) < 0) _exit(127);
    close(in[1]);
    execl(RenderProgram, RenderProgram, "--texture", "t.bmp", "--jobs", "4", "--batch", "-", "--output-dir", "out",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  const std::string lines = "one\ntwo\nthree\nfour\n";
  EXPECT_EQ(write(in[1], lines.data(), lines.size()), ssize_t(lines.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ListFolder(folder.File("out")).size() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ListFolder(folder.File("out")).size(), 4u);
  EXPECT_GT(ListFolder("/proc/" + std::to_string(child) + "/task").size(), 4u);
  EXPECT_EQ(ChildrenOf(child), std::vector<pid_t>{});
  close(in[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RenderBatch, ProcessorsAvailableCountsTheAffinity) {
  const std::vector<int> allowed = AllowedProcessors();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(ProcessorsAvailable(), allowed.size());
  for (size_t count : {1, 2, 3}) {
    if (count > allowed.size()) break;
    SCOPED_TRACE(count);
    EXPECT_EQ(OnProcessors(allowed, count, [] { return int(ProcessorsAvailable()); }), int(count));
  }
}

// Each worker stops at its own first failure and line i goes to worker i mod N, so with
// line 2 failing the files written tell how many workers there were: one writes line 1
// alone, two lines 1 and 3, three lines 1, 3 and 4.
TEST(RenderBatch, JobsZeroStartsAWorkerForEachProcessorItMayRunOn) {
  const std::vector<int> allowed = AllowedProcessors();
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Grey));
  WriteText(folder.File("list.txt"), "a\n" + std::string(3000, 'W') + "\nc\nd\n");
  const std::vector<std::string> written[] = {
      {"label-0001.png"},
      {"label-0001.png", "label-0003.png"},
      {"label-0001.png", "label-0003.png", "label-0004.png"},
  };
  for (size_t count : {1, 2, 3}) {
    if (count > allowed.size()) break;
    SCOPED_TRACE(count);
    const std::string out = "out" + std::to_string(count);
    EXPECT_EQ(OnProcessors(allowed, count, [&] {
                return RunRender(folder.Path, {"--batch", "list.txt", "--output-dir", out, "--jobs", "0"}).Code;
              }),
              1);
    EXPECT_EQ(ListFolder(folder.File(out)), written[count - 1]);
  }
}

// Where no thread can be started (a user at the process limit), --jobs 2 fails and says
// so, and writes nothing.
TEST(RenderBatch, AWorkerThreadThatCannotStartIsAFailureThatSaysSo) {
  TempFolder folder;
  WriteBytes(folder.File("t.bmp"), MakeBmp24(2, 2, Grey));
  WriteText(folder.File("list.txt"), "a\nb\nc\n");
  const std::string list = folder.File("list.txt"), texture = folder.File("t.bmp");
  // The unprivileged user reads them, whatever umask they were written under.
  ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  ASSERT_EQ(chmod(texture.c_str(), 0644), 0);
  const std::string out = MakeFolderFor(folder, "out", 0755), said = MakeFolderFor(folder, "said", 0755);
  const std::string program = ProgramFor(folder, RenderProgram);
  ASSERT_FALSE(program.empty());
  const int code = RunUnprivileged([&] {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 126;
    // LeakSanitizer's check at exit needs a thread of its own, which the limit refuses.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    const int err = open((said + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) return 126;
    const char* argv[] = {program.c_str(), "--batch", list.c_str(), "--texture", texture.c_str(),
                          "--jobs", "2", "--output-dir", out.c_str(), nullptr};
    execv(program.c_str(), const_cast<char**>(argv));
    return 127;
  });
  EXPECT_EQ(code, 1);
  const std::vector<uint8_t> err = ReadBytes(said + "/err.txt");
  EXPECT_EQ(std::string(err.begin(), err.end()), "glimmet-render: Can't start the worker threads\n");
  EXPECT_EQ(ListFolder(out), std::vector<std::string>{});
}

// A batch ended by SIGTERM, SIGINT or SIGHUP while a label's file is being written
// leaves no hidden temporary behind and ends with the signal's status; the files it
// finished stay whole.
TEST(RenderBatch, AnEndingSignalLeavesNoTemporaries) {
  TempFolder folder;
  WriteBytes(folder.File("t.bmp"), MakeBmp24(2, 2, Grey));
  std::string list;
  for (int i = 0; i < 400; ++i) list += "Signals end batches " + std::to_string(i) + "\n";
  WriteText(folder.File("list.txt"), list);
  const std::string out = folder.File("out");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    SignalPlan plan;
    plan.Signal = signal;
    // The moment a temporary is there: without its removal it would stay.
    plan.When = [&] {
      for (const std::string& name : ListFolder(out))
        if (name[0] == '.') return true;
      return false;
    };
    const RunResult r = RunProgram(RenderProgram, folder.Path,
                                   {"--texture", "t.bmp", "--size", "150", "--jobs", "1",
                                    "--batch", "list.txt", "--output-dir", "out"},
                                   {}, plan);
    EXPECT_EQ(r.Signal, signal) << r.Err;
    for (const std::string& name : ListFolder(out)) {
      EXPECT_NE(name[0], '.') << name;
      EXPECT_EQ(ReadBytes(out + "/" + name).size() > 0, true) << name;
    }
  }
}
