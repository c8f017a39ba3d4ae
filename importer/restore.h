// userimp --restore: the last import undone by trading names, so nothing is
// lost and a second --restore brings the imported log back.
#ifndef USERKIT_IMPORTER_RESTORE_H_
#define USERKIT_IMPORTER_RESTORE_H_

#include <string>
#include <vector>

namespace userkit {

// Refuses (exit 1), changing nothing, while a --restore stopped part way
// has left its journal (and perhaps a parked file), or an import was cut
// between its renames: an import or a check would work on names the next
// --restore still has to put back, and delete the old pointer file with the
// backups.
// A parked file no stopped --restore explains is refused with the words
// --restore gives for it, so every run names the same way out.
void CheckNothingStoppedPartWay();

// In the TBBS directory: USERLOG.BBS trades names with ULOGBBS.BAK and
// USERLOG.PTR with ULOGPTR.BAK (a name that is missing on one side is a
// move), USERLOG.INX is deleted, and a few lines on standard output say so
// and what is in place (none when quiet). Refuses with exit code 1, changing
// nothing, when there is nothing sound to restore; a restore stopped part
// way is finished by the next one, and so is an import stopped between its
// two renames. Never returns.
[[noreturn]] void RunRestore(const std::vector<std::string>& files,
                             bool quiet);

}  // namespace userkit

#endif  // USERKIT_IMPORTER_RESTORE_H_
