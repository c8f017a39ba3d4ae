// Texts of the BBS files as a person or a spreadsheet reads them. The files
// hold code page 437, the IBM PC character set; shown in UTF-8 each byte
// becomes its glyph. No control character is ever passed through: a byte
// below 32, 127, and the backslash itself are written as \xHH, so a name
// cannot drive the terminal and every shown text reads back to its bytes.
// Pure: bytes in, text out.
#ifndef USERKIT_VIEWER_CP437_H_
#define USERKIT_VIEWER_CP437_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace userkit {

// The Unicode code point of each byte of code page 437, the glyphs of the
// IBM PC character set (0x01 a smiling face, 0xB3 a vertical box line).
// Byte 0 has no glyph and maps to 0.
extern const std::array<char32_t, 256> kCp437ToUnicode;

enum class TextForm {
  kUtf8,  // bytes 128-255 as their glyphs, in UTF-8
  kRaw,   // printable ASCII as it is; every other byte as \xHH
};

// The text as shown; every byte outside printable ASCII that is not a glyph
// of the form is \xHH.
std::string ShowText(std::string_view bytes, TextForm form);

// The text as shown in at most max_columns columns. A text that needs more
// is cut where a whole character or \xHH ends, and the mark (an ellipsis,
// "..." in the raw form) fills up to the limit.
struct ShownText {
  std::string text;
  std::size_t columns = 0;  // on the screen: one for each glyph
  bool cut = false;
};
ShownText ShowTextIn(std::string_view bytes, TextForm form,
                     std::size_t max_columns);

// A file's name as the sysop typed it: control bytes and bytes above 127 as
// \xHH, so that it cannot drive the terminal, but the backslashes of a
// Windows path as they are.
std::string ShowPath(std::string_view name);

// A code point as UTF-8, appended to out.
void AppendUtf8(char32_t code_point, std::string* out);

}  // namespace userkit

#endif  // USERKIT_VIEWER_CP437_H_
