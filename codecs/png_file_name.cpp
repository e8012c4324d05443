// Naming a PNG output file.
#include "codecs/png_file_name.h"

namespace {

const std::string PngEnding = ".png";

}  // namespace

std::string PngFileName(const std::string& chosen) {
  std::string ending = chosen.size() < PngEnding.size()
                           ? chosen
                           : chosen.substr(chosen.size() - PngEnding.size());
  // ASCII lower-casing: in UTF-8 no other byte becomes an ASCII letter.
  for (char& c : ending)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ending == PngEnding ? chosen : chosen + PngEnding;
}
