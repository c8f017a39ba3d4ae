// The whole run of userimp: banner, command line, checks, the user log
// replaced, record loop, total.
#ifndef USERKIT_IMPORTER_IMPORT_DRIVER_H_
#define USERKIT_IMPORTER_IMPORT_DRIVER_H_

namespace userkit {

// Never returns: every run ends with an exit code.
[[noreturn]] void RunImport();

}  // namespace userkit

#endif  // USERKIT_IMPORTER_IMPORT_DRIVER_H_
