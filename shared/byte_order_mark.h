// The byte-order mark some Windows editors put in front of a UTF-8 file. The
// readers of text files pass over it: it is no part of the first line.
#ifndef USERKIT_SHARED_BYTE_ORDER_MARK_H_
#define USERKIT_SHARED_BYTE_ORDER_MARK_H_

#include <string_view>

namespace userkit {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace userkit

#endif  // USERKIT_SHARED_BYTE_ORDER_MARK_H_
