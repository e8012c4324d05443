// fontconfig, loaded by the first font request that the match store cannot answer (or
// the first fallback face looked for), not at start-up: a label whose match is stored
// then never maps fontconfig, expat and their relocations.
//
// Facts, written once:
// - The library is the one the program was built against, by its soname (set by the
//   build); both programs reach it only through this table, so the window, whose Qt
//   links fontconfig itself, shares the one copy the process has.
// - dpkg-shlibdeps sees only the libraries a program names, so the Debian package names
//   fontconfig's package in its Depends itself (cmake/Install.cmake).
// - Loaded at most once a process, the first use safe from several threads (a batch's
//   workers); never unloaded. A library that cannot be loaded, or lacks a function, is
//   absent for the rest of the process, and every font request then fails as one for a
//   font that is not there.
// - Fc() is only for code that runs after FontconfigLibrary() gave the table: a match
//   made by fontconfig, or its fallback order, holds objects only it could have made.
#pragma once

#include <fontconfig/fontconfig.h>

// Each function used, by its name without fontconfig's "Fc".
#define GLIMMET_FONTCONFIG_CALLS(X)                                                        \
  X(Init) X(GetVersion) X(NameParse) X(DefaultSubstitute) X(ConfigSubstitute)              \
  X(ConfigGetConfigFiles) X(ConfigGetFontDirs) X(ConfigGetCacheDirs) X(StrListNext)        \
  X(StrListDone) X(FontMatch) X(FontList) X(FontSort) X(FontRenderPrepare)                 \
  X(FontSetDestroy) X(FreeTypeQuery) X(ObjectSetBuild) X(ObjectSetDestroy)                 \
  X(PatternCreate) X(PatternDestroy) X(PatternDuplicate) X(PatternReference)               \
  X(PatternBuild) X(PatternDel) X(PatternAdd) X(PatternAddDouble) X(PatternAddInteger)     \
  X(PatternAddString) X(PatternAddBool) X(PatternGet) X(PatternGetBool)                    \
  X(PatternGetInteger) X(PatternGetString) X(PatternGetCharSet) X(PatternIterStart)        \
  X(PatternFindIter) X(PatternIterValueCount) X(PatternIterGetValue) X(RangeGetDouble)     \
  X(WeightFromOpenTypeDouble) X(CharSetCreate) X(CharSetCopy) X(CharSetDestroy)            \
  X(CharSetHasChar) X(CharSetIsSubset) X(CharSetMerge)

struct FontconfigCalls {
#define GLIMMET_FONTCONFIG_MEMBER(name) decltype(&::Fc##name) name;
  GLIMMET_FONTCONFIG_CALLS(GLIMMET_FONTCONFIG_MEMBER)
#undef GLIMMET_FONTCONFIG_MEMBER
};

// fontconfig's functions, or null when the library cannot be loaded.
const FontconfigCalls* FontconfigLibrary();

// The table once FontconfigLibrary() has given it (see above).
inline const FontconfigCalls& Fc() { return *FontconfigLibrary(); }
