#include "formats/access_file.h"

namespace userkit {

platform::IoResult LoadClassTable(std::string_view name,
                                  access::ClassTable* table,
                                  access::TableProblem* problem) {
  platform::File file;
  platform::IoResult result =
      platform::OpenFile(name, platform::OpenMode::kRead, &file);
  if (result != platform::io::kOk) return result;
  // One byte past the limit tells a file that is too large.
  std::string text(access::kLargestTableFile + 1, '\0');
  std::size_t size = 0;
  while (result == platform::io::kOk && size < text.size()) {
    std::size_t got = 0;
    result = platform::ReadFile(file, text.data() + size, text.size() - size,
                                &got);
    if (got == 0) break;
    size += got;
  }
  platform::CloseFile(file);
  if (result != platform::io::kOk) return result;
  if (size > access::kLargestTableFile) {
    *problem = {0, "larger than 1 MiB, so not an access class table"};
    return platform::io::kOk;
  }
  text.resize(size);
  access::ReadClassTable(text, table, problem);
  return platform::io::kOk;
}

std::string DescribeTableProblem(std::string_view name,
                                 const access::TableProblem& problem) {
  std::string text(name);
  if (problem.line != 0) text += ", line " + std::to_string(problem.line);
  return text + ": " + problem.reason;
}

}  // namespace userkit
