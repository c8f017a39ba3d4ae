// The sysop's access class table (userexp and userview --access FILE), read
// whole from its file before anything else is opened.
#ifndef USERKIT_FORMATS_ACCESS_FILE_H_
#define USERKIT_FORMATS_ACCESS_FILE_H_

#include <string>
#include <string_view>

#include "formats/access_classes.h"
#include "platform/platform.h"

namespace userkit {

// An I/O result other than kOk for a file that cannot be read; kOk with
// problem->reason set for one that is not a class table the kit can use;
// kOk with *table filled for one that is.
platform::IoResult LoadClassTable(std::string_view name,
                                  access::ClassTable* table,
                                  access::TableProblem* problem);

// "NAME, line N: REASON", or "NAME: REASON" for the whole file.
std::string DescribeTableProblem(std::string_view name,
                                 const access::TableProblem& problem);

}  // namespace userkit

#endif  // USERKIT_FORMATS_ACCESS_FILE_H_
