// ICU's break iterators, for the breaking of a text into lines: loaded by the first text
// that is broken, not at start-up, since most labels are one line as written and every
// library a process names is mapped and relocated before main.
//
// Facts, written once:
// - The library is the one the program was built against, by its soname (set by the
//   build); ICU's functions carry its version in their names (ubrk_open_72), which the
//   headers give, so those are the names looked up.
// - dpkg-shlibdeps sees only the libraries a program names, so the Debian package names
//   ICU's package in its Depends itself (cmake/Install.cmake).
// - Loaded at most once a process, the first use safe from several threads (a batch's
//   workers); never unloaded. A library that cannot be loaded, or lacks a function, is
//   absent for the rest of the process.
#pragma once

#include <unicode/ubrk.h>
#include <unicode/utext.h>

struct IcuCalls {
  decltype(&utext_openUTF8) OpenUtf8Text;
  decltype(&utext_close) CloseText;
  decltype(&ubrk_open) OpenBreaks;
  decltype(&ubrk_setUText) SetText;
  decltype(&ubrk_close) CloseBreaks;
  decltype(&ubrk_next) Next;
  decltype(&ubrk_following) Following;
  decltype(&ubrk_getRuleStatus) RuleStatus;
  decltype(&u_errorName) ErrorName;
};

// ICU's functions, or null when the library cannot be loaded.
const IcuCalls* IcuLibrary();
