// The whole run of userexp: banner, command line, files, record loop, total.
#ifndef USERKIT_EXPORTER_EXPORT_DRIVER_H_
#define USERKIT_EXPORTER_EXPORT_DRIVER_H_

#include "shared/command_line.h"

namespace userkit {

// The options userexp takes beside help and version.
constexpr AcceptedOptions kExporterOptions{
    .database = true, .access = true, .quiet = true};

// The run for a command line decided to be one. Never returns: every run
// ends with an exit code.
[[noreturn]] void RunExport(const CommandDecision& decision);

}  // namespace userkit

#endif  // USERKIT_EXPORTER_EXPORT_DRIVER_H_
