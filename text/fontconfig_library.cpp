// fontconfig, loaded by the first request that needs it (fontconfig_library.h).
#include "text/fontconfig_library.h"

#include <dlfcn.h>

namespace {

struct LoadedFontconfig {
  FontconfigCalls Functions{};
  bool Ok = false;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

LoadedFontconfig LoadFontconfigLibrary() {
  LoadedFontconfig l;
  void* library = dlopen(GLIMMET_FONTCONFIG_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!library) return l;
  FontconfigCalls& c = l.Functions;
#define GLIMMET_FONTCONFIG_FIND(name) Find(library, "Fc" #name, c.name) &&
  l.Ok = GLIMMET_FONTCONFIG_CALLS(GLIMMET_FONTCONFIG_FIND) true;
#undef GLIMMET_FONTCONFIG_FIND
  return l;
}

}  // namespace

const FontconfigCalls* FontconfigLibrary() {
  // Process-wide, made once by the first caller: safe from several threads, as C++ makes
  // the first use of a function's constant.
  static const LoadedFontconfig fontconfig = LoadFontconfigLibrary();
  return fontconfig.Ok ? &fontconfig.Functions : nullptr;
}
