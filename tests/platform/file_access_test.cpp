#include "platform/file_access.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/test_support.h"

TEST(ReadWholeFile, ReadsRegularFilesAndRefusesTheRest) {
  TempFolder dir;
  WriteText(dir.File("a"), "abc");
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadWholeFile(dir.File("a"), bytes), 1);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(ReadWholeFile(dir.File("a"), bytes, 2), 0) << "over the size limit";
  EXPECT_EQ(ReadWholeFile(dir.File("missing"), bytes), 0);
  EXPECT_EQ(ReadWholeFile(dir.Path, bytes), 0) << "a folder";
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(dir.File("fifo"), bytes), 0) << "a FIFO must not block";
  EXPECT_EQ(ReadWholeFile("/dev/zero", bytes), 0);
}

TEST(ReplacementFile, CommitReplacesAndDiscardLeavesTheTarget) {
  TempFolder dir;
  std::string target = dir.File("t.png");
  WriteText(target, "old");
  chmod(target.c_str(), 0640);

  ReplacementFile file;
  ASSERT_EQ(BeginReplacementFile(target, file), 1);
  ASSERT_EQ(WriteAllBytes(file.Fd, "new!", 4), 1);
  DiscardReplacementFile(file);
  EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"t.png"});

  ASSERT_EQ(BeginReplacementFile(target, file), 1);
  ASSERT_EQ(WriteAllBytes(file.Fd, "new!", 4), 1);
  ASSERT_EQ(CommitReplacementFile(file), 1);
  EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"t.png"});
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

TEST(ReplacementFile, RefusesFoldersAndUnwritableFolders) {
  TempFolder dir;
  ReplacementFile file;
  EXPECT_EQ(BeginReplacementFile(dir.Path, file), 0);
  EXPECT_EQ(BeginReplacementFile(dir.File("no/such/folder/x"), file), 0);
  EXPECT_EQ(BeginReplacementFile("", file), 0);
}

TEST(SharedFile, AWriterShutsOutOtherWritersAndDenyWriteReaders) {
  TempFolder dir;
  WriteText(dir.File("s.ini"), "x");
  int writer = OpenSharedFile(dir.File("s.ini"), 1, ShareRead);
  ASSERT_GE(writer, 0);
  EXPECT_LT(OpenSharedFile(dir.File("s.ini"), 1, ShareRead), 0);
  EXPECT_LT(OpenSharedFile(dir.File("s.ini"), 0, ShareRead), 0);
  int reader = OpenSharedFile(dir.File("s.ini"), 0, ShareReadWrite);
  EXPECT_GE(reader, 0);
  CloseSharedFile(reader);
  CloseSharedFile(writer);
  int again = OpenSharedFile(dir.File("s.ini"), 1, ShareRead);
  EXPECT_GE(again, 0);
  CloseSharedFile(again);
}

TEST(ReadFileStart, ReadsTheFirstBytesOrTheWholeOfAShortFile) {
  TempFolder dir;
  WriteText(dir.File("f"), "abcdef");
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadFileStart(dir.File("f"), 4, bytes), 1);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  ASSERT_EQ(ReadFileStart(dir.File("f"), 10, bytes), 1);
  EXPECT_EQ(bytes.size(), 6u);
  EXPECT_EQ(ReadFileStart(dir.File("missing"), 4, bytes), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadFileStart(dir.File("fifo"), 4, bytes), 0);
}

TEST(MapWholeFile, MapsRegularFilesAndRefusesTheRest) {
  TempFolder dir;
  WriteText(dir.File("a"), "abc");
  WriteText(dir.File("empty"), "");
  MappedFile file;
  ASSERT_EQ(MapWholeFile(dir.File("a"), file), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data), file.Size), "abc");
  UnmapWholeFile(file);
  EXPECT_EQ(file.Data, nullptr);
  ASSERT_EQ(MapWholeFile(dir.File("empty"), file), 1);
  EXPECT_EQ(file.Size, 0u);
  UnmapWholeFile(file);
  EXPECT_EQ(MapWholeFile(dir.File("missing"), file), 0);
  EXPECT_EQ(MapWholeFile(dir.Path, file), 0) << "a folder";
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(MapWholeFile(dir.File("fifo"), file), 0) << "a FIFO must not block";
  EXPECT_EQ(MapWholeFile("/dev/zero", file), 0);
  // As many at a time as there are places to watch them, and no more.
  MappedFile all[MaxMappedFiles + 1];
  for (int i = 0; i < MaxMappedFiles; ++i) EXPECT_EQ(MapWholeFile(dir.File("a"), all[i]), 1);
  EXPECT_EQ(MapWholeFile(dir.File("a"), all[MaxMappedFiles]), 0);
  for (MappedFile& f : all) UnmapWholeFile(f);
  EXPECT_EQ(MapWholeFile(dir.File("a"), file), 1);
  UnmapWholeFile(file);
}

// A file cut short by another program while it is mapped: reading past its new end would
// raise SIGBUS; the mapping reads zeros there instead, and says it was cut.
TEST(MapWholeFile, AFileCutShortWhileMappedReadsZerosPastItsNewEnd) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  TempFolder dir;
  WriteBytes(dir.File("f"), std::vector<uint8_t>(3 * page, 'a'));
  MappedFile file;
  ASSERT_EQ(MapWholeFile(dir.File("f"), file), 1);
  EXPECT_EQ(MappedFileWasCut(file), 0);
  ASSERT_EQ(truncate(dir.File("f").c_str(), off_t(page)), 0);
  const volatile uint8_t* data = file.Data;
  EXPECT_EQ(data[page + 7], 0);
  EXPECT_EQ(data[3 * page - 1], 0);
  EXPECT_EQ(data[page - 1], 'a');
  EXPECT_EQ(MappedFileWasCut(file), 1);
  UnmapWholeFile(file);
  // The next mapping starts afresh.
  ASSERT_EQ(MapWholeFile(dir.File("f"), file), 1);
  EXPECT_EQ(file.Size, page);
  EXPECT_EQ(MappedFileWasCut(file), 0);
  UnmapWholeFile(file);
}

TEST(ReplacementFile, ReplacesOnlyRegularWritableFilesAndFollowsLinks) {
  TempFolder dir;
  ReplacementFile file;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(BeginReplacementFile(dir.File("fifo"), file), 0) << "a FIFO stays a FIFO";
  EXPECT_EQ(BeginReplacementFile("/dev/null", file), 0) << "a device stays a device";
  ASSERT_EQ(symlink("fifo", dir.File("to-fifo").c_str()), 0);
  EXPECT_EQ(BeginReplacementFile(dir.File("to-fifo"), file), 0);

  // A dangling link: the write makes the file it names, and the link stays.
  ASSERT_EQ(symlink("made.png", dir.File("link.png").c_str()), 0);
  ASSERT_EQ(BeginReplacementFile(dir.File("link.png"), file), 1);
  ASSERT_EQ(WriteAllBytes(file.Fd, "png", 3), 1);
  ASSERT_EQ(CommitReplacementFile(file), 1);
  EXPECT_EQ(ReadBytes(dir.File("made.png")), (std::vector<uint8_t>{'p', 'n', 'g'}));
  struct stat st;
  ASSERT_EQ(lstat(dir.File("link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ListFolder(dir.Path), (std::vector<std::string>{"fifo", "link.png", "made.png", "to-fifo"}));
}

// A folder entry: only a name in the folder opened, never a path; a regular file keeps
// its permissions, a link is replaced rather than followed, anything else stays.
TEST(ReplacementEntry, ReplacesInItsFolderOnlyAndLinksThemselves) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  const int folder = open(dir.File("out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ReplacementFile file;
  for (const char* bad : {"", ".", "..", "../x", "a/b"})
    EXPECT_EQ(BeginReplacementEntry(folder, bad, file), 0) << bad;
  ASSERT_EQ(mkdir(dir.File("out/sub").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(dir.File("out/fifo").c_str(), 0600), 0);
  EXPECT_EQ(BeginReplacementEntry(folder, "sub", file), 0) << "a folder stays a folder";
  EXPECT_EQ(BeginReplacementEntry(folder, "fifo", file), 0) << "a FIFO stays a FIFO";
  EXPECT_EQ(BeginReplacementEntry(-1, "x", file), 0);

  WriteText(dir.File("out/kept.png"), "old");
  chmod(dir.File("out/kept.png").c_str(), 0640);
  WriteText(dir.File("outside"), "outside");
  ASSERT_EQ(symlink("../outside", dir.File("out/link.png").c_str()), 0);
  for (const char* name : {"kept.png", "link.png", "new.png"}) {
    ASSERT_EQ(BeginReplacementEntry(folder, name, file), 1) << name;
    ASSERT_EQ(WriteAllBytes(file.Fd, "new", 3), 1);
    ASSERT_EQ(CommitReplacementFile(file), 1) << name;
    EXPECT_EQ(ReadBytes(dir.File(std::string("out/") + name)), (std::vector<uint8_t>{'n', 'e', 'w'}));
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.File("out/kept.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(lstat(dir.File("out/link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadBytes(dir.File("outside")), (std::vector<uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e'}));

  ASSERT_EQ(BeginReplacementEntry(folder, "gone.png", file), 1);
  DiscardReplacementFile(file);
  EXPECT_EQ(ListFolder(dir.File("out")),
            (std::vector<std::string>{"fifo", "kept.png", "link.png", "new.png", "sub"}));
  close(folder);
}

// Why a replacement could not begin, as the errno of the call that failed and its words.
TEST(ReplacementFile, SaysWhyItCannotBegin) {
  TempFolder dir;
  WriteText(dir.File("plain"), "x");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const struct {
    std::string Target;
    int Error;
    const char* Text;
  } cases[] = {
      {dir.File("no/such/folder/x.png"), ENOENT, "no such file or folder"},
      {dir.File("plain/x.png"), ENOTDIR, "not a folder"},
      {dir.File(std::string(300, 'n') + ".png"), ENAMETOOLONG, "name too long"},
      {dir.Path, EISDIR, "a folder"},
      {dir.File("fifo"), -1, "not a regular file"},
  };
  for (const auto& c : cases) {
    ReplacementFile file;
    EXPECT_EQ(BeginReplacementFile(c.Target, file), 0) << c.Target;
    EXPECT_EQ(file.Error, c.Error) << c.Target;
    EXPECT_EQ(FileErrorText(file.Error), c.Text) << c.Target;
  }
  // The folder entry form refuses the same way.
  const int folder = open(dir.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ReplacementFile entry;
  EXPECT_EQ(BeginReplacementEntry(folder, std::string(300, 'n'), entry), 0);
  EXPECT_EQ(FileErrorText(entry.Error), "name too long");
  EXPECT_EQ(BeginReplacementEntry(folder, "fifo", entry), 0);
  EXPECT_EQ(FileErrorText(entry.Error), "not a regular file");
  close(folder);
  EXPECT_EQ(FileErrorText(ENOSPC), "no space left");
  EXPECT_EQ(FileErrorText(EACCES), "no permission");
  EXPECT_EQ(FileErrorText(0), "");
}

// Why a replacement failed once it had begun: a write cut by the file size limit (with
// SIGXFSZ ignored, the write fails with EFBIG), said on the record, which keeps it when
// the replacement is discarded after, as a failed save is.
TEST(ReplacementFile, SaysWhyAWriteFailedAndKeepsItWhenDiscarded) {
  TempFolder dir;
  constexpr rlim_t Limit = 10;
  constexpr int Unexpected = 200;  // an exit code no errno of a write gives
  const int error = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit cap{Limit, Limit};
    ReplacementFile file;
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0 || !BeginReplacementFile(dir.File("big.png"), file))
      return Unexpected;
    const std::vector<uint8_t> bytes(Limit * 10, 1);
    if (WriteReplacementBytes(file, bytes.data(), bytes.size())) return Unexpected + 1;
    DiscardReplacementFile(file);
    return file.Error;
  });
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(FileErrorText(EFBIG), "file too large");
  EXPECT_TRUE(ListFolder(dir.Path).empty()) << "the temporary is gone";
}

// A folder the user may not write (root may write any, so the user is another).
TEST(ReplacementFile, SaysAFolderTheUserMayNotWriteGivesNoPermission) {
  TempFolder dir;
  const std::string locked = MakeFolderFor(dir, "locked", 0555);
  const int folder = open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  constexpr int Began = 200;
  for (const bool entryForm : {false, true}) {
    SCOPED_TRACE(entryForm ? "folder entry" : "path");
    const int error = RunUnprivileged([&] {
      ReplacementFile file;
      const int begun = entryForm ? BeginReplacementEntry(folder, "x.png", file)
                                  : BeginReplacementFile(locked + "/x.png", file);
      return begun ? Began : file.Error;
    });
    if (error == DropFailed) GTEST_SKIP() << "the test cannot run as a user other than root";
    EXPECT_EQ(FileErrorText(error), "no permission");
  }
  close(folder);
  EXPECT_TRUE(ListFolder(locked).empty());
}

// A file replaced by root keeps its owner and group, so that its owner does not lose it;
// a new file takes the process's creation mask.
TEST(ReplacementFile, KeepsTheReplacedFilesOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempFolder dir;
  constexpr uid_t OtherUser = 4242;
  constexpr gid_t OtherGroup = 4343;
  for (const bool entryForm : {false, true}) {
    const std::string name = entryForm ? "entry.png" : "path.png";
    WriteText(dir.File(name), "old");
    ASSERT_EQ(chown(dir.File(name).c_str(), OtherUser, OtherGroup), 0);
    ASSERT_EQ(chmod(dir.File(name).c_str(), 0604), 0);
    ReplacementFile file;
    const int folder = open(dir.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(entryForm ? BeginReplacementEntry(folder, name, file)
                        : BeginReplacementFile(dir.File(name), file), 1);
    ASSERT_EQ(WriteAllBytes(file.Fd, "new", 3), 1);
    ASSERT_EQ(CommitReplacementFile(file), 1);
    close(folder);
    struct stat st;
    ASSERT_EQ(stat(dir.File(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OtherUser) << name;
    EXPECT_EQ(st.st_gid, OtherGroup) << name;
    EXPECT_EQ(st.st_mode & 07777, 0604u) << name;
    EXPECT_EQ(ReadBytes(dir.File(name)), (std::vector<uint8_t>{'n', 'e', 'w'}));
  }
}

TEST(ReplacementFile, ANewFileTakesTheCreationMask) {
  TempFolder dir;
  const mode_t before = umask(027);
  ReplacementFile file;
  ASSERT_EQ(BeginReplacementFile(dir.File("new.png"), file), 1);
  ASSERT_EQ(CommitReplacementFile(file), 1);
  umask(before);
  struct stat st;
  ASSERT_EQ(stat(dir.File("new.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A process ended by SIGTERM, SIGINT or SIGHUP while it writes leaves no temporary
// behind, and ends with the signal's own status: also one that holds more temporaries
// at once than a block of the table of them (the threads of a batch hold groups of
// closed ones each).
TEST(ReplacementFile, AnEndingSignalRemovesTheTemporaries) {
  constexpr int ManyClosed = 700;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    TempFolder dir;
    WriteText(dir.File("old.png"), "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RemoveTemporariesOnSignals();
      ReplacementFile byPath, byEntry;
      const int folder = open(dir.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      bool begun = BeginReplacementFile(dir.File("old.png"), byPath) &&
                         BeginReplacementEntry(folder, "new.png", byEntry) &&
                         WriteAllBytes(byPath.Fd, "part", 4) && WriteAllBytes(byEntry.Fd, "part", 4);
      for (int i = 0; begun && i < ManyClosed; ++i) {
        ReplacementFile closed;
        begun = BeginReplacementEntry(folder, "many" + std::to_string(i) + ".png", closed) &&
                CloseReplacementFile(closed);
      }
      const char word = begun ? 'y' : 'n';
      if (write(ready[1], &word, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready[1]);
    char word = 0;
    ASSERT_EQ(read(ready[0], &word, 1), 1);
    close(ready[0]);
    EXPECT_EQ(word, 'y');
    EXPECT_EQ(ListFolder(dir.Path).size(), 3u + ManyClosed) << "the file and the temporaries";
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal);
    EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"old.png"}) << strsignal(signal);
    EXPECT_EQ(ReadBytes(dir.File("old.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

// The commit in steps: a closed temporary is not yet the target (a sync of the file
// system between changes nothing one can see), is placed with the replaced file's
// permissions, and is removed whole when discarded after its close instead.
TEST(ReplacementEntry, ClosedThenSyncedThenPlacedAsACommit) {
  TempFolder dir;
  WriteText(dir.File("kept.png"), "old");
  chmod(dir.File("kept.png").c_str(), 0640);
  const int folder = open(dir.Path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ReplacementFile placed, dropped;
  ASSERT_EQ(BeginReplacementEntry(folder, "kept.png", placed), 1);
  ASSERT_EQ(BeginReplacementEntry(folder, "dropped.png", dropped), 1);
  ASSERT_EQ(WriteAllBytes(placed.Fd, "new!", 4), 1);
  ASSERT_EQ(WriteAllBytes(dropped.Fd, "gone", 4), 1);
  ASSERT_EQ(CloseReplacementFile(placed), 1);
  ASSERT_EQ(CloseReplacementFile(dropped), 1);
  EXPECT_LT(placed.Fd, 0);
  EXPECT_EQ(ListFolder(dir.Path).size(), 3u) << "two temporaries beside the target";
  int syncError = -1;
  EXPECT_EQ(SyncFileSystemOf(folder, syncError), 1);
  EXPECT_EQ(syncError, 0);
  EXPECT_EQ(ReadBytes(dir.File("kept.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  ASSERT_EQ(PlaceReplacementFile(placed), 1);
  DiscardReplacementFile(dropped);
  EXPECT_EQ(ListFolder(dir.Path), std::vector<std::string>{"kept.png"});
  EXPECT_EQ(ReadBytes(dir.File("kept.png")), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
  EXPECT_EQ(PermissionBits(dir.File("kept.png")), 0640);
  EXPECT_EQ(SyncFileSystemOf(-1, syncError), 0);
  EXPECT_EQ(FileErrorText(syncError), FileErrorText(EBADF)) << "a failed sync says why";
  close(folder);
}
