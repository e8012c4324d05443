// fontconfig, loaded by the first request that needs it (fontconfig_library.h).
#include "text/fontconfig_library.h"

#include "platform/shared_library.h"

namespace {

LoadedFunctions<FontconfigCalls> LoadFontconfigLibrary() {
  LoadedFunctions<FontconfigCalls> l;
  void* library = OpenSharedLibrary(GLIMMET_FONTCONFIG_SONAME);
  if (!library) return l;
  FontconfigCalls& c = l.Functions;
#define GLIMMET_FONTCONFIG_FIND(name) FindFunction(library, "Fc" #name, c.name) &&
  l.Ok = GLIMMET_FONTCONFIG_CALLS(GLIMMET_FONTCONFIG_FIND) true;
#undef GLIMMET_FONTCONFIG_FIND
  return l;
}

}  // namespace

const FontconfigCalls* FontconfigLibrary() {
  // Process-wide, made once by the first caller: safe from several threads, as C++ makes
  // the first use of a function's constant.
  static const LoadedFunctions<FontconfigCalls> fontconfig = LoadFontconfigLibrary();
  return fontconfig.Get();
}
