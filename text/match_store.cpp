// The match store over files of the user's cache (the interface and the facts it keeps
// to are described in match_store.h).
//
// Facts used here:
// - An entry's file is named by a 64-bit FNV-1a hash of its key, and holds the key itself,
//   so two keys of one hash never take each other's entry.
// - An entry is a sequence of fields, each its length in decimal, a colon, its bytes and a
//   newline; a number is a field of its decimal digits. Reading stops at the first field
//   that does not parse, and the entry is then absent.
// - fontconfig keeps a font folder's cache valid by the folder's modification time, so a
//   face added to or taken from a folder changes that folder's time, which the entry
//   holds; a new subfolder changes its parent's.
#include "text/match_store.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view EntryMagic = "glimmet font match 3";
constexpr size_t MaxEntryBytes = size_t(1) << 20;
constexpr mode_t CacheFolderMode = 0700;
// The entries kept before the folder starts afresh: requests that come and go (a
// configuration in a temporary folder each time) never make it grow without bound.
constexpr size_t MaxStoredEntries = 512;
constexpr size_t EntryNameLength = 16;
constexpr uint64_t FnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t FnvPrime = 0x100000001b3ULL;
// The environment that changes what fontconfig reads, where it looks and how it matches.
constexpr const char* KeyVariables[] = {
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME",  "XDG_DATA_HOME",   "XDG_DATA_DIRS",      "HOME",
    "FC_LANG",         "LC_ALL",          "LC_CTYPE",           "LANG",
    "LANGUAGE",        "XDG_CURRENT_DESKTOP"};
// fontconfig's rendering properties of a match that RenderSettings come from, with
// whether each is a boolean and where its value goes.
struct RenderProperty {
  const char* Name;
  bool Boolean;
  int RenderValues::*Value;
};
constexpr RenderProperty RenderProperties[] = {
    {FC_ANTIALIAS, true, &RenderValues::Antialias},
    {FC_HINTING, true, &RenderValues::Hinting},
    {FC_HINT_STYLE, false, &RenderValues::HintStyle},
    {FC_AUTOHINT, true, &RenderValues::Autohint},
    {FC_RGBA, false, &RenderValues::Rgba},
    {FC_LCD_FILTER, false, &RenderValues::LcdFilter},
    {FC_EMBEDDED_BITMAP, true, &RenderValues::EmbeddedBitmap}};
constexpr int64_t AbsentProperty = INT64_MIN;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string("=") + value : std::string("-");
}

void PutField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += '\n';
}

void PutNumber(std::string& out, int64_t number) { PutField(out, std::to_string(number)); }

// Fields read one after another; Ok goes false at the first that does not parse.
struct FieldReader {
  std::string_view Rest;
  bool Ok = true;

  std::string_view Field() {
    size_t length = 0;
    const char* end = Rest.data() + Rest.size();
    const std::from_chars_result read = std::from_chars(Rest.data(), end, length);
    if (!Ok || read.ec != std::errc() || read.ptr == end || *read.ptr != ':' ||
        size_t(end - read.ptr - 1) < length + 1 || read.ptr[1 + length] != '\n') {
      Ok = false;
      return {};
    }
    const std::string_view field(read.ptr + 1, length);
    Rest.remove_prefix(size_t(read.ptr - Rest.data()) + length + 2);
    return field;
  }

  int64_t Number() {
    const std::string_view field = Field();
    int64_t number = 0;
    const std::from_chars_result read =
        std::from_chars(field.data(), field.data() + field.size(), number);
    if (read.ec != std::errc() || read.ptr != field.data() + field.size() || field.empty())
      Ok = false;
    return number;
  }
};

// The key of a request in this environment.
std::string EntryKey(MatchKind kind, const std::string& name, int32_t height) {
  std::string key;
  PutField(key, EntryMagic);
  PutNumber(key, kind);
  PutField(key, name);
  PutNumber(key, height);
  PutNumber(key, FC_VERSION);
  for (const char* variable : KeyVariables) PutField(key, Variable(variable));
  PutField(key, program_invocation_short_name);
  return key;
}

// The folder of the entries, or empty when there is no home to put it in.
std::string StoreFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    base = std::string(home) + "/.cache";
  }
  return base + "/glimmet/font-matches";
}

std::string EntryPath(const std::string& folder, const std::string& key) {
  uint64_t hash = FnvOffset;
  for (const char c : key) hash = (hash ^ uint8_t(c)) * FnvPrime;
  char hex[17];
  const std::to_chars_result written = std::to_chars(hex, hex + 16, hash, 16);
  const std::string digits(hex, written.ptr);
  return folder + "/" + std::string(16 - digits.size(), '0') + digits;
}

// A path's state as the entry holds it: absent, or the stat fields that change with it.
// False when the path can be neither stated nor found absent.
bool PutPathState(std::string& out, const std::string& path) {
  struct stat info;
  PutField(out, path);
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    PutNumber(out, 0);
    return true;
  }
  PutNumber(out, 1);
  for (const int64_t field :
       {int64_t(info.st_dev), int64_t(info.st_ino), int64_t(info.st_mode), int64_t(info.st_size),
        int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec),
        int64_t(info.st_ctim.tv_sec), int64_t(info.st_ctim.tv_nsec)})
    PutNumber(out, field);
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Every path whose change could change a match: fontconfig's configuration files and
// folders and the folders that hold them, the user's configuration places, font folders,
// cache folders, and fontconfig's library file itself (the key holds only the version
// built against, so that a label whose match is stored need not load the library).
// Each path once: the configuration files share a few folders, and every process that
// takes the entry states each path it holds.
std::vector<std::string> WatchedPaths(const std::string& faceFile) {
  std::vector<std::string> paths{faceFile};
  auto keep = [&paths](std::string path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  };
  auto add = [&keep](FcStrList* list, bool withFolder) {
    if (!list) return false;
    while (const FcChar8* item = Fc().StrListNext(list)) {
      const std::string path = reinterpret_cast<const char*>(item);
      keep(path);
      if (withFolder) keep(FolderOf(path));
    }
    Fc().StrListDone(list);
    return true;
  };
  if (!add(Fc().ConfigGetConfigFiles(nullptr), true) ||
      !add(Fc().ConfigGetFontDirs(nullptr), false) || !add(Fc().ConfigGetCacheDirs(nullptr), false))
    return {};
  Dl_info library;
  char* real = dladdr(reinterpret_cast<void*>(Fc().GetVersion), &library) && library.dli_fname
                   ? realpath(library.dli_fname, nullptr)
                   : nullptr;
  if (!real) return {};
  const std::string libraryFile = real;
  std::free(real);
  keep(libraryFile);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string config = xdg && xdg[0] == '/' ? xdg : (home ? std::string(home) + "/.config" : "");
  if (!config.empty())
    for (const char* place : {"/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d"})
      keep(config + place);
  if (home)
    for (const char* place : {"/.fonts.conf", "/.fonts.conf.d"}) keep(home + std::string(place));
  return paths;
}

// The whole of a file the user owns and no one else may write; empty when it is not so.
std::string ReadOwnFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string bytes;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size > 0 &&
      uint64_t(info.st_size) <= MaxEntryBytes) {
    bytes.resize(size_t(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != bytes.size()) bytes.clear();
  }
  close(fd);
  return bytes;
}

// Makes the folder and the ones above it, each for the user alone.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), CacheFolderMode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Removes every entry of the folder once it holds MaxStoredEntries of them.
void BoundEntries(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return;
  std::vector<std::string> names;
  while (const dirent* item = readdir(listing))
    if (std::strlen(item->d_name) == EntryNameLength) names.emplace_back(item->d_name);
  closedir(listing);
  if (names.size() < MaxStoredEntries) return;
  for (const std::string& name : names) unlink((folder + "/" + name).c_str());
}

}  // namespace

std::unique_ptr<FontMatch> StoredMatch(MatchKind kind, const std::string& name, int32_t height) {
  try {
    const std::string folder = StoreFolder();
    if (folder.empty()) return nullptr;
    const std::string key = EntryKey(kind, name, height);
    const std::string bytes = ReadOwnFile(EntryPath(folder, key));
    FieldReader r{bytes};
    if (bytes.compare(0, key.size(), key) != 0) return nullptr;
    r.Rest.remove_prefix(key.size());
    auto found = std::make_unique<FontMatch>();
    found->Kind = kind;
    found->Name = name;
    found->Height = height;
    found->File = std::string(r.Field());
    found->Index = int(r.Number());
    found->Family = std::string(r.Field());
    found->Substitute = std::string(r.Field());
    found->SubstituteIsStandIn = r.Number() != 0;
    RenderValues values;
    for (const RenderProperty& p : RenderProperties) {
      const int64_t value = r.Number();
      if (value == AbsentProperty || !r.Ok) continue;
      values.*p.Value = p.Boolean ? value != 0 : int(value);
    }
    found->Settings = SettingsOfValues(values);
    const int64_t paths = r.Number();
    for (int64_t i = 0; r.Ok && i < paths; ++i) {
      FieldReader ahead = r;
      const std::string path(ahead.Field());
      std::string state;
      if (!ahead.Ok || !PutPathState(state, path) || r.Rest.substr(0, state.size()) != state)
        return nullptr;
      r.Rest.remove_prefix(state.size());
    }
    if (!r.Ok || paths < 1 || !r.Rest.empty() || found->File.empty()) return nullptr;
    return found;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void StoreMatch(const FontMatch& found, FcPattern* face) {
  try {
    const std::string folder = StoreFolder();
    if (folder.empty() || !MakeFolders(folder)) return;
    const std::string key = EntryKey(found.Kind, found.Name, found.Height);
    std::string entry = key;
    PutField(entry, found.File);
    PutNumber(entry, found.Index);
    PutField(entry, found.Family);
    PutField(entry, found.Substitute);
    PutNumber(entry, found.SubstituteIsStandIn ? 1 : 0);
    for (const RenderProperty& p : RenderProperties) {
      FcValue value;
      const bool held = Fc().PatternGet(face, p.Name, 0, &value) == FcResultMatch;
      // Only a value of the type the property is read as is kept: another type reads
      // otherwise than a value put back as that type would.
      if (!held) PutNumber(entry, AbsentProperty);
      else if (p.Boolean && value.type == FcTypeBool) PutNumber(entry, value.u.b);
      else if (!p.Boolean && value.type == FcTypeInteger) PutNumber(entry, value.u.i);
      else return;
    }
    const std::vector<std::string> paths = WatchedPaths(found.File);
    if (paths.empty()) return;
    PutNumber(entry, int64_t(paths.size()));
    for (const std::string& path : paths)
      if (!PutPathState(entry, path)) return;
    BoundEntries(folder);
    const std::string path = EntryPath(folder, key);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return;
    size_t put = 0;
    while (put < entry.size()) {
      const ssize_t n = write(fd, entry.data() + put, entry.size() - put);
      if (n <= 0) break;
      put += size_t(n);
    }
    if (close(fd) != 0 || put != entry.size() || rename(temporary.c_str(), path.c_str()) != 0)
      unlink(temporary.c_str());
  } catch (const std::bad_alloc&) {
    // Not stored: the next process asks fontconfig again.
  }
}
