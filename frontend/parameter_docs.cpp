/*
 * Builds the help, README and readme texts from the parameter table, keeping no state between
 * calls. Values pass through ShortValue, which formats a number and trims it. RangeText and
 * ValueText build phrases from that, and the help lines, Markdown table, parameter list and preset
 * tables put those phrases together. Wrapped breaks the lines of the plain-text outputs, while the
 * Markdown rows stay on one line each.
 */
#include "frontend/parameter_docs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/presets.h"
#include "frontend/parameter_units.h"

namespace klarvex::frontend {
namespace {

// What the format writes after the number: " dB", ":1", " %", "".
std::string Suffix(const Parameter& parameter) {
  // The first 'f' is taken as the end of the number's conversion, so a format must have no other
  // 'f' before it. "%.1f:1" leaves ":1"; a format without an 'f' leaves nothing.
  const char* conversion = std::strchr(parameter.format, 'f');
  std::string suffix;
  for (const char* c = conversion ? conversion + 1 : ""; *c; ++c) {
    suffix += *c;
    // printf writes "%%" as one sign, so the second is skipped: "%.0f %%" gives " %".
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  return suffix;
}

// Only A to Z change; other bytes, such as those of UTF-8 letters, stay as they are.
std::string Lowered(const char* text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// The separator last stands before the final word in place of the comma: three words with " or "
// read "a, b or c". One word gets no separator, and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words, const char* last) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
  return text;
}

std::string StepsText(const Parameter& parameter) {
  // Both end steps count, hence the + 1 below: steps 1 to 128 make 128.
  const StepRange steps = ValueSteps(parameter.index);
  if (parameter.scale == Scale::kLogarithmic)
    return " in " + std::to_string(steps.highest - steps.lowest + 1) + " logarithmic steps";
  if (parameter.integer && parameter.step == 1) return "";
  const std::string suffix = Suffix(parameter);
  std::string step = ShortValue(parameter.index, parameter.step);
  // The step is formatted like a value, so its suffix is cut off and put back only if it starts
  // with a space. A step of 0.5 dB stays "0.5 dB", but the ratio's "0.1:1" becomes "0.1".
  step.resize(step.size() - suffix.size());
  return " in steps of " + step + (suffix.starts_with(' ') ? suffix : "");
}

// Words wrapped into lines of at most width columns, the first starting at
// column, every line after the first indented by indent columns.
std::string Wrapped(const std::string& text, size_t column, size_t indent, size_t width) {
  std::string out;
  size_t lineStart = column;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The extra 1 is the space before the word. At width 72, a four-letter word at column 68 would
    // end at 73 and moves down. The test against lineStart lets a word too long for any line stand
    // alone and run over, instead of adding an empty line before it. Widths are counted in bytes.
    if (column + word.size() + (column > lineStart ? 1 : 0) > width && column > lineStart) {
      out += '\n';
      out.append(indent, ' ');
      column = lineStart = indent;
    }
    if (column > lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string HelpLine(const std::string& synopsis, const std::string& description) {
  constexpr size_t kColumn = 24;
  std::string line = "  " + synopsis;
  // At least two spaces must separate synopsis and description. A synopsis of 20 characters makes
  // a line of 22 and is padded to 24; one of 21 gets a line of its own.
  if (line.size() + 1 >= kColumn) return line + "\n" + std::string(kColumn, ' ') + Wrapped(description, kColumn, kColumn, 79) + "\n";
  line += std::string(kColumn - line.size(), ' ');
  return line + Wrapped(description, kColumn, kColumn, 79) + "\n";
}

namespace {

std::string Synopsis(const Parameter& parameter) {
  std::vector<std::string> values;
  // The placeholder for a number comes first, then the named settings, which gives "HZ|off".
  // Entries with names only have no metavar.
  if (parameter.metavar) values.emplace_back(parameter.metavar);
  for (const ScalePoint& point : parameter.scalePoints) values.push_back(Lowered(point.label));
  std::string synopsis;
  for (const std::string& spelling : OptionSpellings(parameter)) synopsis += (synopsis.empty() ? "--" : ", --") + spelling;
  synopsis += " ";
  for (size_t i = 0; i < values.size(); ++i) synopsis += (i ? "|" : "") + values[i];
  return synopsis;
}

std::string Description(const Parameter& parameter) {
  // The synopsis already lists the settings of an enumeration, so no range is added.
  if (parameter.enumeration) return parameter.summary;
  return std::string(parameter.summary) + ", " + RangeText(parameter.index);
}

// "dB, :1, ms, s, Hz, kHz, k": every unit word a number may carry, once.
std::string UnitWords() {
  // Words keep the order in which the table first uses them; "ms" belongs to several entries but
  // is listed once.
  std::vector<std::string> words;
  for (const Parameter& parameter : Parameters())
    for (const UnitWord& unit : parameter.unitWords)
      if (std::find(words.begin(), words.end(), unit.word) == words.end()) words.emplace_back(unit.word);
  return Joined(words, ", ");
}

}  // namespace

std::string LowerCase(std::string_view text) { return Lowered(std::string(text).c_str()); }

// Only digits after the decimal point may be dropped. "-64.0 dB" has its point at 3 and its
// decimals end at 5; keep falls to 4, then to 3, and erasing two characters leaves "-64 dB". A
// text without a point, such as "100 ms", returns early and so keeps its zeros.
std::string ShortValue(EntryIndex index, double user) {
  std::string text = FormatUser(index, user);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text;
  size_t digits = point + 1;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  size_t keep = digits;
  while (keep > point + 1 && text[keep - 1] == '0') --keep;
  // With no decimals left, the point goes too.
  if (keep == point + 1) keep = point;
  return text.erase(keep, digits - keep);
}

std::string RangeText(EntryIndex index) {
  const Parameter& parameter = ParameterOf(index);
  std::vector<std::string> points;
  for (const ScalePoint& point : parameter.scalePoints) {
    // Settings of an enumeration keep their capitals and show their number; an "off" beside a
    // range is lowered to read inside the sentence.
    std::string label = parameter.enumeration ? point.label : Lowered(point.label);
    if (parameter.enumeration) label += " (" + ShortValue(index, point.value) + ")";
    points.push_back(label);
  }
  if (parameter.enumeration) return Joined(points, " or ");
  const StepRange steps = ValueSteps(index);
  const std::string suffix = Suffix(parameter);
  std::string lowest = ShortValue(index, UserFromRaw(index, steps.lowest));
  // A unit set off by a space is written once, after the upper end: "-64 to 0 dB". A suffix such
  // as ":1" belongs to the number and stays on both: "1:1 to 25:1".
  if (suffix.starts_with(' ')) lowest.resize(lowest.size() - suffix.size());
  std::string range = lowest + " to " + ShortValue(index, UserFromRaw(index, steps.highest)) + StepsText(parameter);
  if (!points.empty()) range += ", or " + Joined(points, " or ");
  return range;
}

std::string DefaultText(EntryIndex index) { return ValueText(index, RawSteps(index).defaultValue); }

std::string ValueText(EntryIndex index, int raw) {
  const Parameter& parameter = ParameterOf(index);
  // Names apply only to enumerations and to steps below the numeric ones, so an ordinary number
  // that equals a scale point's value is still printed as a number. If no point matches exactly,
  // the number is printed as well.
  const bool named = parameter.enumeration || raw < ValueSteps(index).lowest;
  const double user = UserFromRaw(index, raw);
  if (named)
    for (const ScalePoint& point : parameter.scalePoints)
      if (point.value == user) return point.label;
  return ShortValue(index, user);
}

std::string OptionSynopsis(EntryIndex index) { return Synopsis(ParameterOf(index)); }
std::string OptionDescription(EntryIndex index) { return Description(ParameterOf(index)); }

std::string SetOptionDescription() {
  return "a raw value, by the machine's parameter name or its plain-English one (Threshold, Makeup, ...), in any "
         "case; a value outside the parameter's range is applied, with a warning (see --list)";
}

std::string UnitWordsNote() { return "a number may carry its unit: " + UnitWords(); }

std::string OptionHelp() {
  std::string help = HelpLine("--set NAME=RAW", SetOptionDescription());
  for (const Parameter& parameter : Parameters())
    if (parameter.option) help += HelpLine(Synopsis(parameter), Description(parameter));
  // The empty synopsis leaves the left column blank, so the note lines up with the descriptions.
  help += HelpLine("", UnitWordsNote());
  return help;
}

std::string SymbolText(const Parameter& parameter) {
  // Bypass is the one entry with a null symbol, and this fixed text describes it; a second such
  // entry would get the same words.
  if (!parameter.symbol) return "two toggles (see [The LV2 plug-in](#the-lv2-plug-in))";
  return std::string("`") + parameter.symbol + "`";
}

// "`--decay`, `--release`"; a dash where the renderer takes no such value.
std::string OptionsText(const Parameter& parameter) {
  std::vector<std::string> spellings;
  for (const std::string& spelling : OptionSpellings(parameter)) spellings.push_back("`--" + spelling + "`");
  return spellings.empty() ? "\u2014" : Joined(spellings, ", ");
}

// The machine's own name in quotes; a front-end control has none.
std::string MachineNameText(const Parameter& parameter) {
  if (!IsMachineParameter(parameter.index)) return "(around the machine)";
  return std::string("\"") + parameter.machineName + "\"";
}

std::string ParameterTableMarkdown() {
  std::string table =
      "| parameter | machine's name | renderer | LV2 symbol | values | default | what it does |\n"
      "|---|---|---|---|---|---|---|\n";
  // Cells are written unescaped, so the table's texts must contain no vertical bar or line break.
  for (const Parameter& parameter : Parameters()) {
    table += std::string("| ") + parameter.label + " | " + MachineNameText(parameter) + " | " + OptionsText(parameter) +
             " | " + SymbolText(parameter) + " | " + RangeText(parameter.index) + " | " +
             DefaultText(parameter.index) + " | " + parameter.comment + " |\n";
  }
  return table;
}

std::string ParameterListText() {
  constexpr size_t kIndent = 4, kWidth = 72;
  std::string text;
  for (const Parameter& parameter : MachineParameters()) {
    std::string head = parameter.machineName;
    // The label is added only if it differs by more than case: "Treshold (Threshold)", but plain
    // "Ratio".
    if (Lowered(parameter.label) != Lowered(parameter.machineName)) head += std::string(" (") + parameter.label + ")";
    head += ": " + RangeText(parameter.index) + "; default " + DefaultText(parameter.index) + ".";
    text += Wrapped(head, 0, kIndent, kWidth) + "\n" + std::string(kIndent, ' ') +
            Wrapped(parameter.comment, kIndent, kIndent, kWidth) + "\n\n";
  }
  return text;
}

// displayText must hold a callable, since calling an empty std::function throws.
std::string PresetTablesText(const DisplayTextOf& displayText) {
  constexpr size_t kIndent = 4, kWidth = 72;
  auto row = [](const std::string& name, const std::string& raw, const std::string& shown, const std::string& applied) {
    char line[160];
    // The widths pad but do not cut, so a longer name pushes its row's later columns right.
    // snprintf cuts a row that would overrun the buffer.
    std::snprintf(line, sizeof line, "    %-10s %5s   %-16s %s", name.c_str(), raw.c_str(), shown.c_str(), applied.c_str());
    return std::string(line) + "\n";
  };
  std::string text;
  for (const Preset& preset : Presets()) {
    const ParameterBlock block = PresetBlock(preset);
    text += std::string(preset.label) + " (" + preset.name + ")\n";
    text += std::string(kIndent, ' ') + Wrapped(preset.purpose, kIndent, kIndent, kWidth) + "\n\n";
    text += row("Parameter", "Set", "The host shows", "Applied");
    for (const Parameter& parameter : MachineParameters()) {
      const auto index = static_cast<ParameterIndex>(parameter.index);
      const int raw = GetField(block, index);
      // The same raw value is given twice, as the machine displays it and as the table converts
      // it; the two can differ, as for Attack.
      text += row(parameter.machineName, std::to_string(raw), displayText(index, raw), ValueText(index, raw));
    }
    text += "\n";
  }
  return text;
}

}  // namespace klarvex::frontend
