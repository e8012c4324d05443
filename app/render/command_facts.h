// What every part of glimmet-render shares: its exit codes, its name in messages, the
// name "-" and the one way a message is written.
//
// Facts of the command, written once:
// - Exit codes: 0 every label saved; 1 a label could not be made or saved (the reason on
//   standard error, one line); 2 bad usage or a bad --names line (one line on standard
//   error, nothing written).
// - A message is one line on standard error after the program's name; nothing is
//   printed on success.
// - "-" names standard input for --batch and standard output for -o.
#pragma once

#include <cstdio>
#include <string>

constexpr int ExitSaved = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

inline constexpr const char* ProgramName = "glimmet-render";
inline constexpr const char* StandardStreamName = "-";

// One line on standard error, after the program's name.
inline void Report(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, line.c_str());
}
