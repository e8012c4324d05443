// POSIX realisation of Glimmet's file access. See file_access.h for the rules.
#include "platform/file_access.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

int OpenSharedFile(const std::string& path, int writable, FileShare share) {
  // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses anything that is
  // not a regular file before a byte is read.
  int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  int lock = writable ? LOCK_EX : (share == ShareRead ? LOCK_SH : 0);
  if (lock != 0 && flock(fd, lock | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void CloseSharedFile(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
}

// Reads up to limit bytes from the start of an open file into bytes; with wholeOnly, a
// file larger than limit is refused instead. Returns 1, or 0 on a failed or short read.
static int ReadOpenFile(int fd, uint64_t limit, bool wholeOnly, std::vector<uint8_t>& bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > limit && wholeOnly) return 0;
  try {
    bytes.resize(static_cast<size_t>(size < limit ? size : limit));
  } catch (...) {
    return 0;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // a short read is a failed read
    done += static_cast<size_t>(n);
  }
  return 1;
}

// Opens path for reading (others may read and write it) and reads it as ReadOpenFile does.
static int ReadFile(const std::string& path, uint64_t limit, bool wholeOnly,
                    std::vector<uint8_t>& bytes) {
  bytes.clear();
  int fd = OpenSharedFile(path, 0, ShareReadWrite);
  if (fd < 0) return 0;
  int ok = ReadOpenFile(fd, limit, wholeOnly, bytes);
  close(fd);
  if (!ok) std::vector<uint8_t>().swap(bytes);
  return ok;
}

int ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes) {
  return ReadFile(path, maxBytes, true, bytes);
}

int ReadFileStart(const std::string& path, size_t count, std::vector<uint8_t>& bytes) {
  return ReadFile(path, count, false, bytes);
}

// The mappings a bus error may come from: a read of a page past the end of a file that
// was cut short after it was mapped. Read by the signal handler, so plain values only.
struct WatchedMapping {
  uint8_t* volatile Base;  // null for a free entry
  volatile size_t Length;  // whole pages
  volatile sig_atomic_t Cut;
};
static WatchedMapping WatchedMappings[MaxMappedFiles];
static int WatchedCount = 0;
static size_t PageBytes = 0;
static struct sigaction PreviousBusAction;
static std::mutex WatchedMappingsLock;

// The pages of a watched mapping from the one that faulted to its end become zero pages
// of memory, and the read that faulted is made again; a bus error from anywhere else
// goes back to the handler there was before, which sees the same fault again.
static void OnBusError(int, siginfo_t* info, void*) {
  uint8_t* at = static_cast<uint8_t*>(info->si_addr);
  for (WatchedMapping& m : WatchedMappings) {
    uint8_t* base = m.Base;
    if (!base || at < base || at >= base + m.Length) continue;
    uint8_t* from = base + size_t(at - base) / PageBytes * PageBytes;
    void* zeros = mmap(from, size_t(base + m.Length - from), PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    m.Cut = 1;
    return;
  }
  sigaction(SIGBUS, &PreviousBusAction, nullptr);
}

int MapWholeFile(const std::string& path, MappedFile& file) {
  file = MappedFile();
  int fd = OpenSharedFile(path, 0, ShareReadWrite);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) > SIZE_MAX) {
    close(fd);
    return 0;
  }
  const size_t size = size_t(st.st_size);
  if (size == 0) {  // nothing to map: an empty file is an empty picture file
    close(fd);
    return 1;
  }
  std::lock_guard<std::mutex> hold(WatchedMappingsLock);
  int slot = 0;
  while (slot < MaxMappedFiles && WatchedMappings[slot].Base) ++slot;
  void* data = slot < MaxMappedFiles ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                                     : MAP_FAILED;
  close(fd);
  if (data == MAP_FAILED) return 0;
  if (WatchedCount++ == 0) {
    PageBytes = size_t(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &PreviousBusAction);
  }
  WatchedMapping& m = WatchedMappings[slot];
  m.Cut = 0;
  m.Length = (size + PageBytes - 1) / PageBytes * PageBytes;
  m.Base = static_cast<uint8_t*>(data);
  file.Data = static_cast<const uint8_t*>(data);
  file.Size = size;
  file.Slot = slot;
  return 1;
}

int MappedFileWasCut(const MappedFile& file) {
  return file.Slot >= 0 && WatchedMappings[file.Slot].Cut;
}

void UnmapWholeFile(MappedFile& file) {
  if (file.Slot >= 0) {
    std::lock_guard<std::mutex> hold(WatchedMappingsLock);
    WatchedMapping& m = WatchedMappings[file.Slot];
    munmap(m.Base, m.Length);
    m.Base = nullptr;
    if (--WatchedCount == 0) sigaction(SIGBUS, &PreviousBusAction, nullptr);
  }
  file = MappedFile();
}

// Writes all bytes, retrying short writes; 0, or the errno of the write that failed (a
// write that takes no byte, which a regular file never gives, counts as EIO).
static int WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int WriteAllBytes(int fd, const void* data, size_t size) { return WriteAll(fd, data, size) == 0 ? 1 : 0; }

// An errno of our own for an entry that exists but is neither a regular file nor a
// folder (a FIFO, a device, a socket): no system call fails with it.
constexpr int NotARegularFile = -1;

// Notes why a replacement failed; returns 0, the failure's result.
static int FailWith(ReplacementFile& file, int error) {
  file.Error = error;
  return 0;
}

int WriteReplacementBytes(ReplacementFile& file, const void* data, size_t size) {
  const int error = WriteAll(file.Fd, data, size);
  return error ? FailWith(file, error) : 1;
}

std::string FileErrorText(int error) {
  switch (error) {
    case 0: return "";
    case NotARegularFile: return "not a regular file";
    case ENOSPC: return "no space left";
    case EDQUOT: return "disk quota exceeded";
    case EACCES:
    case EPERM: return "no permission";
    case EROFS: return "read-only file system";
    case ENOTDIR: return "not a folder";
    case EISDIR: return "a folder";
    case ENAMETOOLONG: return "name too long";
    case ENOENT: return "no such file or folder";
    case EIO: return "input/output error";
  }
  // strerrordesc_np, unlike strerror, is safe from several threads at once.
  const char* text = strerrordesc_np(error);
  if (!text) return "error " + std::to_string(error);
  std::string lower = text;
  if (!lower.empty() && lower[0] >= 'A' && lower[0] <= 'Z') lower[0] = char(lower[0] - 'A' + 'a');
  return lower;
}

// The process's file mode creation mask, read without changing it: umask(2) can only be
// read by setting it, which would give a file made meanwhile on another thread the wrong
// mode. The kernel reports it in /proc (Linux 4.7 on); where it does not, the mask is
// read the old way.
static mode_t ProcessUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return mode_t(mask);
  }
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Gives a replacement the owner and group of the file it replaces, as far as the process
// may: root may give both, another user only a group of its own; what it may not set
// stays its own.
static void KeepOwner(int fd, const struct stat& replaced) {
  if (replaced.st_uid == geteuid() && replaced.st_gid == getegid()) return;
  if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && fchown(fd, uid_t(-1), replaced.st_gid) != 0)
    return;
}

// The file a write to path lands in: symbolic links are followed, also a dangling one
// (whose target does not exist yet), so that replacing the file keeps the link.
static std::string ResolveWriteTarget(const std::string& path) {
  constexpr int MaxLinkHops = 40;
  std::string current = path;
  for (int hop = 0; hop < MaxLinkHops; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(current.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return current;
    std::string next(target.data(), static_cast<size_t>(n));
    size_t slash = current.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    current = next;
  }
  return current;
}

constexpr size_t TempSuffixBytes = 6;

// Six characters of a temporary name, from the kernel's random numbers (the clock when
// they cannot be had).
static std::string TempNameSuffix() {
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r))
    r = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761u;
  std::string suffix;
  for (size_t i = 0; i < TempSuffixBytes; ++i, r /= 62) suffix += Letters[r % 62];
  return suffix;
}

// Temporaries a signal removes (RemoveTemporariesOnSignals): a table that the signal
// handler reads without a lock or an allocation. An entry is claimed by the thread that
// begins a replacement, filled, then marked as holding a name before the file is
// created, and given back once the temporary is renamed or removed; a signal in between
// removes a name that is no longer there, which does no harm. The table is made of
// blocks: the first is always there, and a further one is added when every entry is
// taken (the threads of a batch each hold their groups of files), published by an atomic
// pointer that the handler reads; a block is never freed, so that the handler never
// reads a freed one. With no room for another block, a temporary is still made, only not
// removed by a signal.
constexpr int LiveTemporaryBlock = 128;
constexpr int MaxLiveTemporaryBlocks = 1024;
enum LiveTemporaryState : int { TemporaryFree, TemporaryClaimed, TemporaryNamed };
struct LiveTemporary {
  std::atomic<int> State{TemporaryFree};
  int FolderFd = 0;
  char Path[PATH_MAX] = {};
};
// Shared by every thread: entries change hands only through State's atomic exchanges,
// blocks are added by an atomic exchange of a null pointer. All zero, so constant
// initialisation leaves the first block in untouched zero pages: a process that makes
// one label touches only the page of the entry it claims, not every entry's at start-up.
static_assert(TemporaryFree == 0);
constinit static LiveTemporary FirstLiveTemporaries[LiveTemporaryBlock];
static std::atomic<LiveTemporary*> LiveTemporaryBlocks[MaxLiveTemporaryBlocks] = {FirstLiveTemporaries};

// Block b of the table (from 0), added when it is not there yet; null when it cannot be.
static LiveTemporary* LiveTemporaryBlockAt(int b) {
  LiveTemporary* block = LiveTemporaryBlocks[b].load();
  if (block) return block;
  LiveTemporary* added = new (std::nothrow) LiveTemporary[LiveTemporaryBlock]();
  if (!added) return nullptr;
  if (LiveTemporaryBlocks[b].compare_exchange_strong(block, added)) return added;
  delete[] added;  // another thread added the block first
  return block;
}

// The entry numbered entry, of a block that is there.
static LiveTemporary& LiveTemporaryAt(int entry) {
  return LiveTemporaryBlocks[entry / LiveTemporaryBlock].load()[entry % LiveTemporaryBlock];
}

// Claims an entry for a temporary name (folder fd and path); -1 when none can be had or
// the name is too long to keep.
static int ClaimLiveTemporary(int folderFd, const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int b = 0; b < MaxLiveTemporaryBlocks; ++b) {
    LiveTemporary* block = LiveTemporaryBlockAt(b);
    if (!block) return -1;
    for (int i = 0; i < LiveTemporaryBlock; ++i) {
      LiveTemporary& t = block[i];
      int expected = TemporaryFree;
      if (!t.State.compare_exchange_strong(expected, TemporaryClaimed)) continue;
      t.FolderFd = folderFd;
      std::memcpy(t.Path, path.c_str(), path.size() + 1);
      t.State.store(TemporaryNamed);
      return b * LiveTemporaryBlock + i;
    }
  }
  return -1;
}

static void ReleaseLiveTemporary(int& entry) {
  if (entry >= 0) LiveTemporaryAt(entry).State.store(TemporaryFree);
  entry = -1;
}

// Removes every named temporary, then lets the signal end the process as it would have.
static void OnEndingSignal(int signal) {
  for (const std::atomic<LiveTemporary*>& blockAt : LiveTemporaryBlocks) {
    const LiveTemporary* block = blockAt.load();
    if (!block) break;
    for (int i = 0; i < LiveTemporaryBlock; ++i)
      if (block[i].State.load() == TemporaryNamed) unlinkat(block[i].FolderFd, block[i].Path, 0);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void RemoveTemporariesOnSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction previous {};
    // A signal the process was started to ignore (nohup) stays ignored.
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

// The start of a temporary's name beside the entry base: hidden, and base cut as far as
// the whole name must be to fit in a folder entry, so that an entry of any name a folder
// takes can be replaced (a longer base, which no folder takes, stays whole and fails).
static std::string TempNamePrefix(const std::string& base) {
  constexpr size_t Marks = 2;  // the "." before base and the one after it
  constexpr size_t Room = size_t(NAME_MAX) - Marks - TempSuffixBytes;
  const size_t kept = base.size() > size_t(NAME_MAX) ? base.size() : std::min(base.size(), Room);
  return "." + base.substr(0, kept) + ".";
}

// Makes the temporary file: prefix (its folder and hidden name) and six random
// characters, private until it is committed, named in the table of live temporaries.
static int CreateTemporary(int folderFd, const std::string& prefix, ReplacementFile& file) {
  constexpr int TempNameAttempts = 100;
  for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
    std::string temp = prefix + TempNameSuffix();
    int live = ClaimLiveTemporary(folderFd, temp);
    int fd = openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd >= 0) {
      file.Fd = fd;
      file.TempPath = temp;
      file.Live = live;
      return 1;
    }
    const int error = errno;
    ReleaseLiveTemporary(live);
    if (error != EEXIST) return FailWith(file, error);
  }
  return FailWith(file, EEXIST);
}

int BeginReplacementFile(const std::string& target, ReplacementFile& file) {
  file = ReplacementFile();
  if (target.empty()) return FailWith(file, ENOENT);
  std::string resolved = ResolveWriteTarget(target);
  // Only a regular file is ever replaced, and only one that could be written in place:
  // a folder, a device, a FIFO or a read-only file stays what it is.
  struct stat st;
  if (stat(resolved.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FailWith(file, EISDIR);
    if (!S_ISREG(st.st_mode)) return FailWith(file, NotARegularFile);
    if (access(resolved.c_str(), W_OK) != 0) return FailWith(file, errno);
  }
  size_t slash = resolved.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  file.TargetPath = resolved;
  return CreateTemporary(AT_FDCWD, folder + TempNamePrefix(base), file);
}

int BeginReplacementEntry(int folderFd, const std::string& name, ReplacementFile& file) {
  file = ReplacementFile();
  if (folderFd < 0) return FailWith(file, EBADF);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return FailWith(file, EINVAL);
  struct stat st;
  if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return FailWith(file, EISDIR);
    if (!S_ISREG(st.st_mode)) return FailWith(file, NotARegularFile);
    if (faccessat(folderFd, name.c_str(), W_OK, 0) != 0) return FailWith(file, errno);
  }
  file.TargetPath = name;
  file.FolderFd = folderFd;
  return CreateTemporary(folderFd, TempNamePrefix(name), file);
}

// The folder a replacement's names are relative to: its own for a folder entry, else
// the working folder (paths are used as they are).
static int NamesFolder(const ReplacementFile& file) {
  return file.FolderFd >= 0 ? file.FolderFd : AT_FDCWD;
}

// Gives the temporary file the target's permissions, and its owner and group where the
// process may: a replaced file keeps them (the owner first: a change of owner clears the
// set-id bits); a new one, or one that replaces a folder entry's link, gets what open(2)
// would give it. Returns 0, or the errno of the failed call.
static int TakeTargetMode(const ReplacementFile& file) {
  struct stat st;
  mode_t mode;
  const int noFollow = file.FolderFd >= 0 ? AT_SYMLINK_NOFOLLOW : 0;
  if (fstatat(NamesFolder(file), file.TargetPath.c_str(), &st, noFollow) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    KeepOwner(file.Fd, st);
  } else {
    mode = 0666 & ~ProcessUmask();
  }
  return fchmod(file.Fd, mode) != 0 ? errno : 0;
}

// Ends a replacement that failed with error: the temporary is removed, the target
// untouched. Returns 0.
static int AbandonReplacement(ReplacementFile& file, int error) {
  if (file.Fd >= 0) close(file.Fd);
  if (!file.TempPath.empty()) unlinkat(NamesFolder(file), file.TempPath.c_str(), 0);
  ReleaseLiveTemporary(file.Live);
  file = ReplacementFile();
  return FailWith(file, error);
}

// Closes the temporary's descriptor; returns 0 or its errno.
static int CloseTemporary(ReplacementFile& file) {
  const int closed = close(file.Fd);
  file.Fd = -1;
  return closed != 0 ? errno : 0;
}

int CommitReplacementFile(ReplacementFile& file) {
  if (file.Fd < 0) return FailWith(file, EBADF);
  int error = TakeTargetMode(file);
  if (!error && fsync(file.Fd) != 0) error = errno;
  const int closeError = CloseTemporary(file);
  if (!error) error = closeError;
  if (error) return AbandonReplacement(file, error);
  return PlaceReplacementFile(file);
}

int CloseReplacementFile(ReplacementFile& file) {
  if (file.Fd < 0) return FailWith(file, EBADF);
  int error = TakeTargetMode(file);
  const int closeError = CloseTemporary(file);
  if (!error) error = closeError;
  if (error) return AbandonReplacement(file, error);
  return 1;
}

int SyncFileSystemOf(int fd, int& error) {
  error = syncfs(fd) == 0 ? 0 : errno;
  return error == 0 ? 1 : 0;
}

int PlaceReplacementFile(ReplacementFile& file) {
  if (file.TempPath.empty() || file.Fd >= 0) return FailWith(file, EBADF);
  const int folder = NamesFolder(file);
  if (renameat(folder, file.TempPath.c_str(), folder, file.TargetPath.c_str()) != 0)
    return AbandonReplacement(file, errno);
  ReleaseLiveTemporary(file.Live);
  file = ReplacementFile();
  return 1;
}

void DiscardReplacementFile(ReplacementFile& file) {
  AbandonReplacement(file, file.Error);
}
