#include "tests/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <png.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

TempFolder::TempFolder() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place, so the
  // pattern has to be a writable string that ends with them.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/glimmet-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code failed;
  std::filesystem::remove_all(Path, failed);
  if (failed) std::fprintf(stderr, "could not remove %s: %s\n", Path.c_str(), failed.message().c_str());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, just as an empty folder does.
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int PermissionBits(const std::string& path) {
  struct stat st;
  // The mask drops the file type but keeps the set-user, set-group and sticky bits: a mode of
  // 0100644 gives 0644.
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int OwnerOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_uid) : -1;
}

namespace {
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
}  // namespace

uid_t UnprivilegedUser() { return geteuid() == 0 ? Nobody : geteuid(); }
gid_t UnprivilegedGroup() { return geteuid() == 0 ? NoGroup : getegid(); }

int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
  // otherwise run or be flushed a second time. Only the low 8 bits of the result reach the parent,
  // so body should return 0 to 255.
  if (pid == 0) _exit(body());
  int status = 0;
  // A child killed by a signal fails WIFEXITED and so also gives -1.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool LeaveRoot() {
  // The groups first: once the user is not root, it may no longer change them.
  return geteuid() != 0 ||
         (setgroups(0, nullptr) == 0 && setresgid(NoGroup, NoGroup, NoGroup) == 0 &&
          setresuid(Nobody, Nobody, Nobody) == 0 && geteuid() != 0);
}

int RunUnprivileged(const std::function<int()>& body) {
  return RunInChild([&] { return LeaveRoot() ? body() : DropFailed; });
}

std::string MakeFolderFor(const TempFolder& dir, const std::string& name, mode_t mode) {
  std::string folder = dir.File(name);
  // mkdtemp creates the folder with mode 0700, which would keep the other user from reaching
  // anything inside it.
  chmod(dir.Path.c_str(), 0755);
  mkdir(folder.c_str(), 0700);
  if (geteuid() == 0 && chown(folder.c_str(), Nobody, NoGroup) != 0) perror("chown");
  // The mode is set with chmod because the one passed to mkdir is reduced by the umask.
  chmod(folder.c_str(), mode);
  return folder;
}

std::string ProgramFor(const TempFolder& dir, const std::string& program) {
  const std::string folder = MakeFolderFor(dir, "program", 0755);
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name is used.
  const std::string copy = folder + "/" + program.substr(program.rfind('/') + 1);
  std::error_code failed;
  if (!std::filesystem::copy_file(program, copy, failed) || chmod(copy.c_str(), 0755) != 0)
    return "";
  return copy;
}

std::vector<UnwritableFile> UnwritableFileKinds() {
  std::vector<UnwritableFile> kinds = {{"read-only", 0444, true}};
  if (geteuid() == 0) kinds.push_back({"another user's", 0644, false});
  return kinds;
}

void MakeUnwritableFile(const std::string& path, const std::vector<uint8_t>& bytes,
                        const UnwritableFile& kind) {
  // The bytes go in first, while the file can still be written; the restricting mode comes last.
  WriteBytes(path, bytes);
  if (kind.TheUsers && chown(path.c_str(), UnprivilegedUser(), UnprivilegedGroup()) != 0)
    perror("chown");
  chmod(path.c_str(), kind.Mode);
}

const std::vector<std::string> QtDesktopVariables = {
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_FONT_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI",
    "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_QPA_PLATFORMTHEME"};

// Appended in place: of operator+'s temporary string here, GCC 12 warns wrongly of a copy
// past its end (-Warray-bounds).
std::string TestDataPath(const std::string& name) {
  std::string path = GLIMMET_TEST_DATA;
  path += '/';
  path += name;
  return path;
}

namespace {

// Bits of v above the given byte count are dropped, and b must already reach at + bytes.
void PutLittle(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, int bits,
                             const std::vector<uint8_t>& table, const std::vector<uint8_t>& pixels,
                             uint32_t compression, uint32_t coloursUsed) {
  std::vector<uint8_t> file(54, 0);
  file[0] = 'B';
  file[1] = 'M';
  PutLittle(file, 10, static_cast<uint32_t>(54 + table.size()), 4);
  PutLittle(file, 14, 40, 4);
  PutLittle(file, 18, static_cast<uint32_t>(width), 4);
  PutLittle(file, 22, static_cast<uint32_t>(height), 4);
  PutLittle(file, 26, 1, 2);  // planes
  PutLittle(file, 28, static_cast<uint32_t>(bits), 2);
  PutLittle(file, 30, compression, 4);
  PutLittle(file, 46, coloursUsed, 4);
  file.insert(file.end(), table.begin(), table.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  PutLittle(file, 2, static_cast<uint32_t>(file.size()), 4);
  return file;
}

std::vector<uint8_t> MakeBmp24(int width, int height, uint32_t (*colourAt)(int x, int y)) {
  std::vector<uint32_t> colours;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) colours.push_back(colourAt(x, y));
  return MakeBmp24Of(width, height, colours);
}

std::vector<uint8_t> MakeBmp24Of(int width, int height, const std::vector<uint32_t>& colours) {
  const size_t pitch = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
  std::vector<uint8_t> pixels(pitch * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &pixels[static_cast<size_t>(height - 1 - y) * pitch];  // bottom-up
    for (int x = 0; x < width; ++x) {
      uint32_t c = colours[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      row[3 * x] = static_cast<uint8_t>(c);            // blue
      row[3 * x + 1] = static_cast<uint8_t>(c >> 8);   // green
      row[3 * x + 2] = static_cast<uint8_t>(c >> 16);  // red
    }
  }
  std::vector<uint8_t> file = MakeBmp(width, height, 24, {}, pixels);
  PutLittle(file, 34, static_cast<uint32_t>(pixels.size()), 4);  // the image size, optional
  return file;
}

std::vector<uint32_t> RolledColours(int width, int height, uint32_t (*colourAt)(int x, int y), int64_t x,
                                    int64_t y) {
  const auto wrap = [](int64_t a, int64_t b) { return static_cast<int>(((a % b) + b) % b); };
  std::vector<uint32_t> colours;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) colours.push_back(colourAt(wrap(i - x, width), wrap(j - y, height)));
  return colours;
}

std::vector<uint8_t> WithOs2Header(std::vector<uint8_t> file) {
  constexpr uint32_t Os2Extra = 64 - 40;
  // Inserting right after the 40-byte header moves the table and pixels back by 24 bytes, so the
  // header size, pixel offset and file size must all be rewritten.
  file.insert(file.begin() + 54, Os2Extra, 0);
  PutLittle(file, 14, 64, 4);
  // The old offset is read back byte by byte: with a table of two entries 62 becomes 86. The top
  // byte is widened first so that its shift cannot reach an int's sign bit.
  PutLittle(file, 10, (file[10] | file[11] << 8 | file[12] << 16 | uint32_t(file[13]) << 24) + Os2Extra, 4);
  PutLittle(file, 2, static_cast<uint32_t>(file.size()), 4);
  return file;
}

std::vector<NamedFile> BmpLayoutsNoConversionDraws() {
  const std::vector<uint8_t> twoColours = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
  // Red, blue, green, yellow, stored as blue, green, red and a zero byte. The pixel byte 0x1B is
  // 00 01 10 11 in binary, so it uses the four entries in order.
  const std::vector<uint8_t> fourColours = {0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0};
  const std::vector<uint8_t> rle8 = {2, 1, 0, 0, 2, 0, 0, 1};  // a row of index 1, a row of 0, the end
  // The compression numbers: 3 is bit fields, but Huffman 1D under OS/2's header; 4 is
  // JPEG, but 24-bit run lengths under OS/2's header; 5 is PNG; 1 is 8-bit run lengths.
  return {
      {"embedded_jpeg.bmp", MakeBmp(2, 2, 0, {}, {0xFF, 0xD8, 0xFF, 0xD9}, 4)},
      {"embedded_png.bmp", MakeBmp(2, 2, 0, {}, {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 5)},
      {"os2_rle24.bmp", WithOs2Header(MakeBmp(2, 1, 24, {}, {2, 9, 9, 9, 0, 1}, 4))},
      {"os2_huffman.bmp", WithOs2Header(MakeBmp(8, 1, 1, twoColours, {0, 0, 0, 0}, 3))},
      {"palette2.bmp", MakeBmp(4, 1, 2, fourColours, {0x1B, 0, 0, 0})},
      {"top_down_rle8.bmp", MakeBmp(2, -2, 8, twoColours, rle8, 1, 2)},
  };
}

bool DecodePng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set between the two read calls, this makes libpng convert whatever the file holds to 8-bit
  // RGBA, and PNG_IMAGE_SIZE depends on it. If the final read fails, width, height and rgba have
  // already been changed.
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
}

namespace {

void Put32BigEndian(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

void AppendPngChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
  // Length, type, data and CRC. The length counts the data alone, while the CRC covers type and
  // data: an empty IEND takes 12 bytes, with length 0 and a CRC over its four letters.
  std::vector<uint8_t> chunk(8 + data.size() + 4);
  Put32BigEndian(chunk, 0, uint32_t(data.size()));
  std::copy(type, type + 4, chunk.begin() + 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  Put32BigEndian(chunk, 8 + data.size(), uint32_t(crc32(0, chunk.data() + 4, uInt(4 + data.size()))));
  file.insert(file.end(), chunk.begin(), chunk.end());
}

std::vector<uint8_t> MakeZeroPng(uint32_t width, uint32_t height, uint8_t colourType,
                                 uint8_t depth, uint32_t rows) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  // The last three bytes stay 0: deflate compression, the standard filter method and no
  // interlacing.
  std::vector<uint8_t> header(13, 0);
  Put32BigEndian(header, 0, width);
  Put32BigEndian(header, 4, height);
  header[8] = depth;
  header[9] = colourType;
  AppendPngChunk(file, "IHDR", header);
  const int channels = colourType == 2 ? 3 : colourType == 6 ? 4 : colourType == 4 ? 2 : 1;
  // Each row starts with a filter byte, 0 for none, and its bits are rounded up to whole bytes: 10
  // grey pixels at depth 1 take 1 + 2 bytes. The 64-bit product keeps large widths from
  // overflowing.
  const uint64_t rowBytes = 1 + (uint64_t(width) * channels * depth + 7) / 8;
  // Deflated a row at a time, so that even a complete file of 100 MB of rows needs only
  // one row in memory.
  z_stream z{};
  deflateInit(&z, 1);
  std::vector<uint8_t> row(rowBytes, 0), compressed;
  uint8_t out[65536];
  // The extra pass at y == rows has no input and only finishes the stream, so even rows = 0 gives
  // a complete, empty one.
  for (uint32_t y = 0; y <= rows; ++y) {
    z.next_in = row.data();
    z.avail_in = y < rows ? uInt(rowBytes) : 0;
    const int flush = y < rows ? Z_NO_FLUSH : Z_FINISH;
    // A completely filled out buffer may mean that deflate has more to give, so it is called again
    // until space is left over.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, flush);
      compressed.insert(compressed.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  AppendPngChunk(file, "IDAT", compressed);
  AppendPngChunk(file, "IEND", {});
  return file;
}

// Each code point takes the shortest form, with its high bits in the lead byte and six bits in
// each byte after it: U+20AC becomes E2 82 AC.
std::string Utf8Of(const std::vector<uint32_t>& codePoints) {
  std::string s;
  for (uint32_t c : codePoints) {
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | (c >> 12));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | (c >> 18));
      s += char(0x80 | ((c >> 12) & 0x3F));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

std::string XmlText(const std::string& text) {
  std::string s;
  for (char c : text) s += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return s;
}

std::string ShellQuoted(const std::string& text) {
  std::string s = "'";
  for (char c : text) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries,
                                         const std::vector<std::string>& dropped) {
  std::vector<std::string> prefixes;
  for (const std::string& name : dropped) prefixes.push_back(name + "=");
  for (const std::string& entry : entries) prefixes.push_back(entry.substr(0, entry.find('=') + 1));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (std::none_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return entry.rfind(prefix, 0) == 0; }))
      env.push_back(entry);
  }
  env.insert(env.end(), entries.begin(), entries.end());
  return env;
}

uint64_t CurrentAddressSpace() {
  unsigned long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}
