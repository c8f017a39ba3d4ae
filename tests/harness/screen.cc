/*
 * Replays a program's raw terminal output into the text left on screen, and formats such text for
 * test messages. InterpretScreenState walks the bytes once, sending printable bytes and cursor
 * controls to a Terminal and complete CSI sequences through ApplyControlSequence. The Terminal
 * keeps a cursor and a grid that grows on demand, and Finish trims the grid and ends its use. The
 * remaining functions work on the resulting lines or on plain bytes.
 */
#include "tests/harness/screen.h"

#include <cstdlib>

namespace harness {

namespace {

constexpr char kEscape = '\x1b';
constexpr std::size_t kTabWidth = 8;

class Terminal {
 public:
  void Put(char c) {
    std::string& line = Line();
    // The cursor may stand past the end of the line after a tab or a move, so the gap is filled
    // with blanks here: at column 8 of "abc" the line first grows to 9 characters.
    if (line.size() <= column_) line.resize(column_ + 1, ' ');
    line[column_++] = c;
  }
  void Backspace() {
    if (column_ > 0) --column_;
  }
  void CarriageReturn() { column_ = 0; }
  void LineFeed() {
    ++row_;
    column_ = 0;
  }
  // Only the cursor moves, so text already there survives: column 3 goes to 8, and column 8 to 16.
  void Tab() { column_ = (column_ / kTabWidth + 1) * kTabWidth; }
  // The cursor stays where it was; text that follows without a move lands on the same row, with
  // empty lines recreated above it.
  void EraseScreen() { lines_.clear(); }
  void EraseToEndOfLine() {
    std::string& line = Line();
    // Cutting the line equals blanking it, since Put pads it again when needed.
    if (line.size() > column_) line.resize(column_);
  }
  void MoveTo(std::size_t row, std::size_t column) {
    row_ = row;
    column_ = column;
  }

  ScreenState Finish() && {
    for (std::string& line : lines_) {
      const std::size_t end = line.find_last_not_of(' ');
      line.resize(end == std::string::npos ? 0 : end + 1);
    }
    while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
    return {std::move(lines_), row_, column_};
  }

 private:
  std::string& Line() {
    if (lines_.size() <= row_) lines_.resize(row_ + 1);
    return lines_[row_];
  }

  std::vector<std::string> lines_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
};

// A missing or zero parameter means 1, as terminals read cursor positions.
std::size_t PositionParameter(std::string_view text) {
  // The copy gives strtol the terminating null that a string_view lacks. "5" becomes index 4;
  // empty text parses as 0 and gives index 0.
  const long value = std::strtol(std::string(text).c_str(), nullptr, 10);
  return value > 1 ? static_cast<std::size_t>(value - 1) : 0;
}

void ApplyControlSequence(std::string_view params, char command,
                          Terminal& terminal) {
  switch (command) {
    case 'J':
      if (params == "2") terminal.EraseScreen();
      break;
    case 'K':
      if (params.empty() || params == "0") terminal.EraseToEndOfLine();
      break;
    case 'H':
    case 'f': {
      // Without a semicolon the whole text is the row: "7" moves to row 6, column 0, while "12;40"
      // moves to row 11, column 39.
      const std::size_t semicolon = params.find(';');
      const std::string_view row = params.substr(0, semicolon);
      const std::string_view column = semicolon == std::string_view::npos
                                          ? std::string_view()
                                          : params.substr(semicolon + 1);
      terminal.MoveTo(PositionParameter(row), PositionParameter(column));
      break;
    }
    default:
      break;
  }
}

}  // namespace

ScreenState InterpretScreenState(std::string_view raw) {
  Terminal terminal;
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i++];
    // Where char is signed, bytes from 128 up would be negative and fail the printable test below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == kEscape) {
      if (i >= raw.size()) break;
      if (raw[i] != '[') {
        ++i;
        continue;
      }
      ++i;
      const std::size_t params_start = i;
      while (i < raw.size() && raw[i] >= 0x30 && raw[i] <= 0x3F) ++i;
      const std::size_t params_end = i;
      while (i < raw.size() && raw[i] >= 0x20 && raw[i] <= 0x2F) ++i;
      // A sequence cut off by the end of the output has no command byte and is dropped.
      if (i >= raw.size()) break;
      const char command = raw[i++];
      ApplyControlSequence(raw.substr(params_start, params_end - params_start),
                           command, terminal);
    } else if (c == '\b') {
      terminal.Backspace();
    } else if (c == '\r') {
      terminal.CarriageReturn();
    } else if (c == '\n') {
      terminal.LineFeed();
    } else if (c == '\t') {
      terminal.Tab();
    } else if (byte >= 0x20 && byte != 0x7F) {
      terminal.Put(c);
    }
  }
  return std::move(terminal).Finish();
}

std::vector<std::string> InterpretScreen(std::string_view raw) {
  return InterpretScreenState(raw).lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

std::string Printable(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The limit counts input bytes, not the longer escaped output; a newline becomes \x0A.
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

std::vector<std::string> Unwrapped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!out.empty() && !line.empty() && line[0] == ' ') {
      // Lines trimmed by Finish are never all blanks, so a nonblank is found; "disk" and "   full"
      // join as "disk full".
      out.back() += ' ' + line.substr(line.find_first_not_of(' '));
    } else {
      out.push_back(line);
    }
  }
  return out;
}

std::string LastMessage(const std::vector<std::string>& lines) {
  const std::vector<std::string> unwrapped = Unwrapped(lines);
  return unwrapped.empty() ? std::string() : unwrapped.back();
}

}  // namespace harness
