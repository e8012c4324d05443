// glimmet-render's batches: the list read line by line as it comes, the lines checked
// and named (numbered, or --names), each rendered into the output folder with its file
// committed in groups in the background, and the worker threads of --jobs.
//
// Facts of a batch, written once:
// - A batch list holds one label per line; "\n" ends a line and a "\r" before it is
//   dropped. Label n (counting lines from 1) goes to DIR/PREFIXnnnn.png, n with at least
//   four digits; an empty line makes no file but keeps its number. With --names a line
//   is NAME, a tab, then the text, and goes to DIR/NAME with ".png" added as the window
//   adds it; the whole list is checked before anything is written.
// - A numbered list is rendered as its lines arrive, holding no more of it than the
//   lines being rendered. A --names list is read twice: once to check its names (only
//   those are kept), once to render it; standard input that is not a file is kept for
//   the second reading in an unlinked temporary file.
// - A batch writes only into the output folder, opened once: a file there that is a
//   symbolic link is replaced by the new file, never followed.
// - A file is written beside its name and renamed into place only once it is durable:
//   the files of a group (CommitGroupFiles, or those of CommitGroupAge, or those written
//   before the list makes the batch wait) are closed, made durable by one sync of the
//   output folder's file system, then renamed, while the next labels are drawn.
// - A progress line is kept on standard error only while standard error is a terminal.
// - --jobs N renders in N threads of this one process, each with a font and textures of
//   its own; line i goes to worker i mod N as the list is read; each worker stops at its
//   own first failure, and the batch reports the earliest line that failed.
#include "app/render/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
// A group of files made durable by one sync. Its size, measured (1,000 small labels, one
// process, --png fast, ext4): a sync each took 6.0 s, groups of 8 or 32 about 5 s, the
// difference between those two within the noise; 32 syncs least on a busy disk, where a
// sync waits for every writer's data, and a group and the one being committed still fit
// among the 128 temporaries a signal removes.
constexpr size_t CommitGroupFiles = 32;
// Labels that take long to draw are not kept from their names longer than this.
constexpr auto CommitGroupAge = std::chrono::milliseconds(250);
// The lines a worker's queue holds ahead of it, in bytes (a line longer is held alone):
// enough that a worker rarely finds its queue empty while the list has lines ready (a
// pause that commits its group early), little beside a label's own memory.
constexpr size_t QueuedLineBytes = 256 * 1024;

// An input read in chunks as it comes, taken out as lines: no more of it is held than the
// chunk and the line being taken.
class InputPieces {
 public:
  explicit InputPieces(int fd) : Fd(fd) {}

  // Every byte read is written to fd as well (a --names list kept for its second reading).
  void CopyInto(int fd) { Copy = fd; }

  // The next line ("\n" ends it, a "\r" before it goes; the end of the input after a
  // last "\n" starts no further line): 1, 0 at the end of the input, -1 when it cannot be
  // read (or copied, or held).
  int Line(std::string& line) {
    for (;;) {
      const size_t end = Held.find('\n', Start);
      if (end != std::string::npos || (Ended && Start < Held.size())) {
        const size_t stop = end == std::string::npos ? Held.size() : end;
        line.assign(Held, Start, stop - Start);
        Start = stop + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return 1;
      }
      if (Ended) return 0;
      if (!Fill()) return -1;
    }
  }

  // Whether taking the next line would wait for input that has not come yet: no whole
  // line is held, and none is there to read.
  bool WouldWait() const {
    if (Ended || Held.find('\n', Start) != std::string::npos) return false;
    pollfd ready{Fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
  }

 private:
  // Reads one more chunk after what is held (Ended at the end of the input).
  bool Fill() {
    Held.erase(0, Start);
    Start = 0;
    char chunk[ReadChunk];
    ssize_t n;
    while ((n = read(Fd, chunk, sizeof chunk)) < 0 && errno == EINTR) {
    }
    if (n < 0) return false;
    if (n == 0) {
      Ended = true;
      return true;
    }
    if (Copy >= 0 && !WriteAllBytes(Copy, chunk, size_t(n))) return false;
    try {
      Held.append(chunk, size_t(n));
    } catch (const std::bad_alloc&) {
      return false;  // a line larger than the memory: it cannot be rendered
    }
    return true;
  }

  int Fd;
  int Copy = -1;
  std::string Held;
  size_t Start = 0;  // where the pieces not yet taken begin in Held
  bool Ended = false;
};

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

// The numbered batch's name of line n (from 1): PREFIXnnnn.png.
std::string NumberedName(const RenderOptions& o, size_t n) {
  std::string digits = std::to_string(n);
  if (digits.size() < LabelNumberDigits) digits.insert(0, LabelNumberDigits - digits.size(), '0');
  return o.Prefix + digits + ".png";
}

// The names of a --names list, checked line by line: each non-empty line is NAME, a tab,
// then the text, and writes NAME with ".png" added as the window adds it. Only the file
// names are kept, for the lines that would write the same file.
class NameCheck {
 public:
  // The reason, naming the line, when line i (from 0) is bad input; then nothing of the
  // batch may be written. Empty when it is good.
  std::string Check(size_t i, const std::string& line) {
    if (line.empty()) return "";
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
    if (file.size() > NAME_MAX)
      return at + "the name \"" + name + "\" writes a file name of " + std::to_string(file.size()) +
             " bytes, more than the " + std::to_string(NAME_MAX) + " a folder entry holds";
    auto [earlier, isNew] = FirstLine.emplace(file, i);
    if (!isNew)
      return at + "the name \"" + name + "\" writes " + file + ", as line " +
             std::to_string(earlier->second + 1) + " does";
    return "";
  }

 private:
  std::map<std::string, size_t> FirstLine;  // each file name, and the line that writes it
};

// The lines of a share of a batch, in order.
class LineFeed {
 public:
  virtual ~LineFeed() = default;
  // The next line and its index (from 0 in the whole list); false at the end.
  virtual bool Next(size_t& index, BatchLine& line) = 0;
  // Whether Next would wait for input that has not come yet.
  virtual bool WouldWait() const = 0;
  // Why the lines ended before the list did; empty when they did not.
  virtual std::string Failure() const { return ""; }
};

// The lines of the list itself, numbered or (checked before) named.
class ListFeed final : public LineFeed {
 public:
  // Each line read is counted in read, unless it is null.
  ListFeed(const RenderOptions& o, int fd, const std::string& shownList, std::atomic<size_t>* read)
      : Options(o), Input(fd), Shown(shownList), Read(read) {}

  bool Next(size_t& index, BatchLine& line) override {
    std::string text;
    const int got = Input.Line(text);
    if (got < 0) Unread = true;
    if (got <= 0) return false;
    index = Count++;
    if (Read) ++*Read;
    if (!Options.Names) {
      line = BatchLine{NumberedName(Options, index + 1), std::move(text)};
    } else if (text.empty()) {
      line = BatchLine{};
    } else {
      const size_t tab = text.find(NameSeparator);
      line = BatchLine{PngFileName(text.substr(0, tab)), text.substr(tab + 1)};
    }
    return true;
  }
  bool WouldWait() const override { return Input.WouldWait(); }
  std::string Failure() const override { return Unread ? "Can't read " + Shown : ""; }

 private:
  const RenderOptions& Options;
  InputPieces Input;
  std::string Shown;
  std::atomic<size_t>* Read;
  size_t Count = 0;
  bool Unread = false;
};

// What a batch has come to: lines read and finished, and the failure of the earliest
// line that failed (Failed is SIZE_MAX while none has).
struct BatchProgress {
  std::atomic<size_t> Total = 0;  // counted up as the list is read, on another thread
  size_t Done = 0;
  bool Show = false;
  size_t Failed = SIZE_MAX;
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
    std::fprintf(stderr, "\r%s: %zu of %zu lines", ProgramName, progress.Done,
                 std::max(progress.Done, progress.Total.load()));
}

// Takes one finished line: its index from 0 and its failure, empty when saved or skipped.
using LineNote = std::function<void(size_t index, const std::string& failure)>;

// A file written and closed, waiting to be made durable and renamed into place.
struct PendingFile {
  ReplacementFile File;
  size_t Index = 0;
  std::string Shown;
  bool Saved = false;
};

// Makes a group durable with one sync of the folder's file system, then renames its files
// in order: a failed sync fails every file, a failed rename its own file and those after
// it (removed, as a share stops at its first failure).
void CommitGroup(int folderFd, std::vector<PendingFile>& group) {
  int syncError = 0;
  bool placing = SyncFileSystemOf(folderFd, syncError) != 0;
  for (PendingFile& p : group) {
    p.Saved = placing && PlaceReplacementFile(p.File) != 0;
    if (p.Saved) continue;
    if (syncError) p.File.Error = syncError;
    DiscardReplacementFile(p.File);
    placing = false;
  }
}

// A share's files committed in groups on a thread of their own, while the next labels are
// drawn and compressed: the wait for the disk overlaps the work. One group is committed
// at a time; the next fills meanwhile.
class GroupCommits {
 public:
  GroupCommits(int folderFd, const LineNote& note) : FolderFd(folderFd), Note(note) {}
  ~GroupCommits() {
    Wait();
    for (PendingFile& p : Filling) DiscardReplacementFile(p.File);
  }

  void Add(ReplacementFile& file, size_t index, const std::string& shown) {
    if (Filling.empty()) Started = std::chrono::steady_clock::now();
    Filling.push_back(PendingFile{file, index, shown, false});
    file = ReplacementFile();
  }

  // Whether the group filling is to be committed now: full, old, or the lines to come
  // are not there yet (a list read from a pipe that pauses).
  bool Due(const LineFeed& feed) const {
    if (Filling.empty()) return false;
    return Filling.size() >= CommitGroupFiles ||
           std::chrono::steady_clock::now() - Started >= CommitGroupAge || feed.WouldWait();
  }

  // Starts committing the group filling once the group before is done; false when a file
  // of the group before failed, and then the group filling is removed.
  bool Send() {
    if (!Wait()) {
      for (PendingFile& p : Filling) DiscardReplacementFile(p.File);
      Filling.clear();
      return false;
    }
    if (Filling.empty()) return true;
    Committing.swap(Filling);
    Filling.clear();
    try {
      Thread = std::thread([this] { CommitGroup(FolderFd, Committing); });
    } catch (const std::exception&) {
      // No thread to be had (a process limit, no memory): the commit is made here.
      CommitGroup(FolderFd, Committing);
    }
    return true;
  }

  // Commits every file added and waits; false when one failed.
  bool Finish() { return Send() && Wait(); }

 private:
  // Waits for the group being committed and hands its lines to the note, in order; false
  // when one of its files failed.
  bool Wait() {
    if (Thread.joinable()) Thread.join();
    bool saved = true;
    for (PendingFile& p : Committing) {
      Note(p.Index, p.Saved ? std::string() : SaveFailureText(p.Shown, FileErrorText(p.File.Error)));
      saved = saved && p.Saved;
    }
    Committing.clear();
    return saved;
  }

  int FolderFd;
  const LineNote& Note;
  std::vector<PendingFile> Filling;
  std::vector<PendingFile> Committing;
  std::chrono::steady_clock::time_point Started;
  std::thread Thread;
};

// The index a failure to read the list is noted at: after every line read, so that it
// stands only when no line failed.
constexpr size_t AfterTheLinesRead = SIZE_MAX - 1;

// Renders the lines of a feed in order into the output folder and stops after the first
// that fails; hands each finished line to note. The font and the texture are made once,
// for the first line that has a text.
void RenderShare(const RenderOptions& o, LineFeed& feed, int folderFd, const LineNote& note) {
  LabelResources resources;
  bool prepared = false;
  GroupCommits commits(folderFd, note);
  size_t i = 0;
  BatchLine line;
  std::string failure;
  for (;;) {
    if (commits.Due(feed) && !commits.Send()) break;
    if (!feed.Next(i, line)) {
      failure = feed.Failure();
      i = AfterTheLinesRead;
      break;
    }
    ReplacementFile written;
    const std::string shown = ShownName(o, line.Name);
    if (!line.Text.empty()) {
      if (!prepared) failure = PrepareLabels(o, resources);
      prepared = failure.empty();
      if (prepared) {
        LabelTarget target{ToFolderEntry, line.Name, shown};
        failure = DrawAndSaveLabel(o, line.Text, target, folderFd, resources, written);
      }
    }
    if (written.Fd >= 0 && !CloseReplacementFile(written))
      failure = SaveFailureText(shown, FileErrorText(written.Error));
    if (!failure.empty()) break;
    if (written.TempPath.empty())
      note(i, "");  // an empty line: no file
    else
      commits.Add(written, i, shown);
  }
  // The lines before a failure are committed before it is noted.
  if (commits.Finish() && !failure.empty()) note(i, failure);
}

// A share's lines, handed over by the thread that reads the list as it reads them: held
// up to QueuedLineBytes (room for one line always), so that a list that never ends costs
// no more than the lines its share has not taken yet.
class ShareQueue final : public LineFeed {
 public:
  // Adds line i, once there is room; false when the share has stopped taking lines.
  bool Put(size_t index, BatchLine& line) {
    std::unique_lock<std::mutex> hold(Lock);
    const size_t bytes = QueuedBytes(line);
    Changed.wait(hold, [&] { return Stopped || Lines.empty() || Bytes + bytes <= QueuedLineBytes; });
    if (Stopped) return false;
    Lines.push_back(QueuedLine{index, std::move(line)});
    Bytes += bytes;
    Changed.notify_all();
    return true;
  }

  // No more lines come.
  void End() {
    const std::lock_guard<std::mutex> hold(Lock);
    Ended = true;
    Changed.notify_all();
  }

  // The share takes no more lines: those held go, and a Put waiting for room returns.
  void Stop() {
    const std::lock_guard<std::mutex> hold(Lock);
    Stopped = true;
    Lines.clear();
    Changed.notify_all();
  }

  bool Next(size_t& index, BatchLine& line) override {
    std::unique_lock<std::mutex> hold(Lock);
    Changed.wait(hold, [&] { return Ended || !Lines.empty(); });
    if (Lines.empty()) return false;
    index = Lines.front().Index;
    line = std::move(Lines.front().Line);
    Bytes -= QueuedBytes(line);
    Lines.pop_front();
    Changed.notify_all();
    return true;
  }

  bool WouldWait() const override {
    const std::lock_guard<std::mutex> hold(Lock);
    return !Ended && Lines.empty();
  }

 private:
  struct QueuedLine {
    size_t Index;
    BatchLine Line;
  };
  static size_t QueuedBytes(const BatchLine& line) {
    return sizeof(QueuedLine) + line.Name.size() + line.Text.size();
  }

  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::deque<QueuedLine> Lines;
  size_t Bytes = 0;  // what the lines held take, by QueuedBytes
  bool Ended = false;
  bool Stopped = false;
};

// Renders a share of a batch from its feed, handing each finished line to note.
using BatchShare = std::function<void(LineFeed& feed, const LineNote& note)>;

// Runs a share to its end; the failure of the share itself (out of memory outside a
// label's own buffers), empty when none: no exception leaves it.
std::string RunShare(const BatchShare& share, LineFeed& feed, const LineNote& note) {
  try {
    share(feed, note);
    return "";
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (...) {
    return "a worker failed";
  }
}

// Hands line i of the list to queue i mod their count, as long as that queue takes lines,
// and stops reading once none does. Returns the failure to read on (out of memory),
// empty when none.
std::string HandOutLines(ListFeed& list, const std::vector<std::unique_ptr<ShareQueue>>& queues) {
  try {
    std::vector<bool> taking(queues.size(), true);
    size_t stillTaking = queues.size();
    size_t i = 0;
    BatchLine line;
    while (stillTaking > 0 && list.Next(i, line)) {
      const size_t k = i % queues.size();
      if (taking[k] && !queues[k]->Put(i, line)) {
        taking[k] = false;
        --stillTaking;
      }
    }
    return "";
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

// The workers of --jobs as threads of this process: each share runs on a thread of its
// own and makes its own font and textures there (a font serves one thread at a time).
// This thread reads the list and hands the lines out (HandOutLines); the lines the shares
// finish reach note one at a time. Returns the failure of the workers themselves (a
// thread not started, a share's own failure), empty when none. When a thread cannot be
// started, no line is handed out.
std::string RunWorkerThreads(size_t shares, ListFeed& list, const BatchShare& share, const LineNote& note) {
  std::mutex noteLock;
  const LineNote oneAtATime = [&](size_t i, const std::string& failure) {
    const std::lock_guard<std::mutex> hold(noteLock);
    note(i, failure);
  };
  std::vector<std::unique_ptr<ShareQueue>> queues;
  std::vector<std::string> failures;  // each share's own
  std::vector<std::thread> workers;
  std::string failure;
  try {
    failures.resize(shares);
    for (size_t k = 0; k < shares; ++k) queues.push_back(std::make_unique<ShareQueue>());
    workers.reserve(shares);
    for (size_t k = 0; k < shares; ++k)
      workers.emplace_back([&, k] {
        failures[k] = RunShare(share, *queues[k], oneAtATime);
        queues[k]->Stop();
      });
  } catch (const std::exception&) {
    failure = "Can't start the worker threads";
  }
  if (failure.empty()) failure = HandOutLines(list, queues);
  for (const std::unique_ptr<ShareQueue>& queue : queues) queue->End();
  for (std::thread& worker : workers) worker.join();
  for (const std::string& own : failures)
    if (failure.empty()) failure = own;
  return failure;
}

// Reads every line of fd, copying its bytes into copy (unless -1) and handing each line
// to take, which stops the reading by returning false. Returns 1 at the end of the list,
// 0 when stopped, -1 when the list cannot be read.
int EachLine(int fd, int copy, const std::function<bool(size_t, const std::string&)>& take) {
  InputPieces input(fd);
  input.CopyInto(copy);
  std::string line;
  int got;
  for (size_t i = 0; (got = input.Line(line)) > 0; ++i)
    if (!take(i, line)) return 0;
  return got;
}

// A file of no name for a list read twice from standard input: in TMPDIR, else /tmp.
int UnlinkedTemporary() {
  const char* folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  int fd = open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string name = std::string(folder) + "/glimmet-render-list-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// Reads the whole list once before it is rendered, copying it into spool (unless -1):
// counts its lines and, with --names, checks every name, reporting the first bad line.
// Returns ExitSaved, ExitUsage after a bad line, or ListUnread.
constexpr int ListUnread = -1;
int ReadListFirst(const RenderOptions& o, int fd, int spool, size_t& lines) {
  NameCheck names;
  std::string badLine;
  const int read = EachLine(fd, spool, [&](size_t i, const std::string& line) {
    if (o.Names) badLine = names.Check(i, line);
    ++lines;
    return badLine.empty();
  });
  if (!badLine.empty()) {
    Report(badLine);
    return ExitUsage;
  }
  return read < 0 ? ListUnread : ExitSaved;
}

// Renders the list read from fd into the output folder, in this process or in workers.
// lines is the number of lines when they were counted before, else null (they are
// counted as they are read). Returns the exit code.
int RenderList(const RenderOptions& o, int fd, const std::string& shownList, const size_t* lines) {
  // A folder that exists already is fine; any other failure shows at the first save.
  if (!o.OutputDir.empty()) mkdir(o.OutputDir.c_str(), 0777);
  const int folderFd =
      open(o.OutputDir.empty() ? "." : o.OutputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  BatchProgress progress;
  progress.Total = lines ? *lines : 0;
  progress.Show = isatty(STDERR_FILENO) == 1;
  ListFeed list(o, fd, shownList, lines ? nullptr : &progress.Total);
  const LineNote note = [&](size_t i, const std::string& failure) { NoteLine(progress, i, failure); };
  size_t jobs = o.Jobs == 0 ? ProcessorsAvailable() : static_cast<size_t>(o.Jobs);
  if (lines) jobs = std::min(jobs, *lines);
  const BatchShare share = [&](LineFeed& feed, const LineNote& shareNote) {
    RenderShare(o, feed, folderFd, shareNote);
  };
  // A failure of the workers themselves stands when no line failed.
  std::string failure;
  if (jobs <= 1) {
    failure = RunShare(share, list, note);
  } else {
    failure = RunWorkerThreads(jobs, list, share, note);
    if (!list.Failure().empty()) note(AfterTheLinesRead, list.Failure());
  }
  if (progress.Failure.empty()) progress.Failure = failure;
  if (folderFd >= 0) close(folderFd);
  // The progress line ends before anything else is written after it.
  if (progress.Show && progress.Done > 0) std::fputc('\n', stderr);
  if (progress.Failure.empty()) return ExitSaved;
  Report(progress.Failure);
  return ExitFailed;
}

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
  const bool standardInput = o.Batch == StandardStreamName;
  const std::string shownList = standardInput ? std::string("standard input") : o.Batch;
  const auto cantRead = [&] {
    Report("Can't read " + shownList);
    return ExitFailed;
  };
  const int listFd = standardInput ? STDIN_FILENO : open(o.Batch.c_str(), O_RDONLY | O_CLOEXEC);
  if (listFd < 0) return cantRead();
  struct stat st;
  const bool regular = fstat(listFd, &st) == 0 && S_ISREG(st.st_mode);
  const off_t listStart = regular ? lseek(listFd, 0, SEEK_CUR) : 0;
  // The lines are counted first where the list can be read twice, and a --names list's
  // names all checked; standard input that is no file is kept for the second reading.
  const bool readFirst = regular || o.Names;
  const int spool = readFirst && !regular ? UnlinkedTemporary() : -1;
  const int renderFd = spool >= 0 ? spool : listFd;
  size_t lines = 0;
  int exitCode = ExitSaved;
  if (readFirst) {
    const bool twice = regular || spool >= 0;
    exitCode = twice ? ReadListFirst(o, listFd, spool, lines) : ListUnread;
    if (exitCode == ExitSaved && lseek(renderFd, spool >= 0 ? 0 : listStart, SEEK_SET) < 0)
      exitCode = ListUnread;
    if (exitCode == ListUnread) exitCode = cantRead();
  }
  if (exitCode == ExitSaved)
    exitCode = RenderList(o, renderFd, shownList, readFirst ? &lines : nullptr);
  if (spool >= 0) close(spool);
  if (!standardInput) close(listFd);
  return exitCode;
}
