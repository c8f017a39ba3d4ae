// The whole run of userexp: banner, command line, files, record loop, total.
#ifndef USERKIT_EXPORTER_EXPORT_DRIVER_H_
#define USERKIT_EXPORTER_EXPORT_DRIVER_H_

namespace userkit {

// Never returns: every run ends with an exit code.
[[noreturn]] void RunExport();

}  // namespace userkit

#endif  // USERKIT_EXPORTER_EXPORT_DRIVER_H_
