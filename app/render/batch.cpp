// glimmet-render's batches: the list read and split into lines, the lines checked and
// named (numbered, or --names), each rendered into the output folder with its file
// committed in the background, and the workers of --jobs, behind WorkerModel.
//
// Facts of a batch, written once:
// - A batch list holds one label per line; "\n" ends a line and a "\r" before it is
//   dropped. Label n (counting lines from 1) goes to DIR/PREFIXnnnn.png, n with at least
//   four digits; an empty line makes no file but keeps its number. With --names a line
//   is NAME, a tab, then the text, and goes to DIR/NAME with ".png" added as the window
//   adds it; the whole list is checked before anything is written.
// - A batch writes only into the output folder, opened once: a file there that is a
//   symbolic link is replaced by the new file, never followed.
// - A progress line is kept on standard error only while standard error is a terminal.
// - Line i goes to worker i mod jobs; each worker stops at its own first failure, and
//   the batch reports the earliest line that failed.
#include "app/render/batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/render/command_facts.h"
#include "app/render/label_output.h"
#include "codecs/png_file_name.h"
#include "platform/file_access.h"

namespace {

constexpr char NameSeparator = '\t';
constexpr size_t LabelNumberDigits = 4;
constexpr size_t ReadChunk = 65536;
constexpr size_t PipeRecordText = PIPE_BUF - 32;  // a record is one atomic pipe write

// The whole content of a file, or of standard input for "-"; false when it cannot be
// read or held.
bool ReadList(const std::string& name, std::string& content) {
  const bool standardInput = name == StandardStreamName;
  std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
  if (!file) return false;
  char chunk[ReadChunk];
  size_t n;
  bool ok = true;
  try {
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
  } catch (const std::bad_alloc&) {
    ok = false;  // a list larger than the memory: nothing of it is rendered
  }
  ok = ok && !std::ferror(file);
  if (!standardInput) std::fclose(file);
  return ok;
}

// The lines of a list: "\n" ends a line, a "\r" before it goes, and the end of the
// content after a last "\n" starts no further line.
std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// One line of a batch: the entry it writes in the output folder and its text; an empty
// text makes no file.
struct BatchLine {
  std::string Name;
  std::string Text;
};

// How a batch's file is named in messages: DIR/NAME, or NAME in the working folder.
std::string ShownName(const RenderOptions& o, const std::string& name) {
  if (o.OutputDir.empty()) return name;
  return o.OutputDir.back() == '/' ? o.OutputDir + name : o.OutputDir + "/" + name;
}

// The numbered batch: line n (from 1) writes PREFIXnnnn.png.
std::vector<BatchLine> NumberedLines(const RenderOptions& o, const std::vector<std::string>& lines) {
  std::vector<BatchLine> batch(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string digits = std::to_string(i + 1);
    if (digits.size() < LabelNumberDigits) digits.insert(0, LabelNumberDigits - digits.size(), '0');
    batch[i] = BatchLine{o.Prefix + digits + ".png", lines[i]};
  }
  return batch;
}

// The named batch: each non-empty line is NAME, a tab, then the text, and writes NAME
// with ".png" added as the window adds it. Returns the reason, naming the line, when a
// line is bad input; then nothing of the batch may be written.
std::string NamedLines(const std::vector<std::string>& lines, std::vector<BatchLine>& batch) {
  batch.assign(lines.size(), BatchLine{});
  std::map<std::string, size_t> firstLine;  // each file name, and the line that writes it
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const std::string at = "line " + std::to_string(i + 1) + ": ";
    const size_t tab = line.find(NameSeparator);
    if (tab == std::string::npos) return at + "no tab between a name and the text";
    const std::string name = line.substr(0, tab);
    if (name.empty()) return at + "the name is empty";
    if (name.find('\0') != std::string::npos) return at + "the name holds a NUL byte";
    if (name == "." || name == "..") return at + "\"" + name + "\" is no file name";
    if (name.find('/') != std::string::npos) return at + "the name \"" + name + "\" holds a \"/\"";
    if (tab + 1 == line.size()) return at + "no text after the name \"" + name + "\"";
    const std::string file = PngFileName(name);
    auto [earlier, isNew] = firstLine.emplace(file, i);
    if (!isNew)
      return at + "the name \"" + name + "\" writes " + file + ", as line " +
             std::to_string(earlier->second + 1) + " does";
    batch[i] = BatchLine{file, line.substr(tab + 1)};
  }
  return "";
}

// What a batch has come to: lines finished, and the failure of the earliest line that
// failed (Failed is the line count while none has).
struct BatchProgress {
  size_t Total = 0;
  size_t Done = 0;
  bool Show = false;
  size_t Failed = 0;
  std::string Failure;
};

// Counts one finished line (index from 0; failure empty when saved or skipped) and keeps
// the progress line up to date on a terminal.
void NoteLine(BatchProgress& progress, size_t index, const std::string& failure) {
  ++progress.Done;
  if (!failure.empty() && index < progress.Failed) {
    progress.Failed = index;
    progress.Failure = failure;
  }
  if (progress.Show)
    std::fprintf(stderr, "\r%s: %zu of %zu lines", ProgramName, progress.Done, progress.Total);
}

// Takes one finished line: its index from 0 and its failure, empty when saved or skipped.
using LineNote = std::function<void(size_t index, const std::string& failure)>;

// A batch file's commit (flushed to the disk and renamed into place) on a thread of its
// own, while the next label is drawn and compressed: the wait for the disk, which under
// load is as long as the compression, overlaps the work. One runs at a time.
struct BackgroundCommit {
  std::thread Thread;
  bool Running = false;
  bool Saved = false;
  size_t Index = 0;
  std::string Shown;

  void Start(ReplacementFile& file, size_t index, const std::string& shown) {
    Index = index;
    Shown = shown;
    Saved = false;
    Running = true;
    try {
      Thread = std::thread([this, file]() mutable { Saved = CommitReplacementFile(file) != 0; });
    } catch (const std::exception&) {
      // No thread to be had (a process limit, no memory): the commit is made here.
      Saved = CommitReplacementFile(file) != 0;
    }
  }

  // Waits for the running commit and hands its line to note; false when it failed.
  bool Finish(const LineNote& note) {
    if (!Running) return true;
    if (Thread.joinable()) Thread.join();
    Running = false;
    note(Index, Saved ? std::string() : "Can't save " + Shown);
    return Saved;
  }
};

// Renders lines first, first + step, ... in order into the output folder and stops
// after the first that fails; hands each finished line to note, in order. The font and
// the texture are made once, for the first line that has a text.
void RenderShare(const RenderOptions& o, const std::vector<BatchLine>& lines, size_t first,
                 size_t step, int folderFd, const LineNote& note) {
  LabelResources resources;
  bool prepared = false;
  BackgroundCommit commit;
  for (size_t i = first; i < lines.size(); i += step) {
    std::string failure;
    ReplacementFile written;
    const std::string shown = ShownName(o, lines[i].Name);
    if (!lines[i].Text.empty()) {
      if (!prepared) failure = PrepareLabels(o, resources);
      prepared = failure.empty();
      if (prepared) {
        LabelTarget target{ToFolderEntry, lines[i].Name, shown};
        failure = DrawAndSaveLabel(o, lines[i].Text, target, folderFd, resources, written);
      }
    }
    // The line before is noted first; when its file failed, this one is not kept.
    if (!commit.Finish(note)) {
      DiscardReplacementFile(written);
      break;
    }
    if (written.Fd >= 0) {
      commit.Start(written, i, shown);
      continue;
    }
    note(i, failure);
    if (!failure.empty()) break;
  }
  commit.Finish(note);
}

// Renders share k of a batch (k from 0), handing each finished line to note.
using BatchShare = std::function<void(size_t k, const LineNote& note)>;

// How a batch's shares run at once. Every share is run once, each in a worker of its
// own, and the lines each notes reach note in this process, one at a time. Returns the
// failure of the workers themselves (not started, or ended abnormally), empty when none.
class WorkerModel {
 public:
  virtual ~WorkerModel() = default;
  virtual std::string Run(size_t shares, const BatchShare& share, const LineNote& note) = 0;
};

// The workers as processes: the rasteriser's caches of faces are one process's state, so each
// share runs in a child forked before any font is opened, and reports its lines over a
// pipe.
class WorkerProcesses final : public WorkerModel {
 public:
  std::string Run(size_t shares, const BatchShare& share, const LineNote& note) override {
    const std::string notStarted = "Can't start the worker processes";
    int fds[2];
    if (pipe(fds) != 0) return notStarted;
    std::string failure;
    std::vector<pid_t> workers;
    for (size_t k = 0; k < shares; ++k) {
      pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        share(k, [&](size_t i, const std::string& lineFailure) { SendLine(fds[1], i, lineFailure); });
        _exit(ExitSaved);
      }
      if (pid < 0) {
        failure = notStarted;
        break;
      }
      workers.push_back(pid);
    }
    close(fds[1]);
    ReceiveLines(fds[0], note);
    close(fds[0]);
    for (pid_t pid : workers) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      bool clean = WIFEXITED(status) && WEXITSTATUS(status) == ExitSaved;
      if (!clean && failure.empty()) failure = "a worker process ended abnormally";
    }
    return failure;
  }

 private:
  // A worker's report of one line, written to the parent's pipe in one write so that the
  // workers' reports never interleave: "index failure\n", the failure cut to fit.
  static void SendLine(int fd, size_t index, const std::string& failure) {
    std::string record = std::to_string(index) + " " + failure.substr(0, PipeRecordText);
    for (char& c : record)
      if (c == '\n') c = ' ';
    record += '\n';
    ssize_t ignored = write(fd, record.data(), record.size());
    (void)ignored;  // a parent that stopped reading learns of it from the exit status
  }

  // Reads the workers' reports until every worker has closed its end of the pipe.
  static void ReceiveLines(int fd, const LineNote& note) {
    std::string pending;
    char chunk[PIPE_BUF];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string record = pending.substr(0, end);
        pending.erase(0, end + 1);
        size_t space = record.find(' ');
        if (space == std::string::npos) continue;
        note(std::strtoull(record.c_str(), nullptr, 10), record.substr(space + 1));
      }
    }
  }
};

}  // namespace

size_t ProcessorsAvailable() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    return static_cast<size_t>(std::max(1, CPU_COUNT(&allowed)));
  // A machine of more processors than the set holds: the count of those online.
  return static_cast<size_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

int RenderBatch(const RenderOptions& o) {
  std::string content;
  if (!ReadList(o.Batch, content)) {
    Report("Can't read " + (o.Batch == StandardStreamName ? std::string("standard input") : o.Batch));
    return ExitFailed;
  }
  std::vector<std::string> lines = SplitLines(content);
  std::vector<BatchLine> batch;
  if (o.Names) {
    std::string badLine = NamedLines(lines, batch);
    if (!badLine.empty()) {
      Report(badLine);
      return ExitUsage;
    }
  } else {
    batch = NumberedLines(o, lines);
  }
  // A folder that exists already is fine; any other failure shows at the first save.
  if (!o.OutputDir.empty()) mkdir(o.OutputDir.c_str(), 0777);
  const int folderFd =
      open(o.OutputDir.empty() ? "." : o.OutputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  BatchProgress progress;
  progress.Total = batch.size();
  progress.Failed = batch.size();
  progress.Show = isatty(STDERR_FILENO) == 1;
  const LineNote note = [&](size_t i, const std::string& failure) { NoteLine(progress, i, failure); };
  size_t jobs = o.Jobs == 0 ? ProcessorsAvailable() : static_cast<size_t>(o.Jobs);
  jobs = std::min(jobs, batch.size());
  if (jobs <= 1) {
    RenderShare(o, batch, 0, 1, folderFd, note);
  } else {
    WorkerProcesses workers;
    const std::string failure = workers.Run(
        jobs,
        [&](size_t k, const LineNote& shareNote) {
          RenderShare(o, batch, k, jobs, folderFd, shareNote);
        },
        note);
    // A worker's own failure stands when no line failed.
    if (progress.Failure.empty()) progress.Failure = failure;
  }
  if (folderFd >= 0) close(folderFd);
  // The progress line ends before anything else is written after it.
  if (progress.Show && !batch.empty()) std::fputc('\n', stderr);
  if (progress.Failure.empty()) return ExitSaved;
  Report(progress.Failure);
  return ExitFailed;
}
