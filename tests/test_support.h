// Helpers shared by the tests: fresh temporary folders and small files made on the spot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A new empty folder under the system's temporary folder, removed with its content when
// the object goes.
struct TempFolder {
  std::string Path;
  TempFolder();
  ~TempFolder();
  std::string File(const std::string& name) const { return Path + "/" + name; }
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);
// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> ListFolder(const std::string& path);
// The permission bits of a file or folder (a link itself, not what it names), or -1
// when nothing of that name exists.
int PermissionBits(const std::string& path);
// The owner of a file or folder (a link itself), or -1 when nothing of that name exists.
int OwnerOf(const std::string& path);

// Runs body in a forked child and returns body's result, the child's exit code (-1 when
// the child did not exit normally). What the child changes of its process (limits, the
// umask, its user) ends with it.
int RunInChild(const std::function<int()>& body);
// The address space this process uses now, in bytes (for a child's RLIMIT_AS).
uint64_t CurrentAddressSpace();
// File permissions bind everybody but root. RunUnprivileged runs body as RunInChild does,
// in a child that is not root. Run as root, the child drops to the user nobody and the group
// nogroup (65534), supplementary groups included, and exits with DropFailed if it cannot;
// run as anybody else, it stays the user it is.
constexpr int DropFailed = 125;
int RunUnprivileged(const std::function<int()>& body);
// The drop RunUnprivileged makes in its child, for a child of one's own (one about to
// start a program, say): false when the process is still root.
bool LeaveRoot();
// The user and group that the child of RunUnprivileged runs as.
uid_t UnprivilegedUser();
gid_t UnprivilegedGroup();
// A new folder in dir for that user: owned by it, with the given permission bits; dir
// itself is opened for it to pass through.
std::string MakeFolderFor(const TempFolder& dir, const std::string& name, mode_t mode);
// A copy of a program in a folder of its own in dir, which that user may run wherever the
// original lies (a build folder under a parent only its owner may enter, say). The path of
// the copy, or "" when it cannot be made.
std::string ProgramFor(const TempFolder& dir, const std::string& program);

// The kinds of file that user may not write: its own made read-only, and (only root can
// give a file to another user) one of root's that the user may read.
struct UnwritableFile {
  const char* Name;
  mode_t Mode;
  bool TheUsers;  // owned by the user, else by root
};
std::vector<UnwritableFile> UnwritableFileKinds();
// Writes bytes to path and makes it a file of that kind.
void MakeUnwritableFile(const std::string& path, const std::vector<uint8_t>& bytes,
                        const UnwritableFile& kind);

// The environment variables through which a person's desktop scales Qt's windows (its
// high-DPI settings) and themes them (a platform theme such as GTK's, which wants a
// display of its own). The window's tests run without them: under them every window,
// canvas and picture on the screen has sizes other than those the tests expect, and on
// the offscreen platform the GTK theme ends the test program.
extern const std::vector<std::string> QtDesktopVariables;

// A file of tests/data.
std::string TestDataPath(const std::string& name);

// A 24-bit uncompressed BMP file of width x height whose pixel (x, y), counted from the
// top-left, has the colour colourAt(x, y) as 0xRRGGBB.
std::vector<uint8_t> MakeBmp24(int width, int height, uint32_t (*colourAt)(int x, int y));
// The same file of the colours given row by row from the top (width x height of them).
std::vector<uint8_t> MakeBmp24Of(int width, int height, const std::vector<uint32_t>& colours);
// The colours (0xRRGGBB) of a pattern width x height, row by row from the top, rolled so
// that the first lies at (x, y): colour (i, j) is colourAt((i - x) mod width, (j - y) mod
// height).
std::vector<uint32_t> RolledColours(int width, int height, uint32_t (*colourAt)(int x, int y), int64_t x,
                                    int64_t y);

// A BMP file with a 40-byte header: the colour table (4 bytes an entry) and the pixel
// bytes are given as stored.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, int bits,
                             const std::vector<uint8_t>& table, const std::vector<uint8_t>& pixels,
                             uint32_t compression = 0, uint32_t coloursUsed = 0);
// The file of MakeBmp with OS/2's 64-byte header in place of the 40-byte one: the same
// first 40 bytes and 24 more.
std::vector<uint8_t> WithOs2Header(std::vector<uint8_t> file);

// BMP files of a few bytes in layouts the desktop's DIB conversion does not draw
// (embedded JPEG or PNG data, OS/2's Huffman and 24-bit run lengths, a 2-bit palette,
// top-down run lengths), each with a file name that says which.
struct NamedFile {
  std::string Name;
  std::vector<uint8_t> Bytes;
};
std::vector<NamedFile> BmpLayoutsNoConversionDraws();

// Decodes a PNG file with libpng's own reader (not the program's writer) into RGBA bytes,
// top row first. Returns false when it is no readable PNG.
bool DecodePng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba);

// A PNG file of width x height, colour type and bit depth whose image data is one zlib
// stream of rows rows of zero bytes (all of them, rows = height, for a complete file),
// with right CRCs: made here, not by the program.
std::vector<uint8_t> MakeZeroPng(uint32_t width, uint32_t height, uint8_t colourType,
                                 uint8_t depth, uint32_t rows);
// Appends a PNG chunk with its length and CRC.
void AppendPngChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data);

// The UTF-8 bytes of code points (each at most U+10FFFF, no surrogate).
std::string Utf8Of(const std::vector<uint32_t>& codePoints);

// This process's environment for a child: without the variables named in dropped, and
// with the NAME=VALUE entries given in place of any of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries,
                                         const std::vector<std::string>& dropped = {});

// Text as one word for the shell, whatever it holds: in single quotes, each "'" in it
// written as '\''.
std::string ShellQuoted(const std::string& text);

// Text as XML character data, for a fontconfig file that names a folder: "&", "<" and
// ">" written as entities, since a folder's name may hold them.
std::string XmlText(const std::string& text);
