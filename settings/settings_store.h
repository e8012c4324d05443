// The settings store: one line-oriented file of groups, comments and key lines, held in
// memory as a list of entries while it is open.
#pragma once

#include <cstdint>
#include <string>

bool OpenSettings(const std::string& path);
bool CreateSettings(const std::string& path);
bool SelectSettingsGroup(const std::string& group);
std::string ReadSettingString(const std::string& key, const std::string& defaultValue);
int32_t ReadSettingInteger(const std::string& key, int32_t defaultValue);
void WriteSettingString(const std::string& key, const std::string& value);
void WriteSettingInteger(const std::string& key, int32_t value);
void CloseSettings();
