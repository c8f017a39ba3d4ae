// The exit codes of userimp's runs, in one place: a script tells the
// outcomes apart by them.
#ifndef USERKIT_IMPORTER_EXIT_CODES_H_
#define USERKIT_IMPORTER_EXIT_CODES_H_

#include <cstdint>

namespace userkit {

// A wrong command line, a refused question, or a transfer file that is a
// TBBS file.
constexpr std::uint8_t kExitCommandLine = 1;
// --check found something that needs the sysop.
constexpr std::uint8_t kExitFindings = 1;
// --restore refused, with nothing changed.
constexpr std::uint8_t kExitRefused = 1;
constexpr std::uint8_t kExitNotFound = 2;
constexpr std::uint8_t kExitFileError = 4;
constexpr std::uint8_t kExitAbort = 9;

}  // namespace userkit

#endif  // USERKIT_IMPORTER_EXIT_CODES_H_
