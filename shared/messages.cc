#include "shared/messages.h"

#include <algorithm>

namespace userkit {

namespace {

void WrapLine(std::string_view line, std::size_t indent, std::size_t width,
              std::string* out) {
  const std::size_t lead = line.find_first_not_of(' ');
  const std::string continuation(
      (lead == std::string_view::npos ? 0 : lead) + indent, ' ');
  bool first = true;
  while (true) {
    const std::size_t room =
        first ? width : width - std::min(continuation.size(), width - 1);
    if (!first) *out += continuation;
    if (line.size() <= room) {
      *out += line;
      return;
    }
    // The last blank that leaves the part before it within the room; past
    // the leading blanks, so a line never breaks into an empty one.
    const std::size_t start = first && lead != std::string_view::npos ? lead : 0;
    std::size_t cut = line.rfind(' ', room);
    if (cut == std::string_view::npos || cut <= start) {
      cut = line.find(' ', room);
      if (cut == std::string_view::npos) {
        *out += line;
        return;
      }
    }
    std::size_t end = cut;
    while (end > start && line[end - 1] == ' ') --end;
    *out += line.substr(0, end);
    *out += '\n';
    line.remove_prefix(cut);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    if (line.empty()) return;
    first = false;
  }
}

}  // namespace

std::string WrapLines(std::string_view text, std::size_t indent,
                      std::size_t width) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    WrapLine(text.substr(0, end), indent, width, &out);
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string WithLineEnds(std::string_view text, std::string_view line_end) {
  if (line_end == "\n") return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A CR LF already there (a CSV row) is a line end as it stands.
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) {
      out += line_end;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace userkit
