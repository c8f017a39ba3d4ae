// makelog OLD_USERS SEED DIR: a sample TBBS directory for the importer to
// replace: USERLOG.BBS (header record and old users), USERLOG.PTR and
// USERLOG.INX.
#include <cstdio>
#include <optional>
#include <string>

#include "tools/cli.h"
#include "tools/usergen.h"

int main(int argc, char** argv) {
  const std::optional<std::uint64_t> old_users =
      argc == 4 ? usergen::ParseUnsigned(argv[1]) : std::nullopt;
  const std::optional<std::uint64_t> seed =
      argc == 4 ? usergen::ParseUnsigned(argv[2]) : std::nullopt;
  if (!old_users || !seed) {
    std::fputs(
        "usage: makelog OLD_USERS SEED DIR\n"
        "  Writes USERLOG.BBS (a header record and OLD_USERS old users),\n"
        "  USERLOG.PTR and USERLOG.INX into DIR, creating DIR if needed.\n"
        "  Other files in DIR, backups included, are left as they are.\n",
        stderr);
    return 2;
  }
  const std::string error =
      usergen::LayOutTbbsDirectory(argv[3], *old_users, *seed);
  if (!error.empty()) {
    std::fprintf(stderr, "makelog: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
