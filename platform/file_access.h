// File access for Glimmet: POSIX files, with Windows-style sharing modes as advisory
// flock() locks, whole-file reads that never block on a FIFO or a device, and the
// replace-by-rename writes that keep a user's file intact when a write fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sharing modes of an open file. The holder of a write handle takes an exclusive lock,
// a reader that refuses other writers a shared lock, a reader that lets others write none.
enum FileShare { ShareNone = 0, ShareRead = 1, ShareReadWrite = 2 };

// Opens an existing file for reading and writing (writable != 0) or reading only, and
// takes the advisory lock that the sharing mode asks for; fails at once rather than
// waiting when another holder's lock conflicts. Returns the descriptor, or -1.
int OpenSharedFile(const std::string& path, int writable, FileShare share);

// Releases the lock and closes the descriptor (-1 is ignored).
void CloseSharedFile(int fd);

// Reads a whole regular file into bytes. A folder, FIFO, device or socket is refused
// without being read (and without blocking); so is a file larger than maxBytes.
// Returns 1 on success, 0 when the file is missing, not regular, too large or unreadable.
int ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes,
                  uint64_t maxBytes = UINT64_MAX);

// Reads the first count bytes of a regular file (all of it when it is shorter), refusing
// what ReadWholeFile refuses. Returns 1 on success, 0 otherwise.
int ReadFileStart(const std::string& path, size_t count, std::vector<uint8_t>& bytes);

// A regular file mapped whole for reading, so that a decoder's reads fault in only the
// pages it touches: a large file costs no memory for the parts no one reads.
struct MappedFile {
  const uint8_t* Data = nullptr;  // null for an empty file
  size_t Size = 0;
  int Slot = -1;                  // its entry among the mappings watched for a cut file
};

// Maps a regular file for reading (others may read and write it), refusing what
// ReadWholeFile refuses. Should the file be cut short while it is mapped, the pages past
// its new end read as zeros instead of ending the process, and MappedFileWasCut says so.
// At most MaxMappedFiles are mapped at a time: one for each of glimmet-render's worker
// threads (up to 1024) decoding its texture at once, and a few beside. Returns 1, or 0
// (nothing mapped).
constexpr int MaxMappedFiles = 1024 + 4;
int MapWholeFile(const std::string& path, MappedFile& file);

// Whether a read of the mapping found the file shorter than it was when mapped.
int MappedFileWasCut(const MappedFile& file);

// Unmaps the file (an empty record is ignored).
void UnmapWholeFile(MappedFile& file);

// Writing a file by replacement: the new content goes to a fresh temporary file in the
// target's folder, which is renamed over the target only once it is complete, so a
// failed write leaves the old file exactly as it was.
struct ReplacementFile {
  int Fd = -1;             // the temporary file, open for writing
  std::string TempPath;    // its name, in the target's folder
  std::string TargetPath;  // what it will replace (a symbolic link's own target)
  int FolderFd = -1;       // for a folder entry: the folder both names are in
  // Why the last Begin, write or Commit on this record failed: the errno of the failed
  // call (FileErrorText says it in words); 0 while nothing has failed.
  int Error = 0;
  int Live = -1;           // its entry among the temporaries a signal removes
};

// From now on SIGTERM, SIGINT and SIGHUP (unless the process ignores them) first remove
// every temporary file of a replacement begun and not yet committed or discarded, then
// end the process as the signal would have. A SIGKILL leaves them.
void RemoveTemporariesOnSignals();

// Why a file operation failed, in a few words for a message ("no space left", "no
// permission", "not a folder", "name too long"); "" for 0.
std::string FileErrorText(int error);

// Creates the temporary file beside target (a symbolic link's target, followed even when
// it does not exist yet). Returns 1, or 0 (nothing created) when the folder cannot be
// written or the target exists and is not a regular file that may be written.
int BeginReplacementFile(const std::string& target, ReplacementFile& file);

// The same for the entry name of an open folder (a name without "/", not "." or ".."),
// for writing many files into one folder and nowhere else: the folder is the one opened,
// whatever its path comes to name later, and an entry that is a symbolic link is replaced
// by the new file instead of followed. Returns 1, or 0 (nothing created) when the folder
// cannot be written or the entry exists and is neither a link nor a regular file that
// may be written.
int BeginReplacementEntry(int folderFd, const std::string& name, ReplacementFile& file);

// Flushes the temporary file to disk, gives it the target's permissions (or the
// default for a new file), and the target's owner and group where the process may set
// them, and renames it over the target. Returns 1 on success; on failure the temporary
// file is removed and the target is untouched. The target becomes a new file: other hard
// links to the old one keep the old content.
int CommitReplacementFile(ReplacementFile& file);

// The same commit in steps, for many files made durable by one sync of their file
// system instead of one each: CloseReplacementFile gives the temporary the target's
// permissions, owner and group as CommitReplacementFile does and closes it, without
// flushing it; SyncFileSystemOf flushes the whole file system that holds the open file
// or folder fd (syncfs(2)); PlaceReplacementFile then renames the closed temporary over
// its target. Each returns 1 on success; on a failed close or rename the temporary is
// removed and the target is untouched, the record's Error saying why (a failed sync
// gives its errno in error, and leaves the temporaries to their owner, who discards
// them). The temporary stays among those a signal removes until it is placed or
// discarded.
int CloseReplacementFile(ReplacementFile& file);
int SyncFileSystemOf(int fd, int& error);
int PlaceReplacementFile(ReplacementFile& file);

// Closes and removes the temporary file; the target is untouched. The record keeps the
// Error of a step that failed before, so that a save abandoned after it can say why.
void DiscardReplacementFile(ReplacementFile& file);

// Writes all bytes to a descriptor, retrying short writes. Returns 1 or 0.
int WriteAllBytes(int fd, const void* data, size_t size);
// The same into a replacement's temporary file; on a failed write the record's Error
// says why (the temporary stays, for its owner to discard).
int WriteReplacementBytes(ReplacementFile& file, const void* data, size_t size);
