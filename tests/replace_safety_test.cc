// The replacement of the TBBS user log as a sysop meets it on a real
// system: the run and --check agree on what stops it, a file that is a pipe
// never holds it up, the new log belongs to whoever the old one did, and
// --restore undoes an import byte for byte.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/directory_snapshot.h"
#include "tests/fixtures/userlog_builder.h"
#include "tests/harness/run.h"
#include "tests/harness/screen.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;
using userkit::testing::TakeSnapshot;
using userkit::testing::Unchanged;
using userkit::testing::files::SameDirectory;
using userkit::testing::files::Snapshot;
using userlog_fixture::OldUserLog;
using userlog_fixture::PatternedHeader;
using userlog_fixture::TransferFile;
using userlog_fixture::TransferRow;

const std::string kUserimp = USERIMP_PATH;

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void PutTbbsFiles(const TempDir& dir) {
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("USERLOG.PTR", std::string(128, '\x07'));
  dir.WriteFile("USERLOG.INX", "an old index");
  dir.WriteFile("input.txt", TransferFile({TransferRow::Typical("JOHN DOE")}));
}

// With an account, the run goes as that account's user and group.
RunResult Userimp(const TempDir& dir, std::vector<std::string> args,
                  const passwd* as_account = nullptr) {
  RunOptions options;
  options.timeout_ms = 10000;  // a run that waits on a pipe fails, not hangs
  if (as_account == nullptr) {
    options.args = std::move(args);
    return harness::Run(kUserimp, dir, options);
  }
  // The build tree may be closed to other accounts: the program goes as a
  // copy in a place anyone may read.
  const std::string copy = "/tmp/userimp-" + std::to_string(getpid());
  std::filesystem::copy_file(kUserimp, copy,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  options.args = {"--reuid=" + std::to_string(as_account->pw_uid),
                  "--regid=" + std::to_string(as_account->pw_gid),
                  "--clear-groups", copy};
  options.args.insert(options.args.end(), args.begin(), args.end());
  const RunResult result = harness::Run("/usr/bin/setpriv", dir, options);
  std::remove(copy.c_str());
  return result;
}

// An account that is not root, for tests run as root: the system's own
// unprivileged one, so no account is made and left behind. None when the
// tests do not run as root, or the system has no such account.
std::optional<passwd> TestAccount() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* account = getpwnam("nobody");
  if (account == nullptr || account->pw_uid == 0) return std::nullopt;
  return *account;
}

// ---------------------------------------------------------------- the check
// and the run agree

// A directory the runner cannot write stops the run before anything
// changes, and --check says so; root may write anywhere, so there the run
// goes as another account.
TEST(ReplaceSafety, UnwritableDirectoryStopsTheRunAndTheCheckSaysSo) {
  TempDir dir;
  PutTbbsFiles(dir);
  const std::optional<passwd> test_account = TestAccount();
  const passwd* account = test_account ? &*test_account : nullptr;
  if (geteuid() == 0) {
    if (!test_account) GTEST_SKIP() << "no account other than root to run as";
    // The account's own files, in a directory it may only read.
    for (const std::string& name : dir.List()) {
      ASSERT_EQ(chown(dir.Path(name).c_str(), test_account->pw_uid,
                      test_account->pw_gid),
                0);
    }
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const Snapshot before = TakeSnapshot(dir);

  const RunResult check = Userimp(dir, {"--check"}, account);
  const RunResult run = Userimp(dir, {}, account);
  chmod(dir.path().c_str(), 0755);

  EXPECT_EQ(check.exit_code, 1) << check.Summary();
  EXPECT_TRUE(Holds(check.stdout_bytes,
                    "WARNING: TBBS directory: no write permission"))
      << check.Summary();
  EXPECT_EQ(run.exit_code, 5) << run.Summary();
  ASSERT_GE(run.screen.size(), 2u) << run.Summary();
  EXPECT_EQ(run.screen[run.screen.size() - 2],
            "TBBS directory: no write permission, so no file can be replaced");
  EXPECT_TRUE(run.stdout_bytes.starts_with("Runtime error 005 at "))
      << run.Summary();
  EXPECT_TRUE(Unchanged(before, dir));
}

// Deleting a link deletes the link, so a link to nothing as ULOGBBS.BAK
// stops neither the run nor, in the check's eyes, the run.
TEST(ReplaceSafety, DanglingLinkAsBackupIsDeletedAndTheCheckAgrees) {
  TempDir dir;
  PutTbbsFiles(dir);
  ASSERT_EQ(symlink("/nonexistent/old-log", dir.Path("ULOGBBS.BAK").c_str()),
            0);
  const std::string old_log = dir.ReadFile("USERLOG.BBS");

  const RunResult check = Userimp(dir, {"--check"});
  EXPECT_EQ(check.exit_code, 1) << check.Summary();  // ULOGBBS.BAK deleted
  EXPECT_FALSE(Holds(check.stdout_bytes, "would stop")) << check.Summary();

  const RunResult run = Userimp(dir, {});
  EXPECT_EQ(run.exit_code, 0) << run.Summary();
  EXPECT_EQ(dir.ReadFile("ULOGBBS.BAK"), old_log);
}

// A pipe under any TBBS name is refused as USER.BBS is, before anything is
// opened or changed; opening one as the log would wait for ever.
TEST(ReplaceSafety, PipeAsAnyTbbsFileIsRefusedByTheRunAndTheCheck) {
  for (const char* name : {"USERLOG.BBS", "USERLOG.PTR", "USERLOG.INX",
                           "ULOGBBS.BAK", "ULOGPTR.BAK"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    PutTbbsFiles(dir);
    std::remove(dir.Path(name).c_str());
    ASSERT_EQ(mkfifo(dir.Path(name).c_str(), 0644), 0);
    const Snapshot before = TakeSnapshot(dir);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
      const RunResult result = Userimp(dir, args);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_code, 4) << result.Summary();
      ASSERT_FALSE(result.screen.empty());
      EXPECT_EQ(result.screen.back(), std::string("<< ERROR >> File: ") +
                                          name +
                                          " is a pipe or a device, not a "
                                          "plain file");
      EXPECT_TRUE(Unchanged(before, dir));
    }
  }
}

// ---------------------------------------------------------------- owned as
// before

// An ACL as the kernel keeps it: owner rw, one more account with the given
// permissions (rw unless told), owning group nothing, a mask of the same
// permissions, others nothing.
std::string AccessAcl(std::uint32_t other_account, unsigned permissions = 6) {
  std::string acl;
  const auto put16 = [&](unsigned v) {
    acl += static_cast<char>(v & 0xFF);
    acl += static_cast<char>(v >> 8);
  };
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto entry = [&](unsigned tag, unsigned perm, std::uint32_t id) {
    put16(tag);
    put16(perm);
    put32(id);
  };
  put32(2);  // version
  constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
  entry(0x01, 6, kNoId);          // user::rw-
  entry(0x02, permissions, other_account);  // user:N:
  entry(0x04, 0, kNoId);                    // group::---
  entry(0x10, permissions, kNoId);          // mask::
  entry(0x20, 0, kNoId);          // other::---
  return acl;
}

std::string AclOf(const std::string& path) {
  char buffer[512];
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access",
                                buffer, sizeof buffer);
  return size < 0 ? std::string() : std::string(buffer, std::size_t(size));
}

// sudo userimp must leave the log to the BBS account, with its permissions
// and its ACL; a pointer file that was not there takes the log's.
TEST(ReplaceSafety, RootRunKeepsOwnerGroupModeAndAcl) {
  const std::optional<passwd> account = TestAccount();
  if (!account) GTEST_SKIP() << "needs root and an account to own the log";
  constexpr gid_t kOtherGroup = 4321;
  for (bool had_pointer : {true, false}) {
    SCOPED_TRACE(had_pointer ? "with USERLOG.PTR" : "without USERLOG.PTR");
    TempDir dir;
    PutTbbsFiles(dir);
    if (!had_pointer) std::remove(dir.Path("USERLOG.PTR").c_str());
    const std::string log = dir.Path("USERLOG.BBS");
    const std::string acl = AccessAcl(account->pw_uid + 1000);
    ASSERT_EQ(chown(log.c_str(), account->pw_uid, account->pw_gid), 0);
    if (setxattr(log.c_str(), "system.posix_acl_access", acl.data(),
                 acl.size(), 0) != 0) {
      GTEST_SKIP() << "the file system keeps no ACLs: " << errno;
    }
    const std::string pointer = dir.Path("USERLOG.PTR");
    if (had_pointer) {
      ASSERT_EQ(chown(pointer.c_str(), account->pw_uid, kOtherGroup), 0);
      ASSERT_EQ(chmod(pointer.c_str(), 0640), 0);
    }
    struct stat old_log;
    struct stat old_pointer;
    ASSERT_EQ(stat(log.c_str(), &old_log), 0);
    ASSERT_EQ(stat(had_pointer ? pointer.c_str() : log.c_str(), &old_pointer),
              0);

    const RunResult run = Userimp(dir, {});
    ASSERT_EQ(run.exit_code, 0) << run.Summary();

    struct stat new_log;
    struct stat new_pointer;
    ASSERT_EQ(stat(log.c_str(), &new_log), 0);
    ASSERT_EQ(stat(pointer.c_str(), &new_pointer), 0);
    EXPECT_EQ(new_log.st_uid, old_log.st_uid);
    EXPECT_EQ(new_log.st_gid, old_log.st_gid);
    EXPECT_EQ(new_log.st_mode & 07777, old_log.st_mode & 07777);
    EXPECT_EQ(AclOf(log), acl);
    EXPECT_EQ(new_pointer.st_uid, old_pointer.st_uid);
    EXPECT_EQ(new_pointer.st_gid, old_pointer.st_gid);
    EXPECT_EQ(new_pointer.st_mode & 07777, old_pointer.st_mode & 07777);
    EXPECT_EQ(AclOf(pointer), had_pointer ? "" : acl);
  }
}

// A new file takes its directory's default ACL; the new log and pointer
// file must not let in an account the old ones kept out. Where the old file
// has no ACL, the inherited one goes (its mask would otherwise take the old
// file's group bits); where it has one, that one is copied instead.
TEST(ReplaceSafety, DirectoryDefaultAclNeverWidensTheNewLog) {
  constexpr std::uint32_t kReaderByDefault = 4242;
  constexpr std::uint32_t kOldFilesReader = 4343;
  for (const bool old_has_acl : {false, true}) {
    SCOPED_TRACE(old_has_acl ? "old files with an ACL" : "old files without");
    TempDir dir;
    if (setxattr(dir.path().c_str(), "system.posix_acl_default",
                 AccessAcl(kReaderByDefault, 4).data(),
                 AccessAcl(kReaderByDefault, 4).size(), 0) != 0) {
      GTEST_SKIP() << "the file system keeps no ACLs: " << errno;
    }
    PutTbbsFiles(dir);
    const std::string acl = old_has_acl ? AccessAcl(kOldFilesReader) : "";
    for (const char* name : {"USERLOG.BBS", "USERLOG.PTR"}) {
      const std::string path = dir.Path(name);
      ASSERT_EQ(removexattr(path.c_str(), "system.posix_acl_access"), 0);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      if (old_has_acl) {
        ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access",
                           acl.data(), acl.size(), 0),
                  0);
      }
    }
    struct stat old_files;
    ASSERT_EQ(stat(dir.Path("USERLOG.BBS").c_str(), &old_files), 0);

    const RunResult run = Userimp(dir, {});
    ASSERT_EQ(run.exit_code, 0) << run.Summary();

    for (const char* name : {"USERLOG.BBS", "USERLOG.PTR"}) {
      SCOPED_TRACE(name);
      struct stat info;
      ASSERT_EQ(stat(dir.Path(name).c_str(), &info), 0);
      EXPECT_EQ(AclOf(dir.Path(name)), acl);
      EXPECT_EQ(info.st_mode & 07777, old_files.st_mode & 07777);
    }
  }
}

// ---------------------------------------------------------------- --restore

TEST(Restore, RefusesWithNothingChanged) {
  struct Case {
    const char* what;
    void (*change)(const TempDir&);
    std::string message;
  } cases[] = {
      {"no ULOGBBS.BAK", [](const TempDir&) {},
       "<< ERROR >> Nothing to restore: ULOGBBS.BAK not found"},
      {"directory as ULOGBBS.BAK",
       [](const TempDir& d) { d.MakeDirectory("ULOGBBS.BAK"); },
       "<< ERROR >> Nothing to restore: ULOGBBS.BAK is not a plain file"},
      {"ULOGBBS.BAK twice in two letter cases",
       [](const TempDir& d) {
         d.WriteFile("ULOGBBS.BAK", "one");
         d.WriteFile("ulogbbs.bak", "two");
       },
       "<< ERROR >> Names differ only in letter case: ULOGBBS.BAK, "
       "ulogbbs.bak (keep only one)"},
      {"read-only USERLOG.INX",
       [](const TempDir& d) {
         d.WriteFile("ULOGBBS.BAK", "old log");
         d.WriteFile("USERLOG.INX", "index", 0444);
       },
       "<< ERROR >> Cannot restore: USERLOG.INX is read-only"},
      {"ULOGBBS.BAK cut short",
       [](const TempDir& d) {
         d.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(), 1)
                                        .substr(0, 1000));
       },
       "<< ERROR >> Cannot restore: ULOGBBS.BAK is 1000 bytes, not a user "
       "log of whole 512-byte records with a header record"},
      {"empty ULOGBBS.BAK",
       [](const TempDir& d) { d.WriteFile("ULOGBBS.BAK", ""); },
       "<< ERROR >> Cannot restore: ULOGBBS.BAK is 0 bytes, not a user log "
       "of whole 512-byte records with a header record"},
      {"ULOGPTR.BAK not a pointer file",
       [](const TempDir& d) {
         d.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(), 1));
         d.WriteFile("ULOGPTR.BAK", std::string(129, '\x07'));
       },
       "<< ERROR >> Cannot restore: ULOGPTR.BAK is 129 bytes, not the 128 of "
       "a pointer file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PutTbbsFiles(dir);
    c.change(dir);
    const Snapshot before = TakeSnapshot(dir);
    const RunResult result = Userimp(dir, {"--restore"});
    EXPECT_EQ(result.exit_code, 1) << result.Summary();
    ASSERT_FALSE(result.screen.empty());
    EXPECT_EQ(harness::Unwrapped(result.screen).back(), c.message);
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// An import where there was no pointer file, undone and redone: the
// pointer file it made is kept as ULOGPTR.BAK, and every byte comes back.
TEST(Restore, UndoesAnImportAndASecondRestoreRedoesIt) {
  TempDir dir;
  PutTbbsFiles(dir);
  std::remove(dir.Path("USERLOG.PTR").c_str());
  const Snapshot original = TakeSnapshot(dir);
  ASSERT_EQ(Userimp(dir, {}).exit_code, 0);
  const Snapshot imported = TakeSnapshot(dir);

  const RunResult first = Userimp(dir, {"--restore"});
  EXPECT_EQ(first.exit_code, 0) << first.Summary();
  EXPECT_EQ(first.stdout_bytes,
            "userimp --restore: the two logs traded places.\n"
            "  USERLOG.BBS and ULOGBBS.BAK traded names\n"
            "  USERLOG.PTR renamed to ULOGPTR.BAK\n"
            "In place: USERLOG.BBS with 2 users; no USERLOG.PTR.\n"
            "Saved: ULOGBBS.BAK with 1 user; userimp --restore trades them "
            "back.\n");
  Snapshot restored = original;
  restored.erase("USERLOG.INX");  // deleted by the import; TBBS rebuilds it
  restored["ULOGBBS.BAK"] = imported.at("USERLOG.BBS");
  restored["ULOGPTR.BAK"] = imported.at("USERLOG.PTR");
  EXPECT_TRUE(SameDirectory(restored, TakeSnapshot(dir)));

  // The second run puts the imported log back: every line, the first one
  // included, is as true of it as of the first run.
  const RunResult second = Userimp(dir, {"--restore"});
  EXPECT_EQ(second.exit_code, 0) << second.Summary();
  EXPECT_EQ(second.stdout_bytes,
            "userimp --restore: the two logs traded places.\n"
            "  USERLOG.BBS and ULOGBBS.BAK traded names\n"
            "  ULOGPTR.BAK renamed to USERLOG.PTR\n"
            "In place: USERLOG.BBS with 1 user, and USERLOG.PTR.\n"
            "Saved: ULOGBBS.BAK with 2 users; userimp --restore trades them "
            "back.\n");
  EXPECT_TRUE(SameDirectory(imported, TakeSnapshot(dir)));

  const RunResult quiet = Userimp(dir, {"-q", "--restore"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.Summary();
  EXPECT_EQ(quiet.stdout_bytes, "");
  EXPECT_EQ(quiet.screen, std::vector<std::string>()) << quiet.Summary();
  EXPECT_TRUE(SameDirectory(restored, TakeSnapshot(dir)));
}

// An import stopped after it moved the log and before it made a new one
// leaves no USERLOG.BBS: --restore moves the saved log back and says there
// was none, not that two logs traded places.
TEST(Restore, MovesTheSavedLogBackWhereThereWasNone) {
  TempDir dir;
  dir.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("ULOGPTR.BAK", std::string(128, '\x07'));
  const RunResult result = Userimp(dir, {"--restore"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(result.stdout_bytes,
            "userimp --restore: the saved log is in place (there was no "
            "USERLOG.BBS).\n"
            "  ULOGBBS.BAK renamed to USERLOG.BBS\n"
            "  ULOGPTR.BAK renamed to USERLOG.PTR\n"
            "In place: USERLOG.BBS with 2 users, and USERLOG.PTR.\n");
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"USERLOG.BBS", "USERLOG.PTR"}));
}

}  // namespace

namespace {

std::string IdentityOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Where names cannot be swapped in one step, a restore goes in renames
// through a parked name; one stopped after its first rename is finished by
// the next, never reversed.
TEST(Restore, FinishesATradeStoppedBetweenItsRenames) {
  TempDir dir;
  dir.WriteFile("USERLOG.BBS", "imported log");
  dir.WriteFile("ULOGBBS.BAK", "original log");
  dir.WriteFile("USERLOG.PTR", "imported pointer");
  dir.WriteFile("ULOGPTR.BAK", "original pointer");
  dir.WriteFile("ULOGSWAP.TMP",
                "BBS=" + IdentityOf(dir.Path("USERLOG.BBS")) + "\nPTR=" +
                    IdentityOf(dir.Path("USERLOG.PTR")) + "\n");
  ASSERT_EQ(std::rename(dir.Path("USERLOG.BBS").c_str(),
                        dir.Path("ULOGBBS.TMP").c_str()),
            0);

  const RunResult result = Userimp(dir, {"--restore"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_TRUE(Holds(result.stdout_bytes, "stopped part way"));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"ULOGBBS.BAK", "ULOGPTR.BAK",
                                                  "USERLOG.BBS",
                                                  "USERLOG.PTR"}));
  EXPECT_EQ(dir.ReadFile("USERLOG.BBS"), "original log");
  EXPECT_EQ(dir.ReadFile("ULOGBBS.BAK"), "imported log");
  EXPECT_EQ(dir.ReadFile("USERLOG.PTR"), "original pointer");
  EXPECT_EQ(dir.ReadFile("ULOGPTR.BAK"), "imported pointer");
}

}  // namespace

namespace {

// An import moves the pointer file first; a cut before the log follows
// leaves the old log in place without its pointer file, which one
// --restore puts back. Quiet, it says nothing.
TEST(Restore, PutsBackThePointerFileOfAnImportCutBetweenItsRenames) {
  TempDir dir;
  dir.WriteFile("USERLOG.BBS", OldUserLog(PatternedHeader(), 2));
  dir.WriteFile("ULOGPTR.BAK", std::string(128, '\x07'));
  const std::string log = dir.ReadFile("USERLOG.BBS");

  const RunResult loud = Userimp(dir, {"--restore"});
  EXPECT_EQ(loud.exit_code, 0) << loud.Summary();
  EXPECT_TRUE(Holds(loud.stdout_bytes,
                    "  ULOGPTR.BAK renamed to USERLOG.PTR\n"
                    "In place: USERLOG.BBS with 2 users, and USERLOG.PTR.\n"))
      << loud.Summary();
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"USERLOG.BBS", "USERLOG.PTR"}));
  EXPECT_EQ(dir.ReadFile("USERLOG.BBS"), log);
  EXPECT_EQ(dir.ReadFile("USERLOG.PTR"), std::string(128, '\x07'));

  ASSERT_EQ(std::rename(dir.Path("USERLOG.PTR").c_str(),
                        dir.Path("ULOGPTR.BAK").c_str()),
            0);
  const RunResult quiet = Userimp(dir, {"-q", "--restore"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.Summary();
  EXPECT_EQ(quiet.stdout_bytes, "");
  EXPECT_EQ(quiet.screen, std::vector<std::string>()) << quiet.Summary();
  EXPECT_TRUE(dir.Exists("USERLOG.PTR"));
}

// What a stopped --restore or a cut import leaves is the next --restore's
// to finish: an import or a check meanwhile would work on names still to be
// put back.
TEST(Restore, WhatAStoppedRunLeftStopsTheImportAndTheCheck) {
  const std::string kRunRestore =
      " is left by a --restore that was stopped part way: run userimp "
      "--restore to finish it first";
  const struct {
    const char* left;
    std::string message;
  } cases[] = {
      {"ULOGSWAP.TMP", "ULOGSWAP.TMP" + kRunRestore},
      {"ULOGPTR.BAK",
       "ULOGPTR.BAK is the pointer file of an import that was cut before it "
       "moved USERLOG.BBS: run userimp --restore to put it back first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    TempDir dir;
    PutTbbsFiles(dir);
    if (std::string(c.left) == "ULOGPTR.BAK") {
      ASSERT_EQ(std::rename(dir.Path("USERLOG.PTR").c_str(),
                            dir.Path("ULOGPTR.BAK").c_str()),
                0);
    } else {
      dir.WriteFile(c.left, "left by a stopped restore");
    }
    const Snapshot before = TakeSnapshot(dir);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
      const RunResult result = Userimp(dir, args);
      EXPECT_EQ(result.exit_code, 1) << result.Summary();
      ASSERT_FALSE(result.screen.empty()) << result.Summary();
      EXPECT_EQ(harness::Unwrapped(result.screen).back(),
                "<< ERROR >> " + c.message);
      EXPECT_EQ(result.stdout_bytes, "");
      EXPECT_TRUE(Unchanged(before, dir));
    }
  }
}

// Where a --restore stopped decides what comes next: every state it can
// leave, on the path that swaps names in one step and on the one that goes
// in three renames, is finished by the next --restore (the import and the
// check meanwhile send the sysop there); a parked file it cannot have left
// gets one way out from all three, and nothing changes.
TEST(Restore, EveryStateAStoppedRestoreLeavesLeadsSomewhere) {
  const std::string original_log = OldUserLog(PatternedHeader(), 2);
  const std::string imported_log = OldUserLog(PatternedHeader(), 1);
  const std::string original_pointer(128, '\x07');
  const std::string imported_pointer(128, '\x01');
  // A restore's own steps, in its order; a swap in one step is the first
  // three of a pair at once.
  const std::vector<std::pair<std::string, std::string>> kSteps = {
      {"USERLOG.BBS", "ULOGBBS.TMP"}, {"ULOGBBS.BAK", "USERLOG.BBS"},
      {"ULOGBBS.TMP", "ULOGBBS.BAK"}, {"USERLOG.PTR", "ULOGPTR.TMP"},
      {"ULOGPTR.BAK", "USERLOG.PTR"}, {"ULOGPTR.TMP", "ULOGPTR.BAK"},
      {"USERLOG.INX", ""}};
  enum class Journal { kNone, kWhole, kCutShort };
  const std::string kStray =
      " was not left by a stopped --restore, so no run knows where it "
      "belongs: move it out of the TBBS directory by hand first";
  const struct {
    const char* what;
    Journal journal;
    std::size_t steps_done;
    const char* stray;  // a parked file put there by hand; nullptr: none
  } cases[] = {
      {"journal written, nothing traded yet", Journal::kWhole, 0, nullptr},
      {"log parked", Journal::kWhole, 1, nullptr},
      {"log parked, saved log in place", Journal::kWhole, 2, nullptr},
      {"logs traded", Journal::kWhole, 3, nullptr},
      {"logs traded, pointer file parked", Journal::kWhole, 4, nullptr},
      {"logs traded, saved pointer file in place", Journal::kWhole, 5,
       nullptr},
      {"both traded", Journal::kWhole, 6, nullptr},
      {"both traded, index deleted", Journal::kWhole, 7, nullptr},
      {"journal cut short", Journal::kCutShort, 0, nullptr},
      {"stray log parked, no journal", Journal::kNone, 0, "ULOGBBS.TMP"},
      {"stray pointer file parked, no journal", Journal::kNone, 0,
       "ULOGPTR.TMP"},
      {"stray log parked, journal cut short", Journal::kCutShort, 0,
       "ULOGBBS.TMP"},
      {"stray log parked beside both logs", Journal::kWhole, 0,
       "ULOGBBS.TMP"},
      {"stray pointer file parked beside both", Journal::kWhole, 3,
       "ULOGPTR.TMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.WriteFile("input.txt",
                  TransferFile({TransferRow::Typical("JOHN DOE")}));
    dir.WriteFile("USERLOG.BBS", imported_log);
    dir.WriteFile("ULOGBBS.BAK", original_log);
    dir.WriteFile("USERLOG.PTR", imported_pointer);
    dir.WriteFile("ULOGPTR.BAK", original_pointer);
    dir.WriteFile("USERLOG.INX", "an old index");
    const std::string journal =
        "BBS=" + IdentityOf(dir.Path("USERLOG.BBS")) + "\nPTR=" +
        IdentityOf(dir.Path("USERLOG.PTR")) + "\n";
    if (c.journal == Journal::kWhole) dir.WriteFile("ULOGSWAP.TMP", journal);
    if (c.journal == Journal::kCutShort) {
      dir.WriteFile("ULOGSWAP.TMP", journal.substr(0, journal.find('\n')));
    }
    for (std::size_t i = 0; i < c.steps_done; ++i) {
      const auto& [from, to] = kSteps[i];
      ASSERT_EQ(to.empty() ? std::remove(dir.Path(from).c_str())
                           : std::rename(dir.Path(from).c_str(),
                                         dir.Path(to).c_str()),
                0);
    }
    if (c.stray != nullptr) dir.WriteFile(c.stray, "put here by hand");
    const Snapshot before = TakeSnapshot(dir);

    const std::string refusal =
        c.stray != nullptr
            ? c.stray + kStray
            : "ULOGSWAP.TMP is left by a --restore that was stopped part "
              "way: run userimp --restore to finish it first";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
      const RunResult result = Userimp(dir, args);
      EXPECT_EQ(result.exit_code, 1) << result.Summary();
      ASSERT_FALSE(result.screen.empty()) << result.Summary();
      EXPECT_EQ(harness::Unwrapped(result.screen).back(),
                "<< ERROR >> " + refusal);
      EXPECT_TRUE(Unchanged(before, dir));
    }

    const RunResult restore = Userimp(dir, {"--restore"});
    if (c.stray != nullptr) {
      EXPECT_EQ(restore.exit_code, 1) << restore.Summary();
      EXPECT_EQ(harness::Unwrapped(restore.screen).back(),
                "<< ERROR >> Cannot restore: " + refusal);
      EXPECT_TRUE(Unchanged(before, dir));
      continue;
    }
    EXPECT_EQ(restore.exit_code, 0) << restore.Summary();
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"ULOGBBS.BAK", "ULOGPTR.BAK",
                                        "USERLOG.BBS", "USERLOG.PTR",
                                        "input.txt"}));
    EXPECT_EQ(dir.ReadFile("USERLOG.BBS"), original_log);
    EXPECT_EQ(dir.ReadFile("ULOGBBS.BAK"), imported_log);
    EXPECT_EQ(dir.ReadFile("USERLOG.PTR"), original_pointer);
    EXPECT_EQ(dir.ReadFile("ULOGPTR.BAK"), imported_pointer);
  }
}

// ---------------------------------------------------------------- locked
// files

// Sets or clears Linux's file attributes with the sysop's own tool; false
// when the tool, the file system or the account cannot.
bool Chattr(const std::string& change, const std::string& path) {
  const std::string command =
      "chattr " + change + " '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The attributes come off before the scratch directory goes: not even root
// may delete a locked file.
struct AttributeGuard {
  std::string path;
  ~AttributeGuard() { Chattr("-i -a", path); }
};

// An immutable or append-only file the run would delete or rename, or such
// a directory, stops the run before anything changes, with its name and
// why, on lines that fit the screen; --check says so and ends with 1;
// --restore refuses with 1.
TEST(ReplaceSafety, LockedFilesStopTheRunTheCheckAndTheRestoreUnchanged) {
  {
    TempDir probe;
    probe.WriteFile("probe", "");
    AttributeGuard guard{probe.Path("probe")};
    if (!Chattr("+i", guard.path)) {
      GTEST_SKIP() << "chattr +i fails in " << probe.path()
                   << ": the file system keeps no such attributes (tmpfs), "
                      "chattr is missing, or the tests do not run as root";
    }
  }
  const struct {
    const char* name;
    const char* flag;
    std::string run_line;
    std::string restore_reason;
  } cases[] = {
      {"USERLOG.PTR", "+i",
       "USERLOG.PTR: immutable (chattr +i), so it cannot be renamed",
       "USERLOG.PTR is immutable (chattr +i), so it cannot be renamed or "
       "deleted"},
      {"USERLOG.BBS", "+a",
       "USERLOG.BBS: append-only (chattr +a), so it cannot be renamed",
       "USERLOG.BBS is append-only (chattr +a), so it cannot be renamed or "
       "deleted"},
      {"USERLOG.BBS", "+i",
       "USERLOG.BBS: immutable (chattr +i), so it cannot be renamed",
       "USERLOG.BBS is immutable (chattr +i), so it cannot be renamed or "
       "deleted"},
      {"ULOGBBS.BAK", "+a",
       "ULOGBBS.BAK: append-only (chattr +a), so it cannot be deleted",
       "ULOGBBS.BAK is append-only (chattr +a), so it cannot be renamed or "
       "deleted"},
      {"ULOGPTR.BAK", "+i",
       "ULOGPTR.BAK: immutable (chattr +i), so it cannot be deleted",
       "ULOGPTR.BAK is immutable (chattr +i), so it cannot be renamed or "
       "deleted"},
      {"USERLOG.INX", "+a",
       "USERLOG.INX: append-only (chattr +a), so it cannot be deleted",
       "USERLOG.INX is append-only (chattr +a), so it cannot be renamed or "
       "deleted"},
      {"USERLOG.PTR", "+a",
       "USERLOG.PTR: append-only (chattr +a), so it cannot be renamed",
       "USERLOG.PTR is append-only (chattr +a), so it cannot be renamed or "
       "deleted"},
      {"ULOGBBS.BAK", "+i",
       "ULOGBBS.BAK: immutable (chattr +i), so it cannot be deleted",
       "ULOGBBS.BAK is immutable (chattr +i), so it cannot be renamed or "
       "deleted"},
      {"ULOGPTR.BAK", "+a",
       "ULOGPTR.BAK: append-only (chattr +a), so it cannot be deleted",
       "ULOGPTR.BAK is append-only (chattr +a), so it cannot be renamed or "
       "deleted"},
      {"USERLOG.INX", "+i",
       "USERLOG.INX: immutable (chattr +i), so it cannot be deleted",
       "USERLOG.INX is immutable (chattr +i), so it cannot be renamed or "
       "deleted"},
      {".", "+a",
       "TBBS directory: append-only (chattr +a), so no file in it can be "
       "deleted or renamed",
       "the TBBS directory is append-only (chattr +a), so no file in it can "
       "be renamed"},
      // Not even root may create a name in such a directory.
      {".", "+i",
       "TBBS directory: no write permission, so no file can be replaced",
       "no write permission in the TBBS directory"},
  };
  // Every line the kit prints fits an 80-column screen without touching
  // its last column.
  const auto all_fit = [](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (line.size() > 79) return ::testing::AssertionFailure() << line;
    }
    return ::testing::AssertionSuccess();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.flag);
    TempDir dir;
    PutTbbsFiles(dir);
    dir.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(), 1));
    dir.WriteFile("ULOGPTR.BAK", std::string(128, '\x01'));
    AttributeGuard guard{dir.Path(c.name)};
    ASSERT_TRUE(Chattr(c.flag, guard.path));
    const Snapshot before = TakeSnapshot(dir);

    const RunResult run = Userimp(dir, {});
    EXPECT_EQ(run.exit_code, 5) << run.Summary();
    const std::vector<std::string> run_lines = harness::Unwrapped(run.screen);
    ASSERT_GE(run_lines.size(), 2u) << run.Summary();
    EXPECT_EQ(run_lines[run_lines.size() - 2], c.run_line) << run.Summary();
    EXPECT_TRUE(all_fit(run.screen));
    EXPECT_TRUE(Unchanged(before, dir));

    const RunResult check = Userimp(dir, {"--check"});
    EXPECT_EQ(check.exit_code, 1) << check.Summary();
    EXPECT_TRUE(all_fit(harness::InterpretScreen(check.stdout_bytes)));
    // The report wraps its lines; read as written.
    const std::string report = std::regex_replace(
        check.stdout_bytes, std::regex("\n +"), " ");
    EXPECT_TRUE(Holds(report, "WARNING: " + c.run_line + ".\n"))
        << check.Summary();
    EXPECT_TRUE(Unchanged(before, dir));

    const RunResult restore = Userimp(dir, {"--restore"});
    EXPECT_EQ(restore.exit_code, 1) << restore.Summary();
    ASSERT_FALSE(restore.screen.empty()) << restore.Summary();
    EXPECT_EQ(harness::Unwrapped(restore.screen).back(),
              "<< ERROR >> Cannot restore: " + c.restore_reason);
    EXPECT_TRUE(all_fit(restore.screen));
    EXPECT_TRUE(Unchanged(before, dir));
  }
}

// ---------------------------------------------------------------- the
// second import

// At a terminal, a run that would delete ULOGBBS.BAK names it with its
// users and date and asks; only y or Y goes on. -y answers beforehand.
TEST(SecondImport, AsksAtATerminalBeforeTheSavedLogGoes) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* key;  // nullptr: no question expected
    int exit_code;
  } cases[] = {
      {"Enter", {}, "\r", 1},
      {"n", {}, "n", 1},
      {"a stray key", {}, "x", 1},
      {"y", {}, "y", 0},
      {"Y", {"-q"}, "Y", 0},
      {"-y", {"-y"}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PutTbbsFiles(dir);
    dir.WriteFile("ULOGBBS.BAK", OldUserLog(PatternedHeader(), 2));
    ASSERT_EQ(std::system(("touch -d '2024-03-05 10:20:30 UTC' '" +
                           dir.Path("ULOGBBS.BAK") + "'")
                              .c_str()),
              0);
    const Snapshot before = TakeSnapshot(dir);
    const std::string current_log = dir.ReadFile("USERLOG.BBS");

    RunOptions options;
    options.terminal = true;
    options.args = c.args;
    options.environment = {"TZ=UTC"};
    options.timeout_ms = 10000;
    if (c.key != nullptr) {
      options.steps = {{.wait_for = "(y/N) ", .keys = c.key}};
    }
    const RunResult result = harness::Run(kUserimp, dir, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    const std::string screen = harness::JoinLines(result.screen);
    EXPECT_EQ(Holds(screen, "ULOGBBS.BAK holds a saved log (2 users, last "
                            "written 2024-03-05 10:20)"),
              c.key != nullptr)
        << screen;
    if (c.exit_code == 0) {
      EXPECT_EQ(dir.ReadFile("ULOGBBS.BAK"), current_log);
    } else {
      EXPECT_TRUE(Holds(screen, "Nothing changed: ULOGBBS.BAK is kept."))
          << screen;
      EXPECT_TRUE(Unchanged(before, dir));
    }
  }
}

}  // namespace
