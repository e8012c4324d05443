// ICU, loaded when a text is first broken into lines (icu_library.h).
#include "text/icu_library.h"

#include <dlfcn.h>

namespace {

// The name a function has in the library: the headers rename each to carry ICU's version.
#define ICU_SYMBOL_TEXT(renamed) #renamed
#define ICU_SYMBOL(function) ICU_SYMBOL_TEXT(function)

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

struct LoadedIcu {
  IcuCalls Functions{};
  bool Ok = false;
};

LoadedIcu LoadIcu() {
  LoadedIcu l;
  IcuCalls& c = l.Functions;
  void* library = dlopen(GLIMMET_ICU_UC_SONAME, RTLD_NOW | RTLD_LOCAL);
  l.Ok = library && Find(library, ICU_SYMBOL(utext_openUTF8), c.OpenUtf8Text) &&
         Find(library, ICU_SYMBOL(utext_close), c.CloseText) &&
         Find(library, ICU_SYMBOL(ubrk_open), c.OpenBreaks) &&
         Find(library, ICU_SYMBOL(ubrk_setUText), c.SetText) &&
         Find(library, ICU_SYMBOL(ubrk_close), c.CloseBreaks) &&
         Find(library, ICU_SYMBOL(ubrk_next), c.Next) &&
         Find(library, ICU_SYMBOL(ubrk_following), c.Following) &&
         Find(library, ICU_SYMBOL(ubrk_getRuleStatus), c.RuleStatus) &&
         Find(library, ICU_SYMBOL(u_errorName), c.ErrorName);
  return l;
}

}  // namespace

const IcuCalls* IcuLibrary() {
  // Process-wide, made once by the first caller: safe from several threads, as C++ makes
  // the first use of a function's constant.
  static const LoadedIcu icu = LoadIcu();
  return icu.Ok ? &icu.Functions : nullptr;
}
