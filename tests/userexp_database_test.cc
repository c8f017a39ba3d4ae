// The real userexp reading a Maximus NG user database (--db): the rows go
// through the conversion of USER.BBS records, the database is only read, and
// a file that is not a user database is refused before anything is created.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/maximus_record.h"
#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/maximus_builder.h"
#include "tests/fixtures/ng_database_builder.h"
#include "tests/fixtures/transfer_text.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"

namespace userkit {
namespace {

using harness::Run;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using testing::Columns;
using testing::Lines;
using testing::Blob;
using testing::MaximusRecordBuilder;
using testing::MaximusVersion;
using testing::NgDatabase;
using testing::NgRow;
using testing::NgValue;
using testing::TakeSnapshot;
using testing::Unchanged;

const std::string kProgram = USEREXP_PATH;

RunResult Export(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return Run(kProgram, dir, options);
}

bool ScreenHas(const RunResult& result, const std::string& line) {
  return std::find(result.screen.begin(), result.screen.end(), line) !=
         result.screen.end();
}

// The sysop's own classes, once as Maximus 3's ACCESS.CTL and once as NG's
// access_levels.toml: a helper class at 45 and the sysop at 1000.
constexpr std::string_view kAccessCtl =
    "% My classes\n"
    "Access Twit\n  Level 0\n  Oldpriv -2\nEnd Access\n"
    "ACCESS Normal\n  level 30\n  Desc plain users\n  OldPriv 2\nend access\n"
    "Access Helper\n  Level 45\n  Oldpriv 7\nEnd Access\n"
    "Access Sysop\n  Level 1000\n  Oldpriv 10\nEnd Access\n";
constexpr std::string_view kAccessToml =
    "[[access_level]]\nname = \"Twit\"\nlevel = 0\noldpriv = -2\n\n"
    "[[access_level]]\nname = \"Normal\"\nlevel = 30\noldpriv = 2\n\n"
    "[[access_level]]\nname = \"Helper\"\nlevel = 45\noldpriv = 7\n\n"
    "[[access_level]]\nname = \"Sysop\"\nlevel = 1000\noldpriv = 10\n";

// The same users as a Maximus 3 file (the level at byte 404, the class
// Maximus 3 keeps for it at byte 140) and as an NG database (the level
// alone) give the same transfer file and the same screen, with the default
// classes and with the sysop's own. The levels are each default level and
// some between them.
TEST(UserexpDatabase, SameUsersAsMaximus3FileGiveTheSameTransferFile) {
  struct Level {
    std::int64_t level;
    std::int16_t old_class;  // by the default classes
    int scaled;              // column 4, by the default classes
    int own_scaled;          // column 4, by the sysop's classes
  };
  const Level levels[] = {
      {0, -2, 0, 0},          {5, -2, 0, 0},        {10, 0, 0, 0},
      {19, 0, 0, 0},          {20, 1, 25, 0},       {30, 2, 50, 50},
      {35, 2, 50, 50},        {40, 3, 75, 50},      {45, 3, 75, 175},
      {50, 4, 100, 175},      {60, 5, 125, 175},    {70, 6, 150, 175},
      {80, 7, 175, 175},      {90, 8, 200, 175},    {99, 8, 200, 175},
      {100, 10, 250, 175},    {101, 10, 250, 175},  {1000, 10, 250, 250},
      {65534, 10, 250, 250},  {65535, 11, 255, 250}};
  // Levels that are none of the default ones.
  const int rounded = 8;
  TempDir file_dir, database_dir;
  std::vector<MaximusRecordBuilder> records;
  {
    NgDatabase database(database_dir.Path("user.db"));
    int n = 0;
    for (const Level& level : levels) {
      ++n;
      const std::string name = "USER " + std::to_string(level.level);
      const std::string city = n % 2 ? "SPRING, FIELD" : "";
      const std::string phone = "555-" + std::to_string(1000 + n);
      const std::string password = "PW" + std::to_string(n);
      const std::int64_t keys = 0x01020304LL * n;
      const std::int64_t protocol = n % 3 == 0 ? -1 : n % 3 == 1 ? 250 : 3;
      database.Insert({{"name", name},
                       {"city", city},
                       {"phone", phone},
                       {"pwd", Blob{password}},
                       {"priv", level.level},
                       {"times", 100 + n},
                       {"video", n % 2},
                       {"nulls", n % 4},
                       {"bits2", n % 2 ? 2 : 0},
                       {"width", 80},
                       {"len", 24 + n},
                       {"credit", 10 * n},
                       {"debit", n},
                       {"xkeys", keys},
                       {"def_proto", protocol},
                       {"up", 3 * n},
                       {"down", 5000000LL * n}});
      MaximusRecordBuilder record(MaximusVersion::k3);
      record.SetText(testing::mx::kName, name)
          .SetText(testing::mx::kCity, city)
          .SetText(testing::mx::kPhone, phone)
          .SetText(testing::mx::kPassword, password)
          .SetLevel(level.old_class)
          .SetLevel3(std::uint16_t(level.level))
          .SetWord(testing::mx::kWord11, std::uint16_t(100 + n))
          .SetByte(testing::mx::kAnsi, std::uint8_t(n % 2))
          .SetByte(testing::mx::kByte7, std::uint8_t(n % 4))
          .SetByte(testing::mx::kIbmBits, n % 2 ? 2 : 0)
          .SetByte(testing::mx::kByte10, 80)
          .SetByte(testing::mx::kByte17, std::uint8_t(24 + n))
          .SetWord(testing::mx::kWord19, std::uint16_t(10 * n))
          .SetWord(testing::mx::kWord20, std::uint16_t(n))
          .SetByte(testing::mx::kByte5, std::uint8_t(keys))
          .SetByte(testing::mx::kByte6, std::uint8_t(keys >> 8))
          .SetByte(testing::mx::kByte12, std::uint8_t(keys >> 16))
          .SetByte(testing::mx::kByte13, std::uint8_t(keys >> 24))
          .SetByte(testing::mx::kCode, std::uint8_t(protocol))
          .SetDword(testing::mx::kKilobytes15, std::uint32_t(3 * n))
          .SetDword(testing::mx::kKilobytes14, std::uint32_t(5000000 * n));
      records.push_back(record);
    }
  }
  file_dir.WriteFile("USER.BBS", testing::UserFile(records));
  file_dir.WriteFile("ACCESS.CTL", std::string(kAccessCtl));
  database_dir.WriteFile("access_levels.toml", std::string(kAccessToml));
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "the sysop's classes" : "the default classes");
    std::vector<std::string> file_args = {"out.txt"};
    std::vector<std::string> database_args = {"--db", "user.db", "out.txt"};
    if (own) {
      file_args.insert(file_args.begin(), {"--access", "ACCESS.CTL"});
      database_args.insert(database_args.begin(),
                           {"--access", "access_levels.toml"});
    }
    const RunResult from_file = Export(file_dir, file_args);
    const RunResult from_database = Export(database_dir, database_args);

    EXPECT_EQ(from_file.exit_code, 0) << from_file.Summary();
    EXPECT_EQ(from_database.exit_code, 0) << from_database.Summary();
    const std::string expected = file_dir.ReadFile("out.txt");
    const std::string got = database_dir.ReadFile("out.txt");
    EXPECT_TRUE(testing::files::SameBytes(expected, got));
    // The file's classes at byte 140 are the default ones, so by the
    // sysop's classes some are out of date, and the screen says so.
    std::vector<std::string> file_screen = harness::Unwrapped(from_file.screen);
    const auto out_of_date = std::find_if(
        file_screen.begin(), file_screen.end(), [](const std::string& line) {
          return line.find("out-of-date 2.x class") != std::string::npos;
        });
    EXPECT_EQ(out_of_date != file_screen.end(), own) << from_file.Summary();
    if (out_of_date != file_screen.end()) file_screen.erase(out_of_date);
    EXPECT_EQ(harness::Unwrapped(from_database.screen), file_screen)
        << from_database.Summary();
    // The levels are the ones the classes scale to.
    const std::vector<std::string> lines = Lines(got);
    ASSERT_EQ(lines.size(), std::size(levels) + 1);
    for (std::size_t i = 0; i < std::size(levels); ++i) {
      EXPECT_EQ(Columns(lines[i + 1])[3],
                std::to_string(own ? levels[i].own_scaled : levels[i].scaled))
          << "level " << levels[i].level;
    }
    // Levels rounded through the default classes are counted, and the
    // sysop is pointed to --access; with the sysop's own, nothing is said.
    const std::vector<std::string> said = harness::Unwrapped(from_file.screen);
    const std::string count_line =
        "<<" + std::to_string(rounded) +
        " users' levels are no default access level and were rounded down: "
        "give your own classes with --access FILE>>";
    EXPECT_EQ(std::count(said.begin(), said.end(), count_line), own ? 0 : 1)
        << from_file.Summary();
  }
}

// Deleted users are left out; barred users (Twit, level 0) get level 0; a
// digest, marked by pwd_encrypted or by bit 6 of bits, is replaced by a new
// password and counted; a plain password with that bit clear is kept.
TEST(UserexpDatabase, DeletedBarredAndDigestUsersAsInAFile) {
  TempDir dir;
  {
    NgDatabase database(dir.Path("user.db"));
    database
        .Insert({{"name", "DIGEST ONE"},
                 {"pwd", Blob{std::string("\x9f,\0\xcc\r\x1a\x01\x02"
                                          "ABCDEFGH", 16)}},
                 {"pwd_encrypted", 1},
                 {"priv", 30}})
        .Insert({{"name", "GONE"}, {"pwd", Blob{"X"}}, {"priv", 100},
                 {"delflag", 1}})
        .Insert({{"name", "DIGEST TWO"}, {"pwd", Blob{"0123456789abcdef"}},
                 {"bits", 0x40}, {"priv", 30}})
        .Insert({{"name", "TWIT"}, {"pwd", std::string("BAD")}, {"priv", 0},
                 {"width", 0}, {"len", 0}})
        .Insert({{"name", "PLAIN"}, {"pwd", Blob{"SECRET"}}, {"bits", 0xBF},
                 {"priv", 100}, {"width", 0}, {"len", 0}});
  }
  const RunResult result = Export(dir, {"--db", "user.db", "out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_TRUE(ScreenHas(result, "<<Finished conversion, 4 records output>>"))
      << result.Summary();
  EXPECT_TRUE(ScreenHas(result,
                        "<<2 new passwords (MD5 digest or only commas): "
                        "see the transfer file>>"))
      << result.Summary();
  EXPECT_TRUE(ScreenHas(
      result, "<<userview --new-passwords user.db out.txt lists them>>"))
      << result.Summary();
  const std::vector<std::string> lines = Lines(dir.ReadFile("out.txt"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3],
            "TWIT,,BAD,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,");
  EXPECT_EQ(lines[4],
            "PLAIN,,SECRET,250,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,"
            ",,,,,");
  for (const std::size_t at : {1u, 2u}) {
    const std::vector<std::string> columns = Columns(lines[at]);
    ASSERT_EQ(columns.size(), 29u) << lines[at];
    EXPECT_EQ(columns[0], at == 1 ? "DIGEST ONE" : "DIGEST TWO");
    EXPECT_EQ(columns[2].size(), 8u) << lines[at];
    EXPECT_TRUE(std::all_of(columns[2].begin(), columns[2].end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0;
    })) << lines[at];
    EXPECT_EQ(columns[3], "50");
  }
}

// NULL reads as 0 or empty; texts longer than their field are cut to it,
// and they are cleaned as any text is.
TEST(UserexpDatabase, NullsAndOverlongTexts) {
  TempDir dir;
  {
    NgDatabase database(dir.Path("user.db"));
    NgRow all_null;
    for (const auto& [column, type] : testing::NgColumns()) {
      all_null.push_back({column, nullptr});
    }
    database.Insert(all_null);
    database.Insert(
        {{"name", std::string(30, 'N') + "SMITH,JOHN"},  // 40
         {"city", "CITY\rWITH A CR AND MORE THAN THIRTY-SIX BYTES"},
         {"phone", "+1 555 123 4567 890"},
         {"pwd", std::string("ABCDEFGHIJKLMNOPQRST")},
         {"priv", 20}});
  }
  const RunResult result = Export(dir, {"--db", "user.db", "out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(dir.ReadFile("out.txt"),
            "1.0\r\n"
            ",,,0,0,0,0,NOANSI,NOIBM,0,0,0,0,0,0,0,0,,0,0,0,0,,,,,,,\r\n" +
                std::string(30, 'N') +
                "SMITH~,CITY WITH A CR AND MORE THAN THIRTY-,"
                "ABCDEFGHIJKLMNOP,25,0,0,0,NOANSI,NOIBM,80,0,0,0,0,0,0,24,,0,"
                "0,0,0,,,,,,+1 555 123 4567,\r\n");
}

// NG copies its texts as C strings, so a text shortened in place keeps the
// rest of the old one after a NUL; Maximus reads up to the NUL and so does
// the export. Each column holds a NUL in the middle, at the start, or none,
// in a row of its own, the other texts plain.
TEST(UserexpDatabase, TextsEndAtTheirFirstNul) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    const char* column;
    NgValue value;
    std::string line;  // without its CR LF
  };
  const std::string tail = ",50,0,0,0,NOANSI,NOIBM,80,0,0,0,0,0,0,24,,0,0,0,0,";
  const Case cases[] = {
      {"name, NUL in the middle", "name", "AL\0XANDER SMITH"s,
       "AL,TOWN,PW" + tail + ",,,,,555-0100,"},
      {"name, NUL at the start", "name", "\0LEFTOVER NAME"s,
       ",TOWN,PW" + tail + ",,,,,555-0100,"},
      {"name, no NUL", "name", "ALEXANDER SMITH"s,
       "ALEXANDER SMITH,TOWN,PW" + tail + ",,,,,555-0100,"},
      {"city, NUL in the middle", "city", "SPRING\0FIELD OF OLD"s,
       "CITY MIDDLE,SPRING,PW" + tail + ",,,,,555-0100,"},
      {"city, NUL at the start", "city", "\0OLD CITY"s,
       "CITY START,,PW" + tail + ",,,,,555-0100,"},
      {"city, no NUL", "city", "SPRINGFIELD"s,
       "CITY NONE,SPRINGFIELD,PW" + tail + ",,,,,555-0100,"},
      {"phone, NUL in the middle", "phone", "555\0-9999"s,
       "PHONE MIDDLE,TOWN,PW" + tail + ",,,,,555,"},
      {"phone, NUL at the start", "phone", "\0" "555-9999"s,
       "PHONE START,TOWN,PW" + tail + ",,,,,,"},
      {"phone, no NUL", "phone", "555-9999"s,
       "PHONE NONE,TOWN,PW" + tail + ",,,,,555-9999,"},
      {"pwd, NUL in the middle", "pwd", Blob{"ABC\0PASSWORD"s},
       "PWD MIDDLE,TOWN,ABC" + tail + ",,,,,555-0100,"},
      {"pwd, NUL at the start", "pwd", Blob{"\0SECRET"s},
       "PWD START,TOWN," + tail + ",,,,,555-0100,"},
      {"pwd, no NUL", "pwd", Blob{"ABCPASSWORD"s},
       "PWD NONE,TOWN,ABCPASSWORD" + tail + ",,,,,555-0100,"},
  };
  TempDir dir;
  {
    NgDatabase database(dir.Path("user.db"));
    for (const Case& c : cases) {
      // Each row is named as its line begins, unless its name is the case.
      NgRow row = {{"name", c.line.substr(0, c.line.find(','))},
                   {"city", "TOWN"s},
                   {"phone", "555-0100"s},
                   {"pwd", Blob{"PW"}},
                   {"priv", std::int64_t{30}}};
      for (auto& [column, value] : row) {
        if (column == c.column) value = c.value;
      }
      database.Insert(row);
    }
  }
  const RunResult result = Export(dir, {"--db", "user.db", "out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  const std::vector<std::string> lines = Lines(dir.ReadFile("out.txt"));
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  EXPECT_EQ(lines[0], "1.0");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[i + 1], cases[i].line) << cases[i].what;
  }
}

// A database that another program holds locked is waited for a few seconds
// and then reported; nothing is created. (The snapshot is taken before the
// lock: reading the file in this process would drop this process's locks.)
TEST(UserexpDatabase, LockedDatabaseIsReportedAfterAWait) {
  TempDir dir;
  NgDatabase database(dir.Path("user.db"));
  database.Insert({{"name", "ANNA"}});
  const auto before = TakeSnapshot(dir);
  database.Execute("BEGIN EXCLUSIVE");
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = Export(dir, {"--db", "user.db", "out.txt"});
  const auto waited = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(result.exit_code, 4) << result.Summary();
  ASSERT_FALSE(result.screen.empty());
  EXPECT_EQ(result.screen.back(),
            "<< ERROR >> File: user.db is locked by another program: try "
            "again later");
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_FALSE(dir.Exists("out.txt"));
  database.Execute("ROLLBACK");
  EXPECT_TRUE(Unchanged(before, dir));
}

// NG keeps its database in WAL mode, open in the running BBS. Committed
// users, those still in the -wal file included, are exported; a transaction
// still open is not seen; the database, -wal file and the directory stay as
// they were.
TEST(UserexpDatabase, WalDatabaseWithAWriterOpenIsReadAsCommitted) {
  TempDir dir;
  NgDatabase database(dir.Path("user.db"));
  database.Execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
  database.Insert({{"name", "ANNA"}, {"priv", 30}})
      .Insert({{"name", "BERT"}, {"priv", 40}});
  database.Execute("BEGIN IMMEDIATE; INSERT INTO users (name) VALUES ('C')");
  ASSERT_TRUE(dir.Exists("user.db-wal"));
  ASSERT_TRUE(dir.Exists("user.db-shm"));
  const std::string database_bytes = dir.ReadFile("user.db");
  const std::string wal_bytes = dir.ReadFile("user.db-wal");
  const auto before = TakeSnapshot(dir);
  const RunResult result = Export(dir, {"--db", "user.db", "out.txt"});

  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(dir.ReadFile("out.txt"),
            "1.0\r\n"
            "ANNA,,,50,0,0,0,NOANSI,NOIBM,80,0,0,0,0,0,0,24,,0,0,0,0,,,,,,,\r\n"
            "BERT,,,75,0,0,0,NOANSI,NOIBM,80,0,0,0,0,0,0,24,,0,0,0,0,,,,,,,"
            "\r\n");
  EXPECT_TRUE(dir.ReadFile("user.db") == database_bytes);
  EXPECT_TRUE(dir.ReadFile("user.db-wal") == wal_bytes);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"out.txt", "user.db",
                                                   "user.db-shm",
                                                   "user.db-wal"}));
  std::remove(dir.Path("out.txt").c_str());
  EXPECT_TRUE(Unchanged(before, dir));  // the -shm file too
  database.Execute("COMMIT");
}

// A WAL database that no program has open has no -wal or -shm file, and
// reading it leaves none behind, whatever the file's permissions.
TEST(UserexpDatabase, ClosedWalDatabaseIsReadWithoutLeavingFiles) {
  TempDir dir;
  {
    NgDatabase database(dir.Path("user.db"));
    database.Execute("PRAGMA journal_mode=WAL");
    database.Insert({{"name", "ANNA"}, {"priv", 30}});
  }
  for (const mode_t mode : {0644, 0444}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(chmod(dir.Path("user.db").c_str(), mode), 0);
    ASSERT_EQ(dir.List(), std::vector<std::string>{"user.db"});
    const auto before = TakeSnapshot(dir);
    const RunResult result = Export(dir, {"--db", "user.db"});

    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(result.stdout_bytes,
              "1.0\r\n"
              "ANNA,,,50,0,0,0,NOANSI,NOIBM,80,0,0,0,0,0,0,24,,0,0,0,0,,,,,,,"
              "\r\n");
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// Copies of the files of a database some program has open, as a crash or a
// backup taken while the BBS ran leaves them: no lock is held on them.
void CopyFiles(const TempDir& from, const TempDir& to,
               const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    to.WriteFile(name, from.ReadFile(name));
  }
}

// Whatever state the database's journal is in, the export writes, creates
// and empties nothing in its folder. Committed users still in a -wal file
// (a later change to a page included) are read, with or without a -shm
// file; a rollback journal that is hot, which only a writer can undo, is
// refused with what to do about it.
TEST(UserexpDatabase, EveryJournalStateIsReadWithoutTouchingItsFolder) {
  const std::string two_users =
      "1.0\r\n"
      "ANNA,,,50,0,0,0,NOANSI,NOIBM,80,0,0,0,0,0,0,24,,0,0,0,0,,,,,,,\r\n"
      "BERT,,,75,0,0,0,NOANSI,NOIBM,80,0,0,0,0,0,0,24,,0,0,0,0,,,,,,,\r\n";
  TempDir wal_dir;
  NgDatabase wal_database(wal_dir.Path("user.db"));
  wal_database.Execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
  wal_database.Insert({{"name", "ANNA"}, {"priv", 30}})
      .Insert({{"name", "BERT"}, {"priv", 30}})
      .Execute("UPDATE users SET priv = 40 WHERE name = 'BERT'");
  ASSERT_TRUE(wal_dir.Exists("user.db-shm"));
  TempDir rollback_dir;
  NgDatabase rollback_database(rollback_dir.Path("user.db"));
  // A change larger than a cache of one page goes into the database file
  // before its end: the journal then holds the pages to put back.
  rollback_database.Insert({{"name", "ANNA"}, {"priv", 30}})
      .Execute("PRAGMA cache_size=1; BEGIN;"
               "INSERT INTO users (name, msg)"
               " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1"
               " FROM n WHERE i < 300) SELECT 'USER ' || i, hex(zeroblob(250))"
               " FROM n");
  ASSERT_TRUE(rollback_dir.Exists("user.db-journal"));

  struct Case {
    const char* what;
    std::vector<std::string> files;  // copied from a database in use
    const TempDir* from;
    const char* database;  // a link to user.db unless it is user.db
    int exit_code;
    std::string output;  // or the last line of the screen
  };
  const Case cases[] = {
      {"-wal without -shm", {"user.db", "user.db-wal"}, &wal_dir, "user.db",
       0, two_users},
      {"-wal and -shm", {"user.db", "user.db-wal", "user.db-shm"}, &wal_dir,
       "user.db", 0, two_users},
      {"-wal and -shm beside the file a link leads to",
       {"user.db", "user.db-wal", "user.db-shm"}, &wal_dir, "link.db", 0,
       two_users},
      {"hot rollback journal", {"user.db", "user.db-journal"}, &rollback_dir,
       "user.db", 4,
       "<< ERROR >> File: user.db has a change that was cut off part way (a "
       "hot journal): open it once with the BBS or sqlite3 to recover it, "
       "then run userexp again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CopyFiles(*c.from, dir, c.files);
    if (std::string(c.database) != "user.db") {
      ASSERT_EQ(symlink("user.db", dir.Path(c.database).c_str()), 0);
    }
    const auto before = TakeSnapshot(dir);
    const RunResult result = Export(dir, {"--db", c.database});

    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    if (c.exit_code == 0) {
      EXPECT_EQ(result.stdout_bytes, c.output);
    } else {
      EXPECT_EQ(harness::Unwrapped(result.screen).back(), c.output)
          << result.Summary();
    }
    EXPECT_TRUE(Unchanged(before, dir));
  }
  rollback_database.Execute("ROLLBACK");
}

// The transfer file may not be any file SQLite keeps beside the database,
// nor a link to one, whether it is there yet or not, the database named
// itself or through a link: the -wal file holds committed users, and the
// running BBS maps the -shm file.
TEST(UserexpDatabase, OutputMayNotBeAFileBesideTheDatabase) {
  TempDir dir;
  NgDatabase database(dir.Path("user.db"));
  database.Execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
  database.Insert({{"name", "ANNA"}});
  dir.MakeDirectory("sub");
  ASSERT_EQ(symlink("user.db-wal", dir.Path("to-wal.txt").c_str()), 0);
  ASSERT_EQ(symlink("user.db-journal", dir.Path("to-journal.txt").c_str()), 0);
  ASSERT_EQ(symlink("user.db", dir.Path("link.db").c_str()), 0);
  const auto before = TakeSnapshot(dir);
  for (const char* output : {"user.db-wal", "user.db-shm", "user.db-journal",
                             "./sub/../user.db-wal", "to-wal.txt",
                             "to-journal.txt"}) {
    SCOPED_TRACE(output);
    for (const char* name : {"user.db", "link.db"}) {
      const RunResult result = Export(dir, {"--db", name, output});
      EXPECT_EQ(result.exit_code, 1) << result.Summary();
      ASSERT_FALSE(result.screen.empty());
      EXPECT_EQ(result.screen.back(),
                "<< ERROR >> Output filename may NOT be the user database");
      EXPECT_TRUE(Unchanged(before, dir));
    }
  }
}

// Every refusal comes before the transfer file is created: an existing one
// keeps its bytes, and a new one is not made.
TEST(UserexpDatabase, FilesThatAreNotUserDatabasesAreRefused) {
  struct Case {
    const char* what;
    void (*make)(const TempDir& dir);
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"a text file",
       [](const TempDir& dir) {
         dir.WriteFile("user.db", std::string(200, 'x'));
       },
       4, "<< ERROR >> File: user.db is not an SQLite database"},
      {"a short file",
       [](const TempDir& dir) { dir.WriteFile("user.db", "SQLite"); }, 4,
       "<< ERROR >> File: user.db is not an SQLite database"},
      {"a damaged database",
       [](const TempDir& dir) {
         { NgDatabase database(dir.Path("user.db")); }
         std::string bytes = dir.ReadFile("user.db");
         bytes.replace(100, 200, std::string(200, '\xff'));
         bytes.replace(16, 2, "\x00\x03", 2);  // page size 768: invalid
         dir.WriteFile("user.db", bytes);
       },
       4, "<< ERROR >> File: user.db is not an SQLite database"},
      {"an empty file",
       [](const TempDir& dir) { dir.WriteFile("user.db", ""); }, 4,
       "<< ERROR >> File: user.db has no users table: not a Maximus NG user "
       "database"},
      {"no users table",
       [](const TempDir& dir) {
         sqlite3* db = nullptr;
         sqlite3_open(dir.Path("user.db").c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE accounts (name TEXT)", nullptr,
                      nullptr, nullptr);
         sqlite3_close(db);
       },
       4,
       "<< ERROR >> File: user.db has no users table: not a Maximus NG user "
       "database"},
      {"a missing column",
       [](const TempDir& dir) {
         NgDatabase database(dir.Path("user.db"), "xkeys");
         database.Insert({{"name", "ANNA"}});
       },
       4,
       "<< ERROR >> The users table has no column xkeys: not a Maximus NG "
       "user database"},
      {"no such file", [](const TempDir&) {}, 4,
       "<< ERROR >> File: user.db not found"},
  };
  for (const Case& c : cases) {
    for (const bool existing_output : {false, true}) {
      SCOPED_TRACE(std::string(c.what) +
                   (existing_output ? ", existing output" : ""));
      TempDir dir;
      c.make(dir);
      if (existing_output) dir.WriteFile("out.txt", "1.0\r\nOLD,,,0\r\n");
      const auto before = TakeSnapshot(dir);
      const RunResult result = Export(dir, {"--db", "user.db", "out.txt"});

      EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
      ASSERT_FALSE(result.screen.empty());
      EXPECT_EQ(result.screen.back(), c.message) << result.Summary();
      EXPECT_TRUE(Unchanged(before, dir));
    }
  }
}

// The transfer file may not be the database, which creating it would empty;
// and the option needs its file.
TEST(UserexpDatabase, CommandLinesThatCannotWorkAreRefused) {
  TempDir dir;
  { NgDatabase database(dir.Path("user.db")); }
  dir.MakeDirectory("sub");
  const auto before = TakeSnapshot(dir);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--db", "user.db", "user.db"},
       "<< ERROR >> Output filename may NOT be the user database"},
      {{"--db", "sub/../user.db", "./user.db"},
       "<< ERROR >> Output filename may NOT be the user database"},
      {{"--db"},
       "userexp: option \"--db\" takes one file name, once; see \"userexp "
       "--help\""},
      {{"--db", "user.db", "--db", "user.db"},
       "userexp: option \"--db\" takes one file name, once; see \"userexp "
       "--help\""},
      {{"--db", "", "out.txt"},
       "userexp: option \"--db\" takes one file name, once; see \"userexp "
       "--help\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult result = Export(dir, c.args);
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    ASSERT_FALSE(result.screen.empty());
    EXPECT_EQ(result.screen.back(), c.message) << result.Summary();
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

}  // namespace
}  // namespace userkit
