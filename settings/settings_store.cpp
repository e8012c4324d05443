// Placeholder until the store lands.
#include "settings/settings_store.h"
bool OpenSettings(const std::string&) { return false; }
bool CreateSettings(const std::string&) { return false; }
bool SelectSettingsGroup(const std::string&) { return false; }
std::string ReadSettingString(const std::string&, const std::string& d) { return d; }
int32_t ReadSettingInteger(const std::string&, int32_t d) { return d; }
void WriteSettingString(const std::string&, const std::string&) {}
void WriteSettingInteger(const std::string&, int32_t) {}
void CloseSettings() {}
