// The workers of a batch's --jobs 0: one for each processor the process may run on (its
// affinity, as taskset or a container's CPU set leaves it), not one for each the machine
// has.
#include <sched.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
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

}  // namespace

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
