// The two POSIX calls the portable tests make, for the Windows build of the
// tests only (the build includes this header first in every test source), so
// the same test sources run on both systems.
#ifndef USERKIT_TESTS_WINE_POSIX_COMPAT_H_
#define USERKIT_TESTS_WINE_POSIX_COMPAT_H_

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#undef DeleteFile

#include <cstring>

// A test calls setsid() so that it has no terminal and the programs' screen
// comes to standard error; on Windows, a process without a console.
inline int setsid() { return FreeConsole() ? 0 : -1; }

// Replaces the trailing XXXXXX of pattern and makes that directory.
inline char* mkdtemp(char* pattern) {
  const std::size_t size = std::strlen(pattern) + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[MAX_PATH];
    if (size > sizeof name) return nullptr;
    std::memcpy(name, pattern, size);
    if (_mktemp_s(name, size) != 0) return nullptr;
    if (_mkdir(name) == 0) {
      std::memcpy(pattern, name, size);
      return pattern;
    }
  }
  return nullptr;
}
#endif

#endif  // USERKIT_TESTS_WINE_POSIX_COMPAT_H_
