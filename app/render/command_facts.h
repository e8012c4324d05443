// What every part of glimmet-render shares: its exit codes, its name in messages, the
// name "-" and the one way a message is written.
//
// Facts of the command, written once:
// - Exit codes: 0 every label saved; 1 a label could not be made or saved (the reason on
//   standard error, one line); 2 bad usage or a bad --names line (one line on standard
//   error, nothing written).
// - A message is one line on standard error after the program's name; nothing is
//   printed on success but a warning ("warning: " after the name), which leaves the exit
//   code and the pictures as they are.
// - A message shows each byte that a terminal would act on or cannot show as \xHH, two
//   lowercase hexadecimal digits: the C0 controls, DEL, both bytes of a C1 control
//   (U+0080 to U+009F) and every byte that is not part of valid UTF-8. Everything else,
//   printable UTF-8 in any script and the backslash itself, shows as it is. The names,
//   values and texts a message quotes are the user's, so this is done where the line is
//   written, for every message at once.
// - "-" names standard input for --batch and standard output for -o.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

constexpr int ExitSaved = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

inline constexpr const char* ProgramName = "glimmet-render";
inline constexpr const char* StandardStreamName = "-";

// The length of the UTF-8 sequence at text[at] when it is whole and valid as RFC 3629
// has it (no overlong form, no surrogate, nothing beyond U+10FFFF); 0 when it is not.
inline size_t ValidUtf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  return length;
}

// The text as a message shows it: controls and bytes outside valid UTF-8 as \xHH.
inline std::string ShownInMessage(std::string_view text) {
  constexpr char Hex[] = "0123456789abcdef";
  constexpr unsigned char Delete = 0x7F, C1Lead = 0xC2, C1Last = 0x9F;
  std::string shown;
  const auto escape = [&](size_t at) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    shown.append("\\x").append(1, Hex[byte >> 4]).append(1, Hex[byte & 0xF]);
  };
  for (size_t at = 0; at < text.size();) {
    const size_t length = ValidUtf8Length(text, at);
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (length == 0) {
      escape(at++);
      continue;
    }
    const bool control = lead < 0x20 || lead == Delete ||
                         (lead == C1Lead && static_cast<unsigned char>(text[at + 1]) <= C1Last);
    for (size_t k = 0; k < length; ++k, ++at) {
      if (control) escape(at);
      else shown += text[at];
    }
  }
  return shown;
}

// One line on standard error, after the program's name.
inline void Report(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, ShownInMessage(line).c_str());
}

// A warning: one line on standard error, after the program's name and "warning: ".
inline void ReportWarning(const std::string& line) { Report("warning: " + line); }
