/*
 * Finds entries of the constant parameter table and derives their option spellings. The lookups by
 * name, option and symbol scan in table order, return the first match and give null when there is
 * none. The pointers refer to the table itself, so they stay valid and are not the caller's to
 * free.
 */
#include "frontend/parameter_table.h"

#include <algorithm>

namespace klarvex::frontend {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Each entry at its own index, so that ParameterOf(index) is kEntries[index].
constexpr bool InIndexOrder() {
  for (std::size_t i = 0; i < std::size(kEntries); ++i)
    if (kEntries[i].index != i) return false;
  return true;
}
// ParameterOf indexes the array directly, so a misplaced entry must stop the build.
static_assert(InIndexOrder(), "the table's entries are in index order");

// "Attack smoothing" as an option: "attack-smoothing"; empty for a name that
// makes no option word ("Dry/wet").
std::string OptionWord(std::string_view name) {
  std::string word;
  for (char c : name) {
    // The space becomes a hyphen before the check, so names of several words pass; one other sign
    // rejects the whole name.
    const char lower = c == ' ' ? '-' : Lower(c);
    if (!((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-')) return "";
    word += lower;
  }
  return word;
}

}  // namespace

bool SameWord(std::string_view a, std::string_view b) {
  // Equal lengths let the loop index both texts, and a mere prefix does not match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::span<const Parameter> Parameters() { return kEntries; }
std::span<const Parameter> MachineParameters() { return Parameters().first(kParameterCount); }
std::span<const Parameter> Controls() { return Parameters().subspan(kParameterCount); }

// The index is not checked and must be below kEntryCount.
const Parameter& ParameterOf(EntryIndex index) { return kEntries[index]; }

const Parameter* FindByName(std::string_view name) {
  for (const Parameter& parameter : kEntries) {
    if (SameWord(name, parameter.machineName) || SameWord(name, parameter.label)) return &parameter;
    for (const char* alias : parameter.aliases)
      if (SameWord(name, alias)) return &parameter;
  }
  return nullptr;
}

std::vector<std::string> OptionSpellings(const Parameter& parameter) {
  std::vector<std::string> spellings;
  if (!parameter.option) return spellings;
  // Skips rejected names and repeats while keeping the order. For Decay, the machine's name
  // repeats the option, the label adds "release" and the alias repeats that, leaving "decay",
  // "release".
  auto add = [&](std::string spelling) {
    if (!spelling.empty() && std::find(spellings.begin(), spellings.end(), spelling) == spellings.end())
      spellings.push_back(spelling);
  };
  add(parameter.option);
  for (const char* alias : parameter.optionAliases) add(alias);
  add(OptionWord(parameter.machineName));
  add(OptionWord(parameter.label));
  for (const char* alias : parameter.aliases) add(OptionWord(alias));
  return spellings;
}

const Parameter* FindByOption(std::string_view option) {
  for (const Parameter& parameter : kEntries)
    for (const std::string& spelling : OptionSpellings(parameter))
      if (option == spelling) return &parameter;
  return nullptr;
}

const Parameter* FindBySymbol(std::string_view symbol) {
  for (const Parameter& parameter : kEntries)
    if (parameter.symbol && symbol == parameter.symbol) return &parameter;
  return nullptr;
}

}  // namespace klarvex::frontend
