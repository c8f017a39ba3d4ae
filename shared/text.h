// Text: 0 to 255 bytes of any value, NUL included, with the length held apart
// from the bytes. No code page is interpreted: only 'a' to 'z' have an upper
// case. Lives on the stack; nothing here allocates.
#ifndef USERKIT_SHARED_TEXT_H_
#define USERKIT_SHARED_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/byte_scan.h"

namespace userkit {

class Text {
 public:
  static constexpr std::size_t kCapacity = 255;

  Text() = default;
  // Takes the first 255 bytes of the view; a longer value is cut.
  Text(std::string_view bytes) { Assign(bytes); }  // NOLINT: implicit by design
  Text(const char* cstr) : Text(std::string_view(cstr)) {}  // NOLINT
  // Copies only the bytes in use: texts are copied for every column of every
  // record, and most are short.
  Text(const Text& other) { Assign(other.view()); }
  Text& operator=(const Text& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }

  // Inline: every column of every record passes through these.
  void Assign(std::string_view bytes) {
    length_ = 0;
    Append(bytes);
  }
  // Appends what still fits; the rest is cut.
  void Append(std::string_view bytes) {
    const std::size_t room = kCapacity - length_;
    const std::size_t count = bytes.size() < room ? bytes.size() : room;
    bytescan::CopyBytes(bytes_ + length_, bytes.data(), count);
    length_ = static_cast<std::uint8_t>(length_ + count);
  }
  void Append(char c) {
    if (length_ < kCapacity) bytes_[length_++] = c;
  }
  void Clear() { length_ = 0; }
  // Keeps the first count bytes (no change when count >= size()).
  void Truncate(std::size_t count) {
    if (count < length_) length_ = static_cast<std::uint8_t>(count);
  }
  // For a caller that writes the bytes itself: the length set to count
  // (at most kCapacity), the bytes left as they are.
  void Resize(std::size_t count) {
    length_ = static_cast<std::uint8_t>(count < kCapacity ? count : kCapacity);
  }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return bytes_; }
  char* data() { return bytes_; }
  char operator[](std::size_t i) const { return bytes_[i]; }
  char& operator[](std::size_t i) { return bytes_[i]; }
  std::string_view view() const { return {bytes_, length_}; }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const Text& a, const Text& b) {
    return a.view() == b.view();
  }

 private:
  std::uint8_t length_ = 0;
  char bytes_[kCapacity];
};

// The text left-aligned in exactly width bytes: cut when longer, filled with
// fill on the right when shorter.
Text PadRight(const Text& text, std::uint8_t width, char fill);

// The first count bytes of the text (the whole text when it is shorter).
Text LeftPart(std::uint8_t count, const Text& text);

// 'a' to 'z' become 'A' to 'Z'; every other byte stays, 128 to 255 included.
Text UpperCase(const Text& text);
// Inline: the name of every line is upper-cased as it is read.
inline void UpperCaseInPlace(Text* text) {
  bytescan::UpperCaseBytes(text->data(), text->size());
}

// Decimal digits, '-' in front of a negative number, no padding.
Text IntToText(std::int32_t number);

// IntToText's characters written at out, which has room for 11; returns how
// many, though a byte or two past them may change. For formatting many
// numbers without a Text for each.
inline std::size_t FormatDecimal(std::int32_t number, char* out) {
  if (number >= 0) {
    return bytescan::WriteDecimalDigits(std::uint32_t(number), out);
  }
  // The magnitude as unsigned, so the most negative value needs no special
  // case.
  out[0] = '-';
  return 1 + bytescan::WriteDecimalDigits(0u - std::uint32_t(number), out + 1);
}

// TextToInt for any text: blanks, signs, hex and long runs of digits.
std::int32_t TextToIntInFull(std::string_view text);

// Leading blanks, an optional sign, then decimal digits or '$' and hex digits,
// reaching the end of the text. Decimal magnitude at most 2147483647; hex at
// most 32 bits, taken as a two's-complement pattern. Anything else gives 0.
// Inline: sixteen columns of every line are read through it, nearly all of
// them bare digits, which take the short way here.
inline std::int32_t TextToInt(std::string_view text) {
  if (text.empty() || text.size() > 10) return TextToIntInFull(text);
  // Ten digits stay far below 2^64, so the limit is checked once, after the
  // last digit, rather than after each.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      // Only a text that starts with a blank, a sign or '$' may still be a
      // number.
      return i == 0 ? TextToIntInFull(text) : 0;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value > 2147483647u ? 0 : static_cast<std::int32_t>(value);
}
inline std::int32_t TextToInt(const Text& text) {
  return TextToInt(text.view());
}

// Mode 'L' strips the character from the left, 'R' from the right, 'B' both,
// 'A' everywhere; the mode letter is case-blind; any other mode changes
// nothing.
Text StripChar(char mode, char c, const Text& text);

}  // namespace userkit

#endif  // USERKIT_SHARED_TEXT_H_
