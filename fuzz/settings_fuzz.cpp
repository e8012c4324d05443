// Any bytes as a settings file: the start-up reads, a second group with non-ASCII names,
// a write and the rewrite at close. The rewritten file must read back what was written
// and must not change what the other group gave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "settings/settings_store.h"

namespace {

const char SecondGroup[] = "Gr\xFC\xDF";  // Latin-1, converted when the file is UTF-8
const char WrittenKey[] = "FontName";
const char WrittenValue[] = "Fuzz \xE9";

std::string Folder;
std::string FilePath;

void RemoveFiles() {
  unlink(FilePath.c_str());
  rmdir(Folder.c_str());
}

struct GroupValues {
  std::string FontName;
  int32_t FontSize = 0;
  std::string ImageName;
};

GroupValues ReadSettingsGroup() {
  GroupValues v;
  SelectSettingsGroup("Settings");
  v.FontName = ReadSettingString("FontName", "Arial");
  v.FontSize = ReadSettingInteger("FontSize", 24);
  v.ImageName = ReadSettingString("ImageName", "");
  return v;
}

bool Same(const GroupValues& a, const GroupValues& b) {
  return a.FontName == b.FontName && a.FontSize == b.FontSize && a.ImageName == b.ImageName;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/glimmet-settings-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  Folder = pattern;
  FilePath = Folder + "/glimmet.ini";
  atexit(RemoveFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(FilePath.c_str(), "wb");
  if (!out) abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) abort();
  if (std::fclose(out) != 0) abort();

  if (!OpenSettings(FilePath)) abort();
  GroupValues before = ReadSettingsGroup();
  SelectSettingsGroup(SecondGroup);
  ReadSettingString("Caf\xE9", "");
  ReadSettingInteger("Caf\xE9", 0);
  SelectSettingsGroup("");
  ReadSettingString("Top", "");
  ReadSettingInteger("", 0);
  SelectSettingsGroup(SecondGroup);
  WriteSettingString(WrittenKey, WrittenValue);
  CloseSettings();

  if (!OpenSettings(FilePath)) abort();
  GroupValues after = ReadSettingsGroup();
  if (!Same(before, after)) abort();  // a write elsewhere changed this group
  if (!SelectSettingsGroup(SecondGroup)) abort();
  if (ReadSettingString(WrittenKey, "") != WrittenValue) abort();
  CloseSettings();
  return 0;
}
