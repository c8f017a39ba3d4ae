// The words userview's reports put to a number, so that a listing and a
// comparison count alike.
#ifndef USERKIT_VIEWER_REPORT_WORDS_H_
#define USERKIT_VIEWER_REPORT_WORDS_H_

#include <cstdint>
#include <string>

namespace userkit {

// "1 user", "2 users": a count and the word that goes with it.
inline std::string Count(std::uint64_t count, const char* one,
                         const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace userkit

#endif  // USERKIT_VIEWER_REPORT_WORDS_H_
