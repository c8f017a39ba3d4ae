#include "formats/access_classes.h"

#include <algorithm>
#include <charconv>
#include <optional>

// The TOML reader is used as a header alone, without exceptions: a file it
// cannot read is a reason, not a throw. Its own assertions stay off: the
// version Debian ships asserts on a table header such as "[[[x]]" a
// precondition that its parser then checks itself, and reports as an error.
#define TOML_ASSERT(expr) static_cast<void>(0)
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "shared/byte_order_mark.h"

namespace userkit::access {

namespace {

// The default classes of Maximus 3 and NG and the 2.x class each names.
const std::vector<AccessClass> kDefaultClasses = {
    {0, -2},      // Transient, alias Twit
    {10, 0},      // Demoted, alias Disgrace
    {20, 1},      // Limited
    {30, 2},      // Normal
    {40, 3},      // Worthy
    {50, 4},      // Privil
    {60, 5},      // Favored
    {70, 6},      // Extra
    {80, 7},      // Clerk
    {90, 8},      // AsstSysop
    {100, 10},    // Sysop
    {65535, 11},  // Hidden
};

bool Fail(TableProblem* problem, std::size_t line, std::string reason) {
  problem->line = line;
  problem->reason = std::move(reason);
  return false;
}

std::string Lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The first word of a line and what follows it.
std::string_view TakeWord(std::string_view* rest) {
  *rest = Trim(*rest);
  std::size_t end = 0;
  while (end < rest->size() && !IsBlank((*rest)[end])) ++end;
  const std::string_view word = rest->substr(0, end);
  *rest = Trim(rest->substr(end));
  return word;
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// One class as read, with the lines to name when it is wrong.
struct ReadClass {
  std::string name;
  std::size_t line = 0;  // where it begins
  std::optional<std::int64_t> level;
  std::size_t level_line = 0;
  std::optional<std::int64_t> old_priv;
  std::size_t old_priv_line = 0;
};

std::string Named(const ReadClass& read) {
  return read.name.empty() ? std::string("the class")
                           : "class \"" + read.name + "\"";
}

// Every class whole, in range and at a level of its own; the table built.
bool BuildTable(const std::vector<ReadClass>& read, ClassTable* table,
                TableProblem* problem) {
  std::vector<AccessClass> classes;
  std::vector<std::size_t> lines;
  for (const ReadClass& one : read) {
    if (!one.level) return Fail(problem, one.line, Named(one) + " has no level");
    if (!one.old_priv) {
      return Fail(problem, one.line, Named(one) + " has no Oldpriv");
    }
    if (*one.level < 0 || *one.level > kHighestLevel) {
      return Fail(problem, one.level_line,
                  "level " + std::to_string(*one.level) +
                      " is outside 0 to 65535");
    }
    if (*one.old_priv < kLowestOldPriv || *one.old_priv > kHighestOldPriv) {
      return Fail(problem, one.old_priv_line,
                  "Oldpriv " + std::to_string(*one.old_priv) +
                      " is outside -2 to 11");
    }
    for (std::size_t i = 0; i < classes.size(); ++i) {
      if (classes[i].level == *one.level) {
        return Fail(problem, one.level_line,
                    "a second class at level " + std::to_string(*one.level) +
                        " (the first is on line " + std::to_string(lines[i]) +
                        ")");
      }
    }
    classes.push_back({*one.level, static_cast<std::int16_t>(*one.old_priv)});
    lines.push_back(one.level_line);
  }
  if (classes.empty()) return Fail(problem, 0, "it holds no access class");
  *table = ClassTable(std::move(classes));
  return true;
}

// The value after a keyword, as a whole number.
bool TakeNumber(std::string_view keyword, std::string_view rest,
                std::size_t line, std::optional<std::int64_t>* value,
                std::size_t* value_line, TableProblem* problem) {
  if (value->has_value()) {
    return Fail(problem, line,
                std::string(keyword) + " given twice in one class");
  }
  *value = WholeNumber(TakeWord(&rest));
  if (!value->has_value() || !rest.empty()) {
    return Fail(problem, line,
                std::string(keyword) + " is not followed by a whole number");
  }
  *value_line = line;
  return true;
}

bool ReadAccessCtl(std::string_view text, ClassTable* table,
                   TableProblem* problem) {
  std::vector<ReadClass> classes;
  std::optional<ReadClass> open;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = line.substr(0, line.find('%'));
    const std::string keyword = Lower(TakeWord(&line));
    if (keyword.empty()) continue;
    if (keyword == "access") {
      if (open) {
        return Fail(problem, number,
                    "Access inside " + Named(*open) + " of line " +
                        std::to_string(open->line) + ": End Access missing");
      }
      open = ReadClass{std::string(line), number, {}, 0, {}, 0};
    } else if (keyword == "end" && Lower(TakeWord(&line)) == "access") {
      if (!open) return Fail(problem, number, "End Access without Access");
      classes.push_back(*open);
      open.reset();
    } else if (open && keyword == "level") {
      if (!TakeNumber("Level", line, number, &open->level, &open->level_line,
                      problem)) {
        return false;
      }
    } else if (open && keyword == "oldpriv") {
      if (!TakeNumber("Oldpriv", line, number, &open->old_priv,
                      &open->old_priv_line, problem)) {
        return false;
      }
    }
  }
  if (open) {
    return Fail(problem, open->line, Named(*open) + " has no End Access");
  }
  return BuildTable(classes, table, problem);
}

std::size_t LineOf(const toml::node& node) {
  return static_cast<std::size_t>(node.source().begin.line);
}

// A number of a TOML class, kept with its line; a value of another type is
// wrong, a missing one is found when the class is checked.
bool TomlNumber(const toml::table& entry, std::string_view key,
                std::optional<std::int64_t>* value, std::size_t* line,
                TableProblem* problem) {
  const toml::node* node = entry.get(key);
  if (node == nullptr) return true;
  *line = LineOf(*node);
  const auto* integer = node->as_integer();
  if (integer == nullptr) {
    return Fail(problem, *line, std::string(key) + " is not a whole number");
  }
  *value = integer->get();
  return true;
}

// The text the TOML reader is given: every byte above 127 made a '?'. The
// version Debian ships reaches undefined behaviour on some characters above
// 127 where it looks for blanks; the table needs none of them (a class's
// name keeps its length and line, a '?' outside a string is an error as
// the character was).
std::string AsciiOnly(std::string_view text) {
  std::string ascii(text);
  for (char& c : ascii) {
    if (static_cast<unsigned char>(c) > 127) c = '?';
  }
  return ascii;
}

bool ReadAccessToml(std::string_view text, ClassTable* table,
                    TableProblem* problem) {
  toml::parse_result parsed = toml::parse(AsciiOnly(text));
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return Fail(problem, static_cast<std::size_t>(error.source().begin.line),
                "not TOML: " + std::string(error.description()));
  }
  const toml::node* levels = parsed.table().get("access_level");
  const toml::array* entries = levels ? levels->as_array() : nullptr;
  if (entries == nullptr) {
    return Fail(problem, 0, "it has no [[access_level]] tables");
  }
  std::vector<ReadClass> classes;
  for (const toml::node& node : *entries) {
    const toml::table* entry = node.as_table();
    if (entry == nullptr) {
      return Fail(problem, LineOf(node), "access_level is not a table");
    }
    ReadClass one;
    one.line = LineOf(*entry);
    one.level_line = one.old_priv_line = one.line;
    if (const auto name = entry->get_as<std::string>("name")) {
      one.name = name->get();
    }
    if (!TomlNumber(*entry, "level", &one.level, &one.level_line, problem) ||
        !TomlNumber(*entry, "oldpriv", &one.old_priv, &one.old_priv_line,
                    problem)) {
      return false;
    }
    classes.push_back(std::move(one));
  }
  return BuildTable(classes, table, problem);
}

// NG's TOML holds its tables in brackets; Maximus 3's control file has no
// line that starts with one.
bool LooksLikeToml(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    if (line.starts_with('[')) return true;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return false;
}

}  // namespace

const ClassTable& ClassTable::Defaults() {
  static const ClassTable defaults(kDefaultClasses, true);
  return defaults;
}

ClassTable::ClassTable(std::vector<AccessClass> classes, bool defaults)
    : classes_(std::move(classes)), defaults_(defaults) {
  std::sort(classes_.begin(), classes_.end(),
            [](const AccessClass& a, const AccessClass& b) {
              return a.level < b.level;
            });
}

std::int16_t ClassTable::ClassOf(std::int64_t level) const {
  // No Maximus writes a level outside 0 to 65535; such a value is damage,
  // and gets no access rather than the highest class.
  if (level > kHighestLevel) return kBarredClass;
  std::int16_t found = kBarredClass;
  for (const AccessClass& entry : classes_) {
    if (entry.level > level) break;
    found = entry.old_priv;
  }
  return found;
}

bool ClassTable::HasLevel(std::int64_t level) const {
  return std::any_of(classes_.begin(), classes_.end(),
                     [&](const AccessClass& c) { return c.level == level; });
}

LevelOrigin OriginOfLevel(std::int64_t level, const ClassTable& classes) {
  LevelOrigin origin;
  origin.level = level;
  origin.level_class = classes.ClassOf(level);
  origin.kept_class = origin.level_class;
  origin.rounded = classes.IsDefault() && !classes.HasLevel(level);
  return origin;
}

bool ReadClassTable(std::string_view text, ClassTable* table,
                    TableProblem* problem) {
  // Some Windows editors begin a UTF-8 file with a byte-order mark.
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  if (text.find('\0') != std::string_view::npos) {
    return Fail(problem, 0,
                "not a text file, so not an ACCESS.CTL or "
                "access_levels.toml");
  }
  if (LooksLikeToml(text)) return ReadAccessToml(text, table, problem);
  ClassTable read({});
  if (ReadAccessCtl(text, &read, problem)) {
    *table = std::move(read);
    return true;
  }
  if (problem->line == 0) {
    problem->reason =
        "no Access block and no [[access_level]] table: not an ACCESS.CTL "
        "or access_levels.toml";
  }
  return false;
}

}  // namespace userkit::access
