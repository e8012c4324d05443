// ICU, loaded when a text is first broken into lines (icu_library.h).
#include "text/icu_library.h"

#include "platform/shared_library.h"

namespace {

// The name a function has in the library: the headers rename each to carry ICU's version.
#define ICU_SYMBOL_TEXT(renamed) #renamed
#define ICU_SYMBOL(function) ICU_SYMBOL_TEXT(function)

LoadedFunctions<IcuCalls> LoadIcu() {
  LoadedFunctions<IcuCalls> l;
  IcuCalls& c = l.Functions;
  void* library = OpenSharedLibrary(GLIMMET_ICU_UC_SONAME);
  l.Ok = library && FindFunction(library, ICU_SYMBOL(utext_openUTF8), c.OpenUtf8Text) &&
         FindFunction(library, ICU_SYMBOL(utext_close), c.CloseText) &&
         FindFunction(library, ICU_SYMBOL(ubrk_open), c.OpenBreaks) &&
         FindFunction(library, ICU_SYMBOL(ubrk_setUText), c.SetText) &&
         FindFunction(library, ICU_SYMBOL(ubrk_close), c.CloseBreaks) &&
         FindFunction(library, ICU_SYMBOL(ubrk_next), c.Next) &&
         FindFunction(library, ICU_SYMBOL(ubrk_following), c.Following) &&
         FindFunction(library, ICU_SYMBOL(ubrk_getRuleStatus), c.RuleStatus) &&
         FindFunction(library, ICU_SYMBOL(u_errorName), c.ErrorName);
  return l;
}

}  // namespace

const IcuCalls* IcuLibrary() {
  // Process-wide, made once by the first caller: safe from several threads, as C++ makes
  // the first use of a function's constant.
  static const LoadedFunctions<IcuCalls> icu = LoadIcu();
  return icu.Get();
}
