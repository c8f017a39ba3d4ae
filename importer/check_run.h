// userimp --check: the importer's checks and a report of what a real run
// would do, with no file changed.
#ifndef USERKIT_IMPORTER_CHECK_RUN_H_
#define USERKIT_IMPORTER_CHECK_RUN_H_

#include <string>
#include <vector>

namespace userkit {

// Reads the transfer file (the one name in files, or input.txt) and the
// existing USERLOG.BBS, then prints the report on standard output: the first
// few findings of each kind, or all of them when verbose, and a summary.
// Ends with 0 when the run would succeed and every user would arrive as the
// conversion always makes them (the notes), and with 1 when it would stop,
// delete a saved log, or lose or change a user beyond that; a missing file,
// an unsupported version or a file error end it as they end a real run, with
// the same message and exit code. Never returns.
[[noreturn]] void RunCheck(const std::vector<std::string>& files,
                           bool show_passwords, bool verbose);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_CHECK_RUN_H_
