#include "importer/import_checks.h"

#include <string>

#include "formats/userlog_record.h"
#include "importer/exit_codes.h"
#include "shared/fatal.h"
#include "shared/files.h"
#include "shared/messages.h"

namespace userkit {

namespace {

constexpr std::uint8_t kSelectorInputNotFound = 2;

constexpr const char* kTbbsNames[] = {kUserLogName, kPointerName, kIndexName,
                                      kUserLogBackupName, kPointerBackupName};

// The TBBS file the name reaches, as typed in any letter case or as a link;
// nullptr when it reaches none.
const char* TbbsFileNamed(std::string_view name) {
  const Text upper = UpperCase(Text(name));
  for (const char* tbbs_name : kTbbsNames) {
    if ((name.size() == upper.size() && upper.view() == tbbs_name) ||
        platform::SameFile(name, tbbs_name)) {
      return tbbs_name;
    }
  }
  return nullptr;
}

}  // namespace

void CheckTransferFile(std::string_view name, bool named_by_user) {
  if (named_by_user) {
    // Read as the transfer file, the import would delete or rename it on
    // the way.
    if (const char* tbbs_name = TbbsFileNamed(name)) {
      FatalError(kSelectorInputIsTbbsFile, kExitCommandLine, tbbs_name);
    }
  } else {
    const std::string twins = CaseTwinsOf(name);
    if (!twins.empty()) FatalError(kSelectorCaseTwins, kExitFileError, twins);
  }
  if (!FileExists(name)) {
    FatalError(kSelectorInputNotFound, kExitNotFound, Text(name));
  }
  // The transfer file is read twice (its version line, then the users): a
  // pipe would give its users to the first reading and none to the second.
  if (platform::IsPipeOrDevice(name)) {
    FatalError(kSelectorNotPlainFile, kExitFileError, Text(name));
  }
}

void CheckUserLogNames() {
  CheckNamesReachPlainFiles(kTbbsNames, kExitFileError);
}

void CheckNamesReachPlainFiles(std::span<const char* const> names,
                               std::uint8_t exit_code) {
  for (const char* name : names) {
    const std::string twins = CaseTwinsOf(name);
    if (!twins.empty()) FatalError(kSelectorCaseTwins, exit_code, twins);
  }
  for (const char* name : names) {
    if (platform::IsPipeOrDevice(name)) {
      FatalError(kSelectorNotPlainFile, exit_code, name);
    }
  }
}

}  // namespace userkit
