// How a file shows that it is an SQLite database, as the NG user database
// is: whether it is NG's is only found when it is opened.
#ifndef USERKIT_FORMATS_SQLITE_HEADER_H_
#define USERKIT_FORMATS_SQLITE_HEADER_H_

#include <string_view>

namespace userkit {

// The first 16 bytes of every SQLite database, its closing NUL included.
inline constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);

}  // namespace userkit

#endif  // USERKIT_FORMATS_SQLITE_HEADER_H_
