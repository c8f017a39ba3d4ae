// The whole run of userexp: banner, command line, files, record loop, total.
#ifndef USERKIT_EXPORTER_EXPORT_DRIVER_H_
#define USERKIT_EXPORTER_EXPORT_DRIVER_H_

#include <string>
#include <vector>

namespace userkit {

// files: the words of the command line that are not options. Never returns:
// every run ends with an exit code.
[[noreturn]] void RunExport(const std::vector<std::string>& files);

}  // namespace userkit

#endif  // USERKIT_EXPORTER_EXPORT_DRIVER_H_
