// The access class table reader on any bytes: it never fails but with a
// reason, and a table it takes holds only what a table may.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/access_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using userkit::access::ClassTable;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ClassTable table({});
  userkit::access::TableProblem problem;
  if (!userkit::access::ReadClassTable(text, &table, &problem)) {
    if (problem.reason.empty()) std::abort();
    return 0;
  }
  if (!problem.reason.empty() || table.classes().empty() ||
      table.IsDefault()) {
    std::abort();
  }
  std::int64_t last = -1;
  for (const userkit::access::AccessClass& entry : table.classes()) {
    if (entry.level <= last || entry.level > 65535) std::abort();
    if (entry.old_priv < -2 || entry.old_priv > 11) std::abort();
    if (table.ClassOf(entry.level) != entry.old_priv) std::abort();
    if (!table.HasLevel(entry.level)) std::abort();
    last = entry.level;
  }
  return 0;
}
