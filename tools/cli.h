// Argument parsing shared by the tools' small mains.
#ifndef USERKIT_TOOLS_CLI_H_
#define USERKIT_TOOLS_CLI_H_

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace usergen {

// Decimal digits only, the whole word, within 64 bits.
inline std::optional<std::uint64_t> ParseUnsigned(std::string_view word) {
  std::uint64_t value = 0;
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  if (word.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace usergen

#endif  // USERKIT_TOOLS_CLI_H_
