// Prints glimmet-render's options as they are declared, for the bash completion's test:
// one line each, its names separated by spaces, a tab, then the word its help shows for
// its value (nothing for a flag).
#include <cstdio>
#include <string>

#include "app/render/render_options.h"

int main() {
  for (const OptionDeclaration& d : OptionDeclarations()) {
    std::string line;
    if (!d.Short.empty()) line.append(d.Short).append(" ");
    line.append(d.Long).append("\t").append(d.ValueWord);
    std::printf("%s\n", line.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
