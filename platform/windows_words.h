// The words of a Windows command line, split as CommandLineToArgvW splits
// them, so a program sees the same words as any other Windows program given
// the same line. Pure, so it is tested on every system; only the Windows
// platform file uses it for real.
#ifndef USERKIT_PLATFORM_WINDOWS_WORDS_H_
#define USERKIT_PLATFORM_WINDOWS_WORDS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// The words after the program's name. The name ends at the next blank or
// tab, or, when it starts with '"', at the next '"'. After it, blanks and
// tabs split words except inside double quotes; a '"' opens or closes a
// quoted part and is dropped; 2n backslashes before a '"' give n
// backslashes, 2n+1 give n and a literal '"'; backslashes before anything
// else are kept as they are; of three '"' in a row the third is a literal
// '"'. "" alone is an empty word.
template <typename Char>
std::vector<std::basic_string<Char>> SplitCommandLine(
    std::basic_string_view<Char> line) {
  const auto is_blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  constexpr Char kQuote = Char('"');
  constexpr Char kBackslash = Char('\\');

  std::size_t i = 0;
  if (i < line.size() && line[i] == kQuote) {
    const std::size_t close = line.find(kQuote, 1);
    i = close == line.npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !is_blank(line[i])) ++i;
  }

  std::vector<std::basic_string<Char>> words;
  std::basic_string<Char> word;
  bool in_word = false;
  // 0 outside quotes, 1 inside; counts on through a run of quotes.
  unsigned quotes = 0;
  std::size_t backslashes = 0;
  for (; i < line.size(); ++i) {
    const Char c = line[i];
    if (is_blank(c) && quotes == 0) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      backslashes = 0;
      continue;
    }
    in_word = true;
    if (c == kBackslash) {
      word += c;
      ++backslashes;
      continue;
    }
    if (c != kQuote) {
      word += c;
      backslashes = 0;
      continue;
    }
    // The backslashes already copied: half of them stay.
    word.resize(word.size() - backslashes / 2);
    if (backslashes % 2 == 1) {
      word.back() = kQuote;
      backslashes = 0;
      continue;
    }
    backslashes = 0;
    ++quotes;
    while (i + 1 < line.size() && line[i + 1] == kQuote) {
      ++i;
      if (++quotes == 3) {
        word += kQuote;
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace platform::windows

#endif  // USERKIT_PLATFORM_WINDOWS_WORDS_H_
