// The settings store: "glimmet.ini" and files like it, read whole into a list of entries,
// searched and changed in memory, and written back whole when something changed.
//
// Reading side, byte by byte:
//   - An optional UTF-8 byte-order mark EF BB BF at the very start marks the texts as
//     UTF-8; it is not part of the content.
//   - A line ends at CR, LF, NUL or the end of the content; a run of these bytes is one
//     line break, so blank lines vanish. Blanks are space and tab only.
//   - After its leading blanks, a line starting with ";" is a comment (one space after the
//     ";" dropped), "[" a group header (name up to the first "]" or the line's end, not
//     trimmed), anything else a key line (name up to the first "=", less trailing blanks;
//     value after it, less leading blanks).
// Writing side: "[name]", "; text" and "name = value" lines, each ended by CR LF; a file
// that was read with the byte-order mark is written with it and an empty first line.
// Without the mark, content that would begin with its bytes gets an empty first line.
//
// Rewrites never touch the user's file until the new content is complete: it goes to a
// temporary file beside the target, which is renamed over it, so a failed write (a full
// disk, say) leaves the previous file as it was.
#include "settings/settings_store.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_access.h"

namespace {

const char ByteOrderMark[] = "\xEF\xBB\xBF";
const size_t ByteOrderMarkSize = 3;
const char LineEnd[] = "\r\n";
const char KeySeparator[] = " = ";
const char CommentLead[] = "; ";
const char UnknownCharacter = '?';
const size_t NoGroup = static_cast<size_t>(-1);

enum SettingsEntryKind { GroupEntry, CommentEntry, KeyEntry };

struct SettingsEntry {
  SettingsEntryKind Kind = KeyEntry;
  std::string Name;   // the group name, the comment text or the key name
  std::string Value;  // a key's value; empty for the other kinds
};

struct SettingsFileState {
  int Handle = -1;                          // the open file, holding its advisory lock
  std::optional<std::string> Path;          // kept only when OpenSettings found no file
  std::vector<SettingsEntry> Entries;       // the content, in file order
  size_t CurrentGroup = NoGroup;            // index of the selected GroupEntry
  std::optional<std::string> PendingGroup;  // a selected group not in Entries yet
  bool Utf8 = false;                        // the file began with the byte-order mark
  bool Modified = false;                    // a write stored a value
  bool ReadOnly = false;                    // the file could be opened only for reading
  // The store's own additions: CreateSettings empties the file only logically, and the
  // temporary file made for that replacement is held until CloseSettings commits it.
  bool Emptied = false;
  ReplacementFile Replacement;
  std::string OpenedPath;  // where the open file lives, for the rewrite at CloseSettings
};

SettingsFileState SettingsFile;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineBreak(char c) { return c == '\r' || c == '\n' || c == '\0'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equality of two names where only the ASCII letters A-Z may differ in case.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// 8-bit text handed in, as ISO 8859-1, to UTF-8.
std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// UTF-8 held in the file to 8-bit text: what ISO 8859-1 can hold is kept, longer forms
// become "?", and bytes that start no usable form are dropped.
std::string Utf8ToLatin1(const std::string& text) {
  std::string out;
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t left = n - i - 1;  // bytes after this one
    if (c < 0x80) {
      out += static_cast<char>(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && left >= 1) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (IsContinuation(next)) {
        unsigned codePoint = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
        out += codePoint < 256 ? static_cast<char>(codePoint) : UnknownCharacter;
        i += 2;
      } else {
        out += UnknownCharacter;
        i += 1;
      }
    } else if (((c & 0xF0) == 0xE0 && left >= 2) || ((c & 0xF8) == 0xF0 && left >= 3)) {
      size_t followers = (c & 0xF0) == 0xE0 ? 2 : 3;
      out += UnknownCharacter;
      i += 1;
      for (size_t k = 0; k < followers && i < n && IsContinuation(static_cast<unsigned char>(text[i])); ++k)
        i += 1;
    } else {
      i += 1;  // a stray continuation, a byte from 0xF8 up, or a lead cut off by the end
    }
  }
  return out;
}

// A text handed in, in the form the entries hold.
std::string ToStored(const std::string& text) {
  return SettingsFile.Utf8 ? Latin1ToUtf8(text) : text;
}

bool IsOpen() { return SettingsFile.Handle >= 0 || SettingsFile.Path.has_value(); }

// One line of the content, already past its leading blanks, as the entry it makes.
// Returns false for a line that makes none.
bool ParseLine(std::string_view line, SettingsEntry& entry) {
  if (line.empty()) return false;
  entry = SettingsEntry();
  if (line[0] == ';') {
    line.remove_prefix(1);
    if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
    entry.Kind = CommentEntry;
    entry.Name.assign(line);
  } else if (line[0] == '[') {
    line.remove_prefix(1);
    entry.Kind = GroupEntry;
    entry.Name.assign(line.substr(0, line.find(']')));
  } else {
    size_t equals = line.find('=');
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    entry.Kind = KeyEntry;
    entry.Name.assign(name);
    entry.Value.assign(value);
  }
  return true;
}

// The content (after any byte-order mark) into entries, in line order. A NUL ends a line
// like CR and LF do and is consumed with them, so no byte can stall the walk.
void ParseContent(std::string_view content, std::vector<SettingsEntry>& entries) {
  size_t pos = 0;
  size_t end = content.size();
  SettingsEntry entry;
  while (pos < end) {
    while (pos < end && IsBlank(content[pos])) ++pos;
    size_t lineStart = pos;
    while (pos < end && !IsLineBreak(content[pos])) ++pos;
    if (ParseLine(content.substr(lineStart, pos - lineStart), entry)) entries.push_back(std::move(entry));
    while (pos < end && IsLineBreak(content[pos])) ++pos;
  }
}

// The whole file in its writing-side form.
std::string FormatEntries() {
  std::string out;
  if (SettingsFile.Utf8) {
    out += ByteOrderMark;
    out += LineEnd;
  }
  for (const SettingsEntry& entry : SettingsFile.Entries) {
    if (entry.Kind == GroupEntry) {
      out += '[';
      out += entry.Name;
      out += ']';
    } else if (entry.Kind == CommentEntry) {
      out += CommentLead;
      out += entry.Name;
    } else {
      out += entry.Name;
      out += KeySeparator;
      out += entry.Value;
    }
    out += LineEnd;
  }
  // A file without the mark whose first entry happens to begin with its three bytes
  // would read back as UTF-8; an empty first line keeps them content.
  if (!SettingsFile.Utf8 && std::string_view(out).substr(0, ByteOrderMarkSize) == ByteOrderMark)
    out.insert(0, LineEnd);
  return out;
}

// The first index of the current section and the index just past its end.
void CurrentSection(size_t& first, size_t& end) {
  const std::vector<SettingsEntry>& entries = SettingsFile.Entries;
  first = SettingsFile.CurrentGroup == NoGroup ? 0 : SettingsFile.CurrentGroup + 1;
  end = first;
  while (end < entries.size() && entries[end].Kind != GroupEntry) ++end;
}

// The key entry of that (stored-form) name in the current section, or nullptr.
SettingsEntry* FindKeyInSection(const std::string& storedKey) {
  size_t first, end;
  CurrentSection(first, end);
  for (size_t i = first; i < end; ++i) {
    SettingsEntry& entry = SettingsFile.Entries[i];
    if (entry.Kind == KeyEntry && SameName(entry.Name, storedKey)) return &entry;
  }
  return nullptr;
}

// The key entry a read finds, or nullptr when a read gives its default.
const SettingsEntry* FindKey(const std::string& key) {
  if (!IsOpen() || SettingsFile.PendingGroup) return nullptr;
  return FindKeyInSection(ToStored(key));
}

// Takes the advisory lock of a writer on path, creating an empty file when none exists
// so that the lock stands from now on. Returns the descriptor, or -1.
int LockFileForWriting(const std::string& path) {
  int fd = OpenSharedFile(path, 1, ShareRead);
  if (fd >= 0) return fd;
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) return -1;
  // "x" makes the open exclusive: something that appeared meanwhile is not truncated.
  std::FILE* created = std::fopen(path.c_str(), "wbx");
  if (!created) return -1;
  std::fclose(created);
  return OpenSharedFile(path, 1, ShareRead);
}

// Locks path for writing and prepares the temporary file that will replace it.
// Returns true with both held, or false with neither.
bool PrepareReplacement(const std::string& path, int& handle, ReplacementFile& replacement) {
  if (!BeginReplacementFile(path, replacement)) return false;
  handle = LockFileForWriting(path);
  if (handle >= 0) return true;
  DiscardReplacementFile(replacement);
  return false;
}

// Writes the entries to the prepared temporary file and renames it over the target;
// when any step fails the temporary file goes and the target stays as it was.
void CommitEntries(ReplacementFile& replacement) {
  bool written = false;
  try {
    std::string content = FormatEntries();
    written = WriteAllBytes(replacement.Fd, content.data(), content.size()) != 0;
  } catch (const std::bad_alloc&) {
    written = false;
  }
  if (written) CommitReplacementFile(replacement);
  else DiscardReplacementFile(replacement);
}

}  // namespace

// Reads the settings file at path into memory; false when it cannot be opened at all.
bool OpenSettings(const std::string& path) {
  CloseSettings();
  int handle = OpenSharedFile(path, 1, ShareRead);
  bool readOnly = false;
  if (handle < 0) {
    readOnly = true;
    handle = OpenSharedFile(path, 0, ShareRead);
    if (handle < 0) handle = OpenSharedFile(path, 0, ShareReadWrite);
  }
  if (handle < 0) {
    SettingsFile.Path = path;
    return false;
  }
  SettingsFile.Handle = handle;
  SettingsFile.ReadOnly = readOnly;
  SettingsFile.OpenedPath = path;

  std::vector<uint8_t> bytes;
  bool complete = ReadWholeFile(path, bytes) != 0;
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (content.size() >= ByteOrderMarkSize && content.substr(0, ByteOrderMarkSize) == ByteOrderMark) {
    SettingsFile.Utf8 = true;
    content.remove_prefix(ByteOrderMarkSize);
  }
  try {
    ParseContent(content, SettingsFile.Entries);
  } catch (const std::bad_alloc&) {
    complete = false;
  }
  if (!complete) {
    // What could not be read must not be replaced by a rewrite of the part that was.
    std::vector<SettingsEntry>().swap(SettingsFile.Entries);
    SettingsFile.ReadOnly = true;
  }
  return true;
}

// Starts a new, empty settings file at path, which replaces the old one at CloseSettings;
// false when the file cannot be created or replaced.
bool CreateSettings(const std::string& path) {
  CloseSettings();
  int handle = -1;
  ReplacementFile replacement;
  if (!PrepareReplacement(path, handle, replacement)) return false;
  SettingsFile.Handle = handle;
  SettingsFile.Replacement = replacement;
  SettingsFile.Emptied = true;
  return true;
}

// Selects the group that reads and writes address; an empty name selects the keys above
// the first group. A group not in the file becomes pending and is made by the first write.
bool SelectSettingsGroup(const std::string& group) {
  if (!IsOpen()) {
    SettingsFile.PendingGroup.reset();
    return false;
  }
  if (group.empty()) {
    SettingsFile.CurrentGroup = NoGroup;
    SettingsFile.PendingGroup.reset();
    return true;
  }
  std::string stored = ToStored(group);
  const std::vector<SettingsEntry>& entries = SettingsFile.Entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Kind == GroupEntry && SameName(entries[i].Name, stored)) {
      SettingsFile.CurrentGroup = i;
      SettingsFile.PendingGroup.reset();
      return true;
    }
  }
  SettingsFile.PendingGroup = stored;
  return false;
}

// The value of key in the selected group without its outer blanks, or defaultValue.
std::string ReadSettingString(const std::string& key, const std::string& defaultValue) {
  const SettingsEntry* entry = FindKey(key);
  if (!entry) return defaultValue;
  std::string_view value = entry->Value;
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  std::string text(value);
  return SettingsFile.Utf8 ? Utf8ToLatin1(text) : text;
}

// The value of key read as a decimal integer (0 without digits; beyond 32 bits it stops
// at the nearest bound), or defaultValue.
int32_t ReadSettingInteger(const std::string& key, int32_t defaultValue) {
  const SettingsEntry* entry = FindKey(key);
  if (!entry) return defaultValue;
  const std::string& value = entry->Value;
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  // The magnitude is kept one past INT32_MAX at most, which is where INT32_MIN lies.
  const int64_t limit = static_cast<int64_t>(INT32_MAX) + 1;
  int64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (value[i] - '0');
    if (magnitude > limit) magnitude = limit;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude < limit ? magnitude : INT32_MAX);
}

// Stores value under key in the selected group, making a pending group first.
void WriteSettingString(const std::string& key, const std::string& value) {
  if (!IsOpen()) return;
  std::vector<SettingsEntry>& entries = SettingsFile.Entries;
  if (SettingsFile.PendingGroup) {
    entries.push_back(SettingsEntry{GroupEntry, *SettingsFile.PendingGroup, std::string()});
    SettingsFile.CurrentGroup = entries.size() - 1;
    SettingsFile.PendingGroup.reset();
  }
  std::string storedKey = ToStored(key);
  std::string storedValue = ToStored(value);
  if (SettingsEntry* entry = FindKeyInSection(storedKey)) {
    entry->Name = storedKey;
    entry->Value = storedValue;
  } else {
    size_t first, end;
    CurrentSection(first, end);
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(end), SettingsEntry{KeyEntry, storedKey, storedValue});
  }
  SettingsFile.Modified = true;
}

// Stores value under key as signed decimal text.
void WriteSettingInteger(const std::string& key, int32_t value) {
  WriteSettingString(key, std::to_string(value));
}

// Writes the entries back if anything changed (or the file was made by CreateSettings)
// and releases everything.
void CloseSettings() {
  SettingsFileState& file = SettingsFile;
  if (file.Handle >= 0 && file.Emptied) {
    CommitEntries(file.Replacement);
  } else if (file.Modified && file.Handle >= 0 && !file.ReadOnly) {
    ReplacementFile replacement;
    if (BeginReplacementFile(file.OpenedPath, replacement)) CommitEntries(replacement);
  } else if (file.Modified && file.Handle < 0 && file.Path) {
    ReplacementFile replacement;
    if (PrepareReplacement(*file.Path, file.Handle, replacement)) CommitEntries(replacement);
  }
  CloseSharedFile(file.Handle);
  file = SettingsFileState();
}
