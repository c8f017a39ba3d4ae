// The documents that go with the source, held to what the build does: the
// README names every package the build checks for.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

// The README's list of the Debian packages the build needs names each one
// tools/deps.sh checks for, so a sysop who installs them by hand misses none.
TEST(Docs, ReadmeNamesEveryPackageTheBuildChecksFor) {
  const auto read = [](const std::string& name) {
    std::ifstream file(std::string(USERKIT_SOURCE_DIR) + "/" + name);
    EXPECT_TRUE(file) << name;
    return std::string((std::istreambuf_iterator<char>(file)),
                       std::istreambuf_iterator<char>());
  };
  const std::string readme = read("README.md");
  const std::string deps = read("tools/deps.sh");
  std::smatch list;
  ASSERT_TRUE(
      std::regex_search(deps, list, std::regex("\npackages=\\(([^)]*)\\)")))
      << deps;
  const std::string names = list[1];
  const std::regex package("[a-z0-9][a-z0-9+.-]+");
  std::size_t checked = 0;
  for (auto at = std::sregex_iterator(names.begin(), names.end(), package);
       at != std::sregex_iterator(); ++at, ++checked) {
    const std::string name = (*at)[0];
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos)
        << "README.md does not name " << name;
  }
  EXPECT_GT(checked, 0u) << names;
}

}  // namespace
