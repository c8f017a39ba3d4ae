// The first checks of an import or a --check, made before anything is read
// for its users or changed: the transfer file named on the command line, and
// the TBBS names in the current directory.
#ifndef USERKIT_IMPORTER_IMPORT_CHECKS_H_
#define USERKIT_IMPORTER_IMPORT_CHECKS_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace userkit {

// The transfer file must be one the import can read twice and leaves alone:
// not one of the TBBS files it deletes, renames or creates (by name in any
// letter case, or through a link; exit code 1), not ambiguous in letter case
// when it is the default name (4), present (2), and a plain file (4).
void CheckTransferFile(std::string_view name, bool named_by_user);

// Refuses, before anything is touched, a TBBS name that matches more than
// one directory entry in different letter case: the run could not know which
// one the sysop means, and would back up one and overwrite the other. Refuses
// as well a TBBS name that is a pipe, a socket or a device: opened, it would
// wait for ever.
void CheckUserLogNames();
// The same refusals for any names, ending the run with exit_code.
void CheckNamesReachPlainFiles(std::span<const char* const> names,
                               std::uint8_t exit_code);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_IMPORT_CHECKS_H_
