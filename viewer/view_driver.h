// The whole run of userview: the file named, recognised by its content, read
// (never written) and listed on standard output.
#ifndef USERKIT_VIEWER_VIEW_DRIVER_H_
#define USERKIT_VIEWER_VIEW_DRIVER_H_

#include <string>
#include <vector>

namespace userkit {

// Exit codes: 0 listed, 1 not exactly one file named, 2 file not found,
// 3 not a file userview can read, 4 file error. Never returns.
[[noreturn]] void RunView(const std::vector<std::string>& files, bool csv,
                          bool show_passwords);

}  // namespace userkit

#endif  // USERKIT_VIEWER_VIEW_DRIVER_H_
