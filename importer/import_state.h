// Everything one run of userimp holds, owned by the driver for the length of
// the run and lent to each stage of it, and the two checked operations more
// than one stage makes on the run's files.
#ifndef USERKIT_IMPORTER_IMPORT_STATE_H_
#define USERKIT_IMPORTER_IMPORT_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/convert_line.h"
#include "formats/userlog_record.h"
#include "shared/fatal.h"
#include "shared/files.h"
#include "shared/text.h"

namespace userkit {

struct ImportState {
  std::string input_name;  // whole, as typed
  std::int32_t record_counter = 0;
  // The text stream: the transfer file, then USERLOG.PTR, then the transfer
  // file again; never two at once.
  TextReader transfer_file;
  TextWriter pointer_file;
  // The record file: the old USERLOG.BBS, then the new one.
  RecordReader old_user_log;
  RecordWriter user_log;
  // USERLOG.PTR was there and went to its backup name.
  bool had_pointer_file = false;
  UserLogRecord header = {};
  // The user being converted: the template every user record starts from,
  // each user packed over the one before. Packing writes every byte a user
  // gives, so nothing of the user before is left.
  UserLogRecord record = {};
};

// A failed operation on one of the run's files ends the run through
// ReportIoError with the name.
inline void Check(IoResult result, std::string_view name) {
  if (result != platform::io::kOk) ReportIoError(result, name);
}

// The deletions, renames and new names in the TBBS directory made durable;
// unchecked, as the deletions and renames are, so a failure is the generic
// stop.
inline void SyncTbbsDirectory() {
  const IoResult result = platform::SyncDirectoryOf(kUserLogName);
  if (result != platform::io::kOk) RunTimeError(result);
}

}  // namespace userkit

#endif  // USERKIT_IMPORTER_IMPORT_STATE_H_
