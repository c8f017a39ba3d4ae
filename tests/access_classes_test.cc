// The access class tables of Maximus 3 (ACCESS.CTL) and NG
// (access_levels.toml): the levels they map to 2.x classes, and the files
// that are refused with their line and reason.
#include <gtest/gtest.h>

#include <string>

#include "formats/access_classes.h"

namespace userkit {
namespace {

using access::ClassTable;
using access::TableProblem;

// A level takes the class of the nearest listed level at or below it: 35 has no entry, so the one
// at 30 gives class 2, and 99 falls back to 90 and class 8.
TEST(AccessClasses, DefaultLevelsTakeTheClassOfTheHighestLevelNotAboveThem) {
  struct Case {
    std::int64_t level;
    std::int16_t old_class;
    // HasLevel wants an exact match where ClassOf does not: 35 has a class but is no entry itself.
    bool a_default_level;
  };
  // Rows stand on both sides of a step, such as 9 and 10, where the class goes from -2 to 0. Class
  // 8 at 90 is followed by class 10 at 100, with no 9 between. A number outside 0 to 65535 does
  // not take the nearest entry: 65535 gives 11, but 65536 gives -2.
  for (const Case& c :
       {Case{-1, -2, false}, {0, -2, true}, {9, -2, false}, {10, 0, true},
        {19, 0, false}, {20, 1, true}, {29, 1, false}, {30, 2, true},
        {35, 2, false}, {40, 3, true}, {50, 4, true}, {60, 5, true},
        {70, 6, true}, {80, 7, true}, {90, 8, true}, {99, 8, false},
        {100, 10, true}, {1000, 10, false}, {65534, 10, false},
        {65535, 11, true}, {65536, -2, false}, {1000000, -2, false}}) {
    const ClassTable& defaults = ClassTable::Defaults();
    EXPECT_EQ(defaults.ClassOf(c.level), c.old_class) << "level " << c.level;
    EXPECT_EQ(defaults.HasLevel(c.level), c.a_default_level)
        << "level " << c.level;
  }
  EXPECT_TRUE(ClassTable::Defaults().IsDefault());
}

// The read is checked with EXPECT_TRUE because an ASSERT cannot stand in a function that returns a
// value. After a failed read the table is still returned, and the caller's own checks run on it.
ClassTable Read(std::string_view text) {
  ClassTable table({});
  TableProblem problem;
  EXPECT_TRUE(access::ReadClassTable(text, &table, &problem))
      << "line " << problem.line << ": " << problem.reason;
  return table;
}

// The same sysop's classes, one as Maximus 3 writes them and one as NG does:
// a class at 45 and a sysop at 1000, in another order than by level.
constexpr std::string_view kAccessCtl =
    "% The sysop's own classes\n"
    "Access Sysop\n"
    "        Level           1000\n"
    "        Desc            Sysop % the boss\n"
    "        OLDPRIV         10\n"
    "End Access\n"
    "\n"
    "access Twit\r\n"
    "  level 0\r\n"
    "  Key T\r\n"
    "  oldpriv -2\r\n"
    "end access\r\n"
    "Access Normal\n"
    "  Level 30\n"
    "  Oldpriv 2\n"
    "End Access\n"
    "Access Helper\n"
    "  Oldpriv 7\n"
    "  Level 45\n"
    "End Access\n";

// Out of level order as well, with 30 after 45. The class at 30 has no name, which must not get it
// refused.
constexpr std::string_view kAccessToml =
    "# NG's access levels\n"
    "[[access_level]]\n"
    "name = \"Twit\"\n"
    "level = 0\n"
    "oldpriv = -2\n"
    "\n"
    "[[access_level]]\n"
    "name = \"H\xC3\xA9lper\"  # a name in UTF-8\n"
    "level = 45\n"
    "oldpriv = 7\n"
    "description = \"helps\"\n"
    "\n"
    "[[access_level]]\n"
    "level = 30\n"
    "oldpriv = 2\n"
    "\n"
    "[[access_level]]\n"
    "name = \"Sysop\"\n"
    "level = 1000\n"
    "oldpriv = 10\n";

TEST(AccessClasses, BothFormsOfTheSameClassesMapAlike) {
  // The loop below takes views, so these strings have to live in a named array until it ends. Each
  // is one of the texts above behind the three bytes of a UTF-8 byte order mark, which must change
  // nothing.
  const std::string with_marks[] = {"\xEF\xBB\xBF" + std::string(kAccessCtl),
                                    "\xEF\xBB\xBF" + std::string(kAccessToml)};
  for (const std::string_view text :
       {kAccessCtl, kAccessToml, std::string_view(with_marks[0]),
        std::string_view(with_marks[1])}) {
    const ClassTable table = Read(text);
    EXPECT_FALSE(table.IsDefault());
    // An ASSERT, since the levels below mean little if a class was lost or read twice.
    ASSERT_EQ(table.classes().size(), 4u);
    struct Case {
      std::int64_t level;
      std::int16_t old_class;
    };
    // Two rows would differ if the built-in levels were mixed in: 44 would find the default 40 and
    // give 3, and 65535 would give 11. Here they fall back to 30 and 1000, for 2 and 10.
    for (const Case& c : {Case{0, -2}, {29, -2}, {30, 2}, {44, 2}, {45, 7},
                          {999, 7}, {1000, 10}, {65535, 10}}) {
      EXPECT_EQ(table.ClassOf(c.level), c.old_class) << "level " << c.level;
    }
    // 45 is only in the sysop's file and 40 only among the defaults, so a file replaces the
    // default levels rather than adding to them.
    EXPECT_TRUE(table.HasLevel(45));
    EXPECT_FALSE(table.HasLevel(40));
  }
}

TEST(AccessClasses, FilesThatCannotBeUsedAreRefusedWithTheLineAndTheReason) {
  struct Case {
    const char* what;
    std::string text;
    // Counted from 1; 0 means that the fault lies with the text as a whole.
    std::size_t line;
    // Only a part of the reason, so the words around it may change without breaking the test.
    const char* reason_holds;
  };
  const Case cases[] = {
      {"no class table", "Hello\nworld\n", 0, "not an ACCESS.CTL"},
      {"empty", "", 0, "not an ACCESS.CTL"},
      {"binary", std::string("Access A\0\1", 10), 0, "not a text file"},
      {"no Oldpriv", "Access Normal\n Level 30\nEnd Access\n", 1,
       "class \"Normal\" has no Oldpriv"},
      {"no Level", "Access Normal\n Oldpriv 2\nEnd Access\n", 1,
       "class \"Normal\" has no level"},
      {"Oldpriv too high", "Access A\n Level 1\n Oldpriv 12\nEnd Access\n", 3,
       "Oldpriv 12 is outside -2 to 11"},
      {"Oldpriv too low", "Access A\n Level 1\n Oldpriv -3\nEnd Access\n", 3,
       "Oldpriv -3 is outside -2 to 11"},
      {"level too high", "Access A\n Level 65536\n Oldpriv 1\nEnd Access\n", 2,
       "level 65536 is outside 0 to 65535"},
      {"two at one level",
       "Access A\n Level 5\n Oldpriv 1\nEnd Access\n"
       "Access B\n Level 5\n Oldpriv 2\nEnd Access\n",
       6, "a second class at level 5 (the first is on line 2)"},
      {"not a number", "Access A\n Level five\n Oldpriv 1\nEnd Access\n", 2,
       "Level is not followed by a whole number"},
      {"no End Access", "Access A\n Level 5\n Oldpriv 1\n", 1,
       "has no End Access"},
      {"Access inside Access",
       "Access A\n Level 5\nAccess B\n Level 6\nEnd Access\n", 3,
       "End Access missing"},
      {"End without Access", "End Access\n", 1, "End Access without Access"},
      {"TOML no level", "[[access_level]]\noldpriv = 2\n", 1,
       "has no level"},
      {"TOML no oldpriv", "[[access_level]]\nname = \"N\"\nlevel = 2\n", 1,
       "class \"N\" has no Oldpriv"},
      {"TOML oldpriv out of range",
       "[[access_level]]\nlevel = 2\noldpriv = 40\n", 3,
       "Oldpriv 40 is outside -2 to 11"},
      {"TOML two at one level",
       "[[access_level]]\nlevel = 2\noldpriv = 1\n"
       "[[access_level]]\nlevel = 2\noldpriv = 3\n",
       5, "a second class at level 2 (the first is on line 2)"},
      {"TOML level a text", "[[access_level]]\nlevel = \"2\"\noldpriv = 1\n",
       2, "level is not a whole number"},
      {"TOML other tables", "[general]\nname = \"x\"\n", 0,
       "no [[access_level]] tables"},
      {"TOML broken", "[[access_level]\nlevel = 2\n", 1, "not TOML"},
      // Headers the TOML reader once asserted on rather than report.
      {"TOML header of three brackets", "[[[1]]]\n", 1, "not TOML"},
      {"TOML header with a control byte", "[\x1b" "access_level]]\n", 1,
       "not TOML"},
      {"TOML non-ASCII where a blank may be", "[\xEF\xBB\xBB", 1,
       "not TOML"},
      {"TOML non-ASCII as a key", "[[access_level]]\n\xC3\xA9 = 1\n", 2,
       "not TOML"},
  };
  for (const Case& c : cases) {
    // New for each case, so that a line or reason left by the case before cannot pass for this
    // one's.
    ClassTable table({});
    TableProblem problem;
    EXPECT_FALSE(access::ReadClassTable(c.text, &table, &problem)) << c.what;
    EXPECT_EQ(problem.line, c.line) << c.what << ": " << problem.reason;
    EXPECT_NE(problem.reason.find(c.reason_holds), std::string::npos)
        << c.what << ": " << problem.reason;
  }
}

}  // namespace
}  // namespace userkit
