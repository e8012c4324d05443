// The name a PNG is written under, shared by the window's Save and the command line.
#pragma once

#include <string>

// The name a save writes to: ".png" appended unless the last four bytes say it already,
// compared without regard to ASCII case.
std::string PngFileName(const std::string& chosen);
