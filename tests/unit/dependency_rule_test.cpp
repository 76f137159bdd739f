// The dependencies run one way: the machine (boundary/, core/, filters/,
// display/) never includes our side of the host contract, and the front ends
// reach the machine only through that contract. Read off the sources'
// #include lines.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace klarvex {
namespace {

namespace fs = std::filesystem;

struct Rule {
  const char* folder;
  std::vector<std::string> mustNotInclude;  // folders, or single headers
};

const Rule kRules[] = {
    {"boundary", {"host/", "frontend/", "render/", "lv2/", "bench/", "tests/"}},
    {"core", {"host/", "frontend/", "render/", "lv2/", "bench/", "tests/"}},
    {"filters", {"host/", "frontend/", "render/", "lv2/", "bench/", "tests/", "core/compressor_state.h"}},
    {"display", {"host/", "frontend/", "render/", "lv2/", "bench/", "tests/"}},
    {"render", {"core/", "filters/"}},
    {"lv2", {"core/", "filters/"}},
};

// Every project include ("...") of every source file under folder.
std::vector<std::pair<std::string, std::string>> IncludesUnder(const fs::path& root, const char* folder) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::pair<std::string, std::string>> found;
  if (!fs::exists(root / folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, include)) {
        found.emplace_back(fs::relative(entry.path(), root).string(), m[1].str());
      }
    }
  }
  return found;
}

TEST(DependencyRule, NoFolderIncludesWhatItMustNot) {
  const fs::path root = KLARVEX_SOURCE_DIR;
  int machineIncludes = 0;
  for (const Rule& rule : kRules) {
    const auto includes = IncludesUnder(root, rule.folder);
    if (std::string(rule.folder) == "core") machineIncludes = static_cast<int>(includes.size());
    for (const auto& [file, header] : includes) {
      for (const std::string& banned : rule.mustNotInclude) {
        const bool hit = banned.back() == '/' ? header.rfind(banned, 0) == 0 : header == banned;
        EXPECT_FALSE(hit) << file << " includes " << header;
      }
    }
  }
  EXPECT_GT(machineIncludes, 10);  // the sources were found and read
}

}  // namespace
}  // namespace klarvex
