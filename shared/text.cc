#include "shared/text.h"

namespace userkit {

Text PadRight(const Text& text, std::uint8_t width, char fill) {
  Text result = LeftPart(width, text);
  while (result.size() < width) result.Append(fill);
  return result;
}

Text LeftPart(std::uint8_t count, const Text& text) {
  Text result = text;
  result.Truncate(count);
  return result;
}

Text UpperCase(const Text& text) {
  Text result = text;
  UpperCaseInPlace(&result);
  return result;
}

Text IntToText(std::int32_t number) {
  char digits[11];
  return Text(std::string_view(digits, FormatDecimal(number, digits)));
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t TextToIntInFull(std::string_view rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::uint32_t value = 0;
  if (!rest.empty() && rest.front() == '$') {
    rest.remove_prefix(1);
    if (rest.empty()) return 0;
    for (char c : rest) {
      int digit = HexDigitValue(c);
      if (digit < 0 || (value >> 28) != 0) return 0;
      value = (value << 4) | std::uint32_t(digit);
    }
  } else {
    if (rest.empty()) return 0;
    // 64 bits hold any value up to the limit times ten plus a digit, so the
    // limit is checked after each digit without overflowing first.
    std::uint64_t wide = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return 0;
      wide = wide * 10 + std::uint64_t(c - '0');
      if (wide > 2147483647u) return 0;
    }
    value = static_cast<std::uint32_t>(wide);
  }
  // Negation in unsigned arithmetic wraps exactly as two's complement does,
  // which is what a '-' in front of a hex pattern means.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

Text StripChar(char mode, char c, const Text& text) {
  std::string_view rest = text.view();
  const char upper = mode >= 'a' && mode <= 'z' ? char(mode - 32) : mode;
  switch (upper) {
    case 'L':
      while (!rest.empty() && rest.front() == c) rest.remove_prefix(1);
      return Text(rest);
    case 'R':
      while (!rest.empty() && rest.back() == c) rest.remove_suffix(1);
      return Text(rest);
    case 'B':
      return StripChar('R', c, StripChar('L', c, text));
    case 'A': {
      Text result;
      for (char b : rest) {
        if (b != c) result.Append(b);
      }
      return result;
    }
    default:
      return text;
  }
}

}  // namespace userkit
