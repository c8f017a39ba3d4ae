// How the platform files read a name the DOS way, whatever the system below:
// a name ends at its first NUL byte, '*' and '?' are wildcards, and only the
// ASCII letters have a case. Used by each platform file, not above them.
#ifndef USERKIT_PLATFORM_DOS_NAMES_H_
#define USERKIT_PLATFORM_DOS_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::dos {

// Names reach the system as C strings, as they reached DOS.
inline std::string PathOf(std::string_view name) {
  return std::string(name.substr(0, name.find('\0')));
}

inline bool HasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace platform::dos

#endif  // USERKIT_PLATFORM_DOS_NAMES_H_
