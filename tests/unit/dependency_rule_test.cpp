// The dependencies run one way: the machine (boundary/, core/, filters/,
// display/) never includes our side of the host contract, and the front ends
// reach the machine only through that contract. Read off the sources'
// #include lines.
#include <filesystem>
#include <fstream>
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

// The header of a line #include "header", or nothing.
std::string IncludedHeader(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return {};
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return {};
  const std::size_t open = line.find('"', at + 7);
  const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  if (close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

// Every project include ("...") of every source file under folder.
std::vector<std::pair<std::string, std::string>> IncludesUnder(const fs::path& root, const char* folder) {
  std::vector<std::pair<std::string, std::string>> found;
  if (!fs::exists(root / folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string header = IncludedHeader(line);
      if (!header.empty()) found.emplace_back(fs::relative(entry.path(), root).string(), header);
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
