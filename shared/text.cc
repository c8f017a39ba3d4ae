#include "shared/text.h"

#include <cstring>

namespace userkit {

void Text::Assign(std::string_view bytes) {
  length_ = 0;
  Append(bytes);
}

void Text::Append(std::string_view bytes) {
  std::size_t room = kCapacity - length_;
  std::size_t count = bytes.size() < room ? bytes.size() : room;
  if (count > 0) std::memcpy(bytes_ + length_, bytes.data(), count);
  length_ = static_cast<std::uint8_t>(length_ + count);
}

void Text::Append(char c) {
  if (length_ < kCapacity) bytes_[length_++] = c;
}

void Text::Truncate(std::size_t count) {
  if (count < length_) length_ = static_cast<std::uint8_t>(count);
}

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
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i] >= 'a' && result[i] <= 'z') result[i] = char(result[i] - 32);
  }
  return result;
}

std::size_t FormatDecimal(std::int32_t number, char* out) {
  // Work on the magnitude as unsigned so the most negative value needs no
  // special case.
  std::uint32_t magnitude =
      number < 0 ? 0u - std::uint32_t(number) : std::uint32_t(number);
  std::size_t size = 0;
  if (number < 0) out[size++] = '-';
  // Most numbers in a user record are a byte or two wide.
  if (magnitude < 10) {
    out[size++] = char('0' + magnitude);
    return size;
  }
  if (magnitude < 100) {
    out[size++] = char('0' + magnitude / 10);
    out[size++] = char('0' + magnitude % 10);
    return size;
  }
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) out[size++] = digits[--count];
  return size;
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

std::int32_t TextToInt(const Text& text) { return TextToInt(text.view()); }

std::int32_t TextToInt(std::string_view rest) {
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
    // 64 bits hold any value below the limit times ten plus a digit, so the
    // range test needs no division.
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
