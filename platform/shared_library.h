// A library opened when first needed rather than named to the loader: its soname, the
// functions looked up in it, and one table of them made once a process.
//
// Facts, written once:
// - The library is opened with every symbol bound at once and kept to itself (RTLD_NOW |
//   RTLD_LOCAL), never closed: its functions are called for the rest of the process.
// - A table is whole or absent: a library that cannot be opened, or lacks one function,
//   gives no table, and its callers fail as they would without it.
#pragma once

#include <dlfcn.h>

// The library of the soname, or null when it cannot be opened.
inline void* OpenSharedLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Sets function to the library's function of that name; false when it has none.
template <typename Function>
bool FindFunction(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// A library's table of functions, and whether every one was found.
template <typename Calls>
struct LoadedFunctions {
  Calls Functions{};
  bool Ok = false;
  // The table, or null when it is absent.
  const Calls* Get() const { return Ok ? &Functions : nullptr; }
};
