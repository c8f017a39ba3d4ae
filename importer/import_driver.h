// The whole run of userimp: banner, command line, checks, the user log
// replaced, record loop, total.
#ifndef USERKIT_IMPORTER_IMPORT_DRIVER_H_
#define USERKIT_IMPORTER_IMPORT_DRIVER_H_

#include <string>
#include <vector>

namespace userkit {

// files: the words of the command line that are not options; assume_yes:
// the sysop answered yes beforehand to deleting an existing ULOGBBS.BAK.
// Never returns: every run ends with an exit code.
[[noreturn]] void RunImport(const std::vector<std::string>& files,
                            bool assume_yes);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_IMPORT_DRIVER_H_
