// The whole run of userview: the file named, recognised by its content, read
// (never written) and listed on standard output as it is read; or two files
// compared user by user.
#ifndef USERKIT_VIEWER_VIEW_DRIVER_H_
#define USERKIT_VIEWER_VIEW_DRIVER_H_

#include <string>
#include <vector>

namespace userkit {

struct ViewOptions {
  bool csv = false;
  bool guard_formulas = true;  // off with --csv-raw
  bool raw = false;            // texts as printable ASCII and \xHH
  bool wide = false;           // whole texts, wider than the console
  bool show_passwords = false;
  bool compare = false;  // two files: OLD and NEW
  // OLD, NEW and a file to write ("-" or none: standard output): the users
  // who got a new password.
  bool new_passwords = false;
  std::string access;    // the sysop's access class table, if given
};

// Exit codes: 0 listed (compared: everything arrived as the conversion
// says), 1 a command-line error (compared: a difference), 2 file not found,
// 3 not a file of this migration, 4 a damaged file or a file error. A reader
// of standard output that goes away ends the run quietly with 0. Never
// returns.
[[noreturn]] void RunView(const std::vector<std::string>& files,
                          const ViewOptions& options);

}  // namespace userkit

#endif  // USERKIT_VIEWER_VIEW_DRIVER_H_
