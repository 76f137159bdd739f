// The one table of klarvex-render's options, as a CLI11 application: the
// parser, the help text, the manual page and the bash completion all read
// it, so that none of them can say what another does not. The parameter
// options come from the front ends' parameter table, their unit parsing a
// CLI11 transform that turns "-20" into the raw step.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

#include "frontend/parameter_docs.h"
#include "frontend/parameter_table.h"
#include "frontend/presets.h"
#include "host/embedded_host.h"
#include "klarvex_version.h"
#include "render/formats.h"
#include "render/options.h"
#include "render/parameter_options.h"

namespace klarvex::render {

namespace {

// The groups of options, in the order the help and the manual page show them.
constexpr const char* kInputOutput = "Input and output";
constexpr const char* kBatches = "Batches";
// PrintUsage and PrintManPage recognise this group by comparing pointers with kParameters, which
// holds because ShownGroups hands on the pointers stored in kGroups. A copy of the text at another
// address would make both drop the note on unit words.
constexpr const char* kParameters = "Parameters (every one not given keeps its default)";
constexpr const char* kPresets = "Presets";
constexpr const char* kReports = "Reports";
constexpr const char* kRendering = "Rendering";
constexpr const char* kInformation = "Information";
// A group has to be listed here for its options to appear in the help and the manual page. The
// bash completion does not read this array: it leaves out just the options whose group is empty.
constexpr const char* kGroups[] = {kInputOutput, kBatches, kParameters, kPresets, kReports, kRendering, kInformation};

// Shared by the help and the manual page, so a new way of calling the program is added here once.
// The first entry gets the "Usage:" prefix in the help, the others an equally wide blank.
const char* const kUsage[] = {
    "[OPTIONS] INPUT OUTPUT",
    "[OPTIONS] INPUT... -o DIR",
    "--demo [OPTIONS] OUTPUT",
    "--list | --list-presets | --describe NAME VALUE | --version",
};

constexpr const char* kDescription =
    "Compresses audio files (any format libsndfile reads, mono or stereo) through the Klarvex machine, at their "
    "own sample rate. The output's extension names its format, with the input's sample type where the format "
    "holds it; '-' reads standard input or writes standard output. After the render it reports levels, gain "
    "reduction, loudness (LUFS), loudness range (LU) and true peak (dBTP) of input and output.";

// The sentence is wrapped or filled when printed, while the command is printed unbroken on one
// line, so that it can be copied into a shell.
struct Example {
  const char* what;
  const char* command;
};

constexpr Example kExamples[] = {
    {"A vocal, FLAC in and out, with the de-essing preset and a firmer threshold:",
     "klarvex-render vocal.flac vocal-comp.flac --preset vocal-deess --threshold -26"},
    {"Drums with a fast attack, and a picture of what the compressor did:",
     "klarvex-render drums.wav drums-comp.wav --threshold -18 --ratio 4 --attack 2 --release 80 --makeup 6 "
     "--plot drums.png"},
    {"A folder of takes into another folder as FLAC, four files at a time:",
     "klarvex-render takes/ -o done/ --type flac --jobs 4 --preset gentle-vocal"},
    {"In a pipe, WAV in and out:",
     "sox take.flac -t wav - | klarvex-render - - --threshold -24 --ratio 4 | aplay"},
    {"The loudness figures for a script, while the audio goes to a file:",
     "klarvex-render mix.wav mix-comp.wav --preset mix-glue --json - | jq .output.integrated_lufs"},
    {"A raw value by the machine's own name, and what the machine shows for it:",
     "klarvex-render in.wav out.wav --set Treshold=88; klarvex-render --describe Treshold 88"},
};

// What an option shows in the help and the manual page.
struct Shown {
  std::string synopsis;     // "-o, --output-dir DIR"
  std::string description;
};

// Needs an option with at least one long name, since front() of an empty list is undefined.
// ShownGroups meets this by picking options by group: the positional "files", which has no long
// name, is in the empty group and never gets here.
Shown ShownOf(const CLI::Option& option) {
  // A parameter's option shows all its spellings, which are options of their own.
  if (const frontend::Parameter* parameter = frontend::FindByOption(option.get_lnames().front()))
    return {frontend::OptionSynopsis(parameter->index), option.get_description()};
  std::string names;
  for (const std::string& name : option.get_snames()) names += "-" + name + ", ";
  names += "--" + option.get_lnames().front();
  // Empty for a flag, which then shows its names alone. For an option with a value it is the word
  // set by type_name, such as DIR.
  const std::string value = option.get_type_name();
  return {value.empty() ? names : names + " " + value, option.get_description()};
}

// The values of a parameter option that are words ("peak", "off").
std::vector<std::string> WordValues(const frontend::Parameter& parameter) {
  // The labels are lowered by ASCII arithmetic, whatever the locale: 'P' (80) - 'A' (65) + 'a'
  // (97) gives 'p' (112). Bytes outside A to Z stay as they are. A parameter without scale points
  // gives an empty list.
  std::vector<std::string> words;
  for (const frontend::ScalePoint& point : parameter.scalePoints) {
    std::string word = point.label;
    for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    words.push_back(word);
  }
  return words;
}

// The separator goes before each word but the first, so one word comes out bare and an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) text += (i ? between : "") + words[i];
  return text;
}

std::string PresetNames() {
  std::vector<std::string> names;
  for (const frontend::Preset& preset : frontend::Presets()) names.emplace_back(preset.name);
  return Joined(names, ", ");
}

// A whole number in decimal, all of the text, from lowest to highest.
bool IsWholeNumberWithin(const std::string& text, long lowest, long highest) {
  // strtol leaves errno alone on success, so it is cleared first. A number too large for a long
  // comes back clamped to the largest one with ERANGE; without the errno test it would pass where
  // highest is that same value, as for --block. The test on *end refuses "12x" and "4.5", and an
  // empty text is refused on its own because there end already stands on the terminator.
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0 && value >= lowest && value <= highest;
}

// Makes the checks of option values: each keeps the first error whole in
// firstError, since CLI11 would put the option's name in front of it again.
class Checks {
 public:
  // Keeps the pointer, not a copy: the string has to outlive the application whose checks write to
  // it.
  explicit Checks(std::string* firstError) : firstError_(firstError) {}
  CLI::Validator operator()(std::function<Status(std::string&)> test, const char* name) const {
    // The lambda captures the pointer and the test by value, not this: the Checks object is a
    // local of Build and is gone when the parse runs the validators. The empty description matters
    // too, as CLI11 appends a validator's description to the option's type name, which the help
    // prints.
    return CLI::Validator(
        [firstError = firstError_, test](std::string& text) -> std::string {
          // CLI11 takes an empty return for a valid value and any other text for the error. A test
          // may rewrite text, but the new text reaches the option only when the validator was
          // added with transform; check hands it a copy.
          const Status status = test(text);
          if (status.ok()) return {};
          if (firstError->empty()) *firstError = status.message();
          return status.message();
        },
        "", name);
  }

 private:
  // Owned by the caller of Build: a local in ParseOptions, a static in Table.
  std::string* firstError_;
};

// Input and output: the batch folder, the type, the quality, float samples.
void AddInputOutput(CLI::App& app, Options* options, const Checks& check) {
  // A non-empty outputDir is what makes the run a batch: ParseOptions then takes all the file
  // arguments for inputs.
  app.add_option("-o,--output-dir", options->outputDir,
                 "render every INPUT into DIR under its own name (with --type, its new extension); a folder as INPUT "
                 "gives its audio files")
      ->type_name("DIR")->group(kInputOutput);
  app.add_option("-t,--type", options->type,
                 "the output's format, whatever its name says (needed for '-' and odd names): " + OutputTypeNames())
      ->type_name("TYPE")
      ->check(check(
          [](std::string& text) {
            if (FindOutputType(text)) return Status();
            return Status::Error("--type " + text + ": unknown type; the types are " + OutputTypeNames());
          },
          "TYPE"))
      ->group(kInputOutput);
  // The value stays negative when the option is not given, and ParseOptions then puts
  // kDefaultQuality in its place.
  app.add_option("--quality", options->quality,
                 "quality of lossy outputs (ogg, opus, mp3), 0 to 1 (best); the default, 0.8, gives MP3 at 256 kb/s, "
                 "more than a 192 kb/s source")
      ->type_name("Q")
      ->check(check(
          [](std::string& text) {
            // All of the text must be a number. "nan" is refused as well, since both comparisons
            // with it are false.
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (!text.empty() && *end == '\0' && value >= 0 && value <= 1) return Status();
            return Status::Error("--quality " + text + ": give a number from 0 to 1");
          },
          "Q"))
      ->group(kInputOutput);
  app.add_flag("--float", options->floatOutput, "write 32-bit float samples")->group(kInputOutput);
}

// Batches: recursion and the number of files at once.
void AddBatches(CLI::App& app, Options* options, const Checks& check) {
  app.add_flag("-r,--recursive", options->recursive, "a folder as INPUT gives the audio files of its subfolders too "
               "(the outputs in the same subfolders of DIR)")
      ->group(kBatches);
  // That an output folder is needed as well is tested in ParseOptions after the parse, because a
  // value check sees just its own option's text.
  app.add_flag("--album", options->album,
               "at a loudness target, one gain for the whole batch, measured over all its files as one programme, "
               "so that their loudness differences stay (without it each file gets its own)")
      ->group(kBatches);
  app.add_option("-j,--jobs", options->jobs, "render N files at once (default: one per core)")
      ->type_name("N")
      ->check(check(
          [](std::string& text) {
            if (IsWholeNumberWithin(text, 1, kMostJobs)) return Status();
            return Status::Error("--jobs " + text + ": give a whole number from 1 to " + std::to_string(kMostJobs));
          },
          "N"))
      ->group(kBatches);
}

// The parameters, from the front ends' table: --set and one option per spelling of each entry.
void AddParameters(CLI::App& app, Options* options, const Checks& check) {
  // With trigger_on_parse the callback runs at each occurrence, as it is met, so
  // options->parameters holds the settings in command-line order, mixed with those of the
  // parameter options below. Without it CLI11 would run the callbacks after the parse, in the
  // order the options were added, and TakeLast would leave one value for each. The text is stored
  // here as typed, NAME=RAW, with false as its mark.
  app.add_option_function<std::string>(
         "--set", [options](const std::string& value) { options->parameters.push_back({"set", value, false}); },
         frontend::SetOptionDescription())
      ->type_name("NAME=RAW")->trigger_on_parse()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->group(kParameters);
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    // Each spelling its own option, so that a message names the one typed;
    // the help shows them all on the first one's line.
    const std::vector<std::string> spellings = frontend::OptionSpellings(parameter);
    // A parameter without spellings gets no option of its own.
    if (spellings.empty()) continue;
    // What follows the first space of the synopsis becomes the type name. Without a space find
    // returns npos, and npos + 1 wraps to 0, so the whole synopsis is used. The name must not come
    // out empty, or the completion would take the option for a flag.
    const std::string synopsis = frontend::OptionSynopsis(parameter.index);
    // Copies, which the lambdas below capture by value: they run during the parse, when this loop
    // and its locals are gone.
    const frontend::EntryIndex index = parameter.index;
    const std::string option = parameter.option;
    // Whichever spelling is typed, the entry is stored under the parameter's main option, with
    // true to mark a value already turned into a raw step. The spellings other than the main one
    // go into the empty group, which hides them from the help, the manual page and the completion
    // while they still parse.
    for (const std::string& spelling : spellings) {
      app.add_option_function<std::string>(
             "--" + spelling,
             [options, option](const std::string& raw) { options->parameters.push_back({option, raw, true}); },
             frontend::OptionDescription(parameter.index))
          ->type_name(synopsis.substr(synopsis.find(' ') + 1))
          ->transform(check(
              [index, spelling](std::string& text) {
                // The check is added as a transform, so the raw step written to text is what the
                // callback receives. On an error text stays as typed and the message of UnitToRaw
                // ends up in firstError.
                int raw = 0;
                if (Status parsed = UnitToRaw(index, spelling, text, &raw); !parsed.ok()) return parsed;
                text = std::to_string(raw);
                return Status();
              },
              "VALUE"))
          ->trigger_on_parse()
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->group(spelling == option ? kParameters : "");
    }
  }
}

// Presets.
void AddPresets(CLI::App& app, Options* options, const Checks& check) {
  // The check looks the name up but stores just the name; no value of the preset is put into
  // options->parameters here, which keeps the settings typed by the user apart from the preset's.
  app.add_option("--preset", options->preset,
                 "start from a factory preset (" + PresetNames() + "); the options given beside it win")
      ->type_name("NAME")
      ->check(check(
          [](std::string& text) {
            if (frontend::FindPreset(text)) return Status();
            return Status::Error("--preset " + text + ": unknown preset; the presets are " + PresetNames());
          },
          "NAME"))
      ->group(kPresets);
  // Sets a command instead of printing at once, so that the rest of the line is still parsed and
  // its errors are reported first.
  app.add_flag_callback("--list-presets", [options] { options->command = Command::kListPresets; },
                        "the factory presets, what each is for and its values")
      ->group(kPresets);
}

// Reports: the JSON, the plot, quiet.
void AddReports(CLI::App& app, Options* options, const Checks& check) {
  app.add_option("--json", options->json,
                 "write the summary for scripts to FILE ('-': standard output, when the audio goes to a file): "
                 "loudness, levels, gain reduction and settings, one object per file")
      ->type_name("FILE")->group(kReports);
  // The ending is tested during the parse, so a wrong one is refused before any work on the audio
  // starts.
  app.add_option("--plot", options->plot, "draw levels, gain reduction and the static curve (FILE ending in .png or .svg)")
      ->type_name("FILE")
      ->check(check(
          [](std::string& text) {
            const std::string extension = ExtensionOf(text);
            if (extension == "png" || extension == "svg") return Status();
            return Status::Error("plot file '" + text + "' must end in .png or .svg");
          },
          "FILE"))
      ->group(kReports);
  app.add_flag("-q,--quiet", options->quiet, "print nothing but errors and warnings")->group(kReports);
  app.add_flag("--analyze", options->analyze,
               "measure only, and write no audio: each INPUT's loudness, range and true peak, what the machine "
               "makes of them, and at a loudness target the gain a delivery would apply")
      ->group(kReports);
}

// Rendering: the demo signal, the block size, a module file.
void AddRendering(CLI::App& app, Options* options, const Checks& check) {
  app.add_flag("--demo", options->demo, "render a built-in test signal instead of INPUT")->group(kRendering);
  app.add_option("--key", options->key,
                 "the key (side chain): a sound file the detector listens to instead of INPUT, whose level sets "
                 "the gain applied to INPUT, as for ducking music under a voice; at INPUT's sample rate, its "
                 "channels mixed to INPUT's, silence after its end ('-': standard input)")
      ->type_name("FILE")
      ->group(kRendering);
  // The check has no real upper bound, because the capacity differs for mono and stereo and the
  // channels of the input are not known while the command line is parsed. The default in the text
  // is read from a fresh Options, so it follows the struct.
  app.add_option("--block", options->blockFrames,
                 "frames per block, 1 to the machine's capacity (" + std::to_string(kMonoCapacity) + " mono, " +
                     std::to_string(kStereoCapacity) + " stereo; default " + std::to_string(Options{}.blockFrames) +
                     ")")
      ->type_name("N")
      ->check(check(
          [](std::string& text) {
            if (IsWholeNumberWithin(text, 1, std::numeric_limits<long>::max())) return Status();
            return Status::Error("bad block size '" + text + "': give a whole number of frames, 1 or more");
          },
          "N"))
      ->group(kRendering);
  app.add_option("--module", options->module,
                 "drive the machine of a module file (shared object; a bare name is in the current folder) instead of "
                 "the linked-in one")
      ->type_name("PATH")->group(kRendering);
}

// Information: lists, descriptions, help, version, and the hidden ones that make the manual page and the completion.
void AddInformation(CLI::App& app, Options* options) {
  app.add_flag_callback("--list", [options] { options->command = Command::kList; },
                        "the machine's parameter table, and the options' ranges")
      ->group(kInformation);
  // Takes two words but is bound to a single string; ParseOptions reads both back from the option
  // and fills describeName and describeValue itself.
  app.add_option("--describe", options->describeName, "the machine's display text for a raw value of a parameter")
      ->type_name("NAME VALUE")->expected(2)->group(kInformation);
  app.add_flag_callback("--version", [options] { options->command = Command::kVersion; }, "the version")
      ->group(kInformation);
  app.add_flag_callback("-h,--help", [options] { options->command = Command::kHelp; }, "this text")
      ->group(kInformation);
  app.add_flag_callback("--help-man", [options] { options->command = Command::kManPage; }, "")->group("");
  // There is no variable behind this option: each sets the command when a value is seen. The
  // membership test is CLI11's own and does not fill firstError, so another shell's name is
  // reported in CLI11's words.
  app.add_option("--completion", "")
      ->each([options](const std::string&) { options->command = Command::kCompletion; })
      ->check(CLI::IsMember({"bash"}))
      ->group("");
}

// The application, built into app, its results landing in options. The first
// error a value check finds is kept whole in firstError.
void Build(CLI::App& app, Options* options, std::string* firstError) {
  // Lives just as long as this call; the validators it makes carry what they need with them.
  const Checks check(firstError);
  // Removes CLI11's own help flag. Its names would clash with the -h,--help added in
  // AddInformation, which sets a command instead of ending the parse by an exception.
  app.set_help_flag();
  // Unknown options are collected instead of thrown, so that ParseOptions can report them in its
  // own words.
  app.allow_extras();
  // Takes the arguments that belong to no option, inputs and output alike; ParseOptions sorts them
  // out once the mode is known. The empty group keeps it out of the help.
  app.add_option("files", options->inputs, "input and output files")->group("");
  AddInputOutput(app, options, check);
  AddBatches(app, options, check);
  AddParameters(app, options, check);
  AddPresets(app, options, check);
  AddReports(app, options, check);
  AddRendering(app, options, check);
  AddInformation(app, options);
}

// The options that are shown, group by group.
std::vector<std::pair<const char*, std::vector<Shown>>> ShownGroups(const CLI::App& app) {
  // Options are matched to a group by its text and keep the order in which Build added them. Those
  // in the empty group match none and are left out. The pair carries the pointer from kGroups,
  // which the callers compare with kParameters.
  std::vector<std::pair<const char*, std::vector<Shown>>> groups;
  for (const char* group : kGroups) {
    std::vector<Shown> shown;
    for (const CLI::Option* option : app.get_options())
      if (option->get_group() == group) shown.push_back(ShownOf(*option));
    groups.emplace_back(group, shown);
  }
  return groups;
}

const CLI::App& Table() {
  // The options of the application hold pointers to these two, so they are static like it, and
  // being declared before it they are also destroyed after it.
  static Options ignored;
  static std::string error;
  // Built at the first call and then shared by the help, the manual page and the completion, which
  // read it and never parse with it. It is held by pointer because a CLI::App cannot be copied.
  static const std::unique_ptr<CLI::App> app = [] {
    auto built = std::make_unique<CLI::App>("klarvex-render", "klarvex-render");
    Build(*built, &ignored, &error);
    return built;
  }();
  return *app;
}

// Words wrapped to lines of width columns, each starting with indent spaces.
std::string Paragraph(const std::string& text, size_t indent, size_t width = 79) {
  // Fills each line with as many words as fit. At width 79 a line of 70 characters still takes a
  // word of 8 (70 + 1 + 8 = 79), while one of 9 starts the next line. Lengths are in bytes.
  std::string out, line(indent, ' ');
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The first test lets a word longer than the width stand on a line of its own: without it an
    // empty line would be put out before such a word.
    if (line.size() > indent && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.assign(indent, ' ');
    }
    if (line.size() > indent) line += ' ';
    line += word;
    // After the last word this is one past the size, which ends the loop. An empty text skips the
    // loop and gives one line of just the indent.
    at = end + 1;
  }
  return out + line + "\n";
}

// troff: a backslash is written \e, a minus \-, and a line may not start with a dot or quote.
std::string Troff(const std::string& text) {
  // "--plot" becomes "\-\-plot". Just the first character of the text is treated as the start of a
  // line.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // Put in front after the loop, since the loop would escape its backslash. \& prints nothing but
  // keeps troff from reading the line as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

// Refuses an empty path, which would otherwise mean "none" (the demo signal,
// no report, no batch) and let an unset shell variable overwrite a file.
Status CheckNoEmptyPath(const CLI::App& app, const Options& options) {
  // ParseOptions calls this once the files after "--" are in inputs, so that those are tested too.
  for (const std::string& file : options.inputs)
    if (file.empty()) return Status::Error("an empty file name was given (an unset variable?): name a file, or '-'");
  const std::pair<const char*, const std::string*> paths[] = {
      {"--output-dir", &options.outputDir}, {"--json", &options.json}, {"--plot", &options.plot},
      {"--module", &options.module},        {"--type", &options.type}, {"--preset", &options.preset}};
  // count tells an option given as empty from one not given, which both leave an empty string. It
  // throws for a name the application does not know, so each name in the table above has to be one
  // that Build adds.
  for (const auto& [name, value] : paths)
    if (app.count(name) && value->empty()) return Status::Error(std::string(name) + " was given an empty value");
  return {};
}

// The parse fills the options, then the rules between options are tested and the file arguments
// are split by mode: a command that renders nothing, measuring, the demo, a batch, and last a
// single render. The order counts, since each mode returns before the next one's rules. On an
// error the options may be partly filled and are not to be used. They should come in fresh, as
// settings are appended to them.
Status ParseOptions(int argc, char** argv, Options* options) {
  CLI::App app("klarvex-render", "klarvex-render");
  std::string firstError;
  Build(app, options, &firstError);
  // "--" ends the options: every argument after it is a file, whatever its name.
  int optionsEnd = argc;
  // CLI11 is given just the arguments before the "--". For "klarvex-render -- -a.wav out.wav"
  // optionsEnd is 1: the parse sees the program's name alone, and the two names are appended to
  // inputs further down. Without a "--" it stays argc and that later loop does nothing.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--") {
      optionsEnd = i;
      break;
    }
  try {
    app.parse(optionsEnd, argv);
  } catch (const CLI::ParseError& error) {
    // The message kept by a value check comes first, as it is whole; CLI11's own text serves the
    // errors no such check found, for instance a missing value.
    if (!firstError.empty()) return Status::Error(firstError);
    return Status::Error(error.what());
  }
  if (!firstError.empty()) return Status::Error(firstError);
  for (const std::string& extra : app.remaining()) {
    // A lone "-" means standard input or output, so it does not count as an option. The name is
    // cut at '=': "--foo=3" is reported as '--foo'.
    if (extra.size() > 1 && extra[0] == '-') {
      const std::string name = extra.substr(0, extra.find('='));
      return Status::Error("unknown option '" + name + "' (see --help)");
    }
    return Status::Error("unexpected argument '" + extra + "'");
  }
  for (int i = optionsEnd + 1; i < argc; ++i) options->inputs.emplace_back(argv[i]);
  if (Status given = CheckNoEmptyPath(app, *options); !given.ok()) return given;
  // Records that the user chose the size, which the number alone cannot tell when it equals the
  // default.
  if (app.count("--block")) options->blockGiven = true;
  // Set after the parse, so --describe wins over a command that a flag has set. Exactly two values
  // are there, as the option expects two, so at() finds both.
  if (app.count("--describe")) {
    options->command = Command::kDescribe;
    std::vector<std::string> both = app.get_option("--describe")->as<std::vector<std::string>>();
    options->describeName = both.at(0);
    options->describeValue = both.at(1);
  }
  // The check on --quality lets through 0 to 1, so a negative value here means that the option was
  // not given.
  if (options->quality < 0) options->quality = kDefaultQuality;
  // A command that renders nothing returns before the rules for rendering: --version with --album
  // passes although no folder is given. Stray file arguments are still refused; for "--describe A
  // 1 2" the 2 lands in inputs and gives the error.
  if (options->command != Command::kRender) {
    if (!options->inputs.empty() && options->command != Command::kDescribe)
      return Status::Error("unexpected argument '" + options->inputs[0] + "'");
    if (options->command == Command::kDescribe && !options->inputs.empty())
      return Status::Error("--describe needs a parameter name and a value");
    return {};
  }
  // A reference, not a copy: taking the output out of files below also takes it out of
  // options->inputs.
  std::vector<std::string>& files = options->inputs;
  if (options->album && options->outputDir.empty())
    return Status::Error("--album shares one gain between the files of a batch: give them with -o DIR");
  // All the file arguments are inputs here; the last one is not taken for an output, and
  // options->output is left alone. With --demo there may be none.
  if (options->analyze) {
    if (!options->outputDir.empty() || !options->plot.empty())
      return Status::Error("--analyze writes nothing: give it the inputs alone, without -o DIR or --plot");
    if (options->album) return Status::Error("--album delivers a batch; --analyze writes nothing");
    if (files.empty() && !options->demo) return Status::Error("--analyze: give the inputs to measure");
    return {};
  }
  // The one file argument is the output, so it is moved to options->output and inputs ends up
  // empty.
  if (options->demo) {
    if (!options->outputDir.empty()) return Status::Error("--demo renders one file: give OUTPUT, not -o DIR");
    if (files.empty()) return Status::Error("no output file given (usage: klarvex-render --demo OUTPUT)");
    if (files.size() > 1) return Status::Error("unexpected argument '" + files[1] + "'");
    options->output = files[0];
    files.clear();
    return {};
  }
  // Here inputs keeps all the names and options->output stays unset, as the outputs are named from
  // the folder.
  if (!options->outputDir.empty()) {
    if (files.empty()) return Status::Error("-o " + options->outputDir + ": give the inputs to render into it");
    for (const std::string& file : files)
      if (file == "-") return Status::Error("'-' (standard input) cannot be part of a batch; render it on its own");
    if (!options->plot.empty()) return Status::Error("--plot draws one render: give it without -o DIR");
    return {};
  }
  if (files.size() < 2) return Status::Error("give an input and an output file (see --help)");
  if (files.size() > 2)
    return Status::Error("several inputs: give the folder for the outputs with -o DIR (see --help)");
  // Copied before pop_back destroys it. For "in.wav out.wav" inputs is left with in.wav alone.
  // Either name may be "-" in this mode.
  options->output = files[1];
  files.pop_back();
  return {};
}

// The caller chooses the stream, so the same text can go to standard output or standard error.
void PrintUsage(std::FILE* to) {
  const CLI::App& app = Table();
  for (size_t i = 0; i < std::size(kUsage); ++i)
    std::fprintf(to, "%s klarvex-render %s\n", i == 0 ? "Usage:" : "      ", kUsage[i]);
  std::fprintf(to, "\n%s", Paragraph(kDescription, 0).c_str());
  for (const auto& [group, shown] : ShownGroups(app)) {
    std::fprintf(to, "\n%s:\n", group);
    for (const Shown& option : shown) std::fputs(frontend::HelpLine(option.synopsis, option.description).c_str(), to);
    // An empty synopsis puts the note in the descriptions' column, below the last parameter.
    if (group == kParameters) std::fputs(frontend::HelpLine("", frontend::UnitWordsNote()).c_str(), to);
  }
  std::fprintf(to, "\nExamples:\n");
  // Paragraph ends its text with a newline, so the command starts a line of its own, indented by
  // four spaces and not wrapped.
  for (const Example& example : kExamples)
    std::fprintf(to, "%s    %s\n", Paragraph(example.what, 2).c_str(), example.command);
}

// Fixed text carries its troff escapes in the strings themselves, while text from the tables goes
// through Troff; passing the fixed text through it as well would escape it twice.
void PrintManPage(std::FILE* to) {
  const CLI::App& app = Table();
  // The third field, the date, is empty, so the page depends on the version and the tables but not
  // on the day it is made.
  std::fprintf(to, ".TH KLARVEX-RENDER 1 \"\" \"Klarvex %s\" \"User Commands\"\n", KLARVEX_VERSION);
  std::fprintf(to, ".SH NAME\nklarvex\\-render \\- compress audio files through the Klarvex machine\n");
  std::fprintf(to, ".SH SYNOPSIS\n");
  for (const char* usage : kUsage) std::fprintf(to, ".B klarvex\\-render\n%s\n.br\n", Troff(usage).c_str());
  std::fprintf(to, ".SH DESCRIPTION\n%s\n", Troff(kDescription).c_str());
  std::fprintf(to, ".SH OPTIONS\n");
  for (const auto& [group, shown] : ShownGroups(app)) {
    std::fprintf(to, ".SS %s\n", Troff(group).c_str());
    // .TP takes the next line as the tag, here the synopsis in bold, and indents what follows as
    // its text. The line breaks in the format are therefore part of the markup.
    for (const Shown& option : shown) std::fprintf(to, ".TP\n.B %s\n%s\n", Troff(option.synopsis).c_str(), Troff(option.description).c_str());
    if (group == kParameters) std::fprintf(to, ".PP\n%s.\n", Troff(frontend::UnitWordsNote()).c_str());
  }
  std::fprintf(to, ".SH EXAMPLES\n");
  // Between .nf and .fi troff does not refill lines, which keeps the command in one piece; .RS and
  // .RE indent it.
  for (const Example& example : kExamples)
    std::fprintf(to, "%s\n.PP\n.RS\n.nf\n%s\n.fi\n.RE\n.PP\n", Troff(example.what).c_str(), Troff(example.command).c_str());
  std::fprintf(to,
               ".SH EXIT STATUS\n0 when every file was rendered; 1 when a render failed (in a batch: any file); 2 for a "
               "bad command line; 128 plus the signal's number when a signal ended it (nothing is left behind).\n");
  std::fprintf(to, ".SH SEE ALSO\n.BR sox (1),\n.BR ffmpeg (1)\n");
}

// One pass over the options collects their names for the word list and, for those that take a
// value, a branch of a shell case on the previous word. The script is made from the same table as
// the parser, so a new option shows up in it without a change here; a branch below is needed just
// for suggesting its values.
void PrintBashCompletion(std::FILE* to) {
  const CLI::App& app = Table();
  std::vector<std::string> all;
  std::string valueCases;
  for (const CLI::Option* option : app.get_options()) {
    // Leaves out the hidden options, among them the further spellings of a parameter, and protects
    // the front() below from an empty list.
    if (option->get_group().empty() || option->get_lnames().empty()) continue;
    std::vector<std::string> names;
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    all.insert(all.end(), names.begin(), names.end());
    // A flag gets no branch: the word after it is completed as if the flag were not there, with
    // options or files.
    if (option->get_type_name().empty()) continue;  // a flag
    const std::string long_name = option->get_lnames().front();
    // The default for a value: the branch returns with COMPREPLY empty, so nothing is suggested
    // and neither options nor files are offered in its place.
    std::string reply = "return 0";  // a value to type
    if (long_name == "type") {
      std::vector<std::string> types;
      for (const OutputType& type : OutputTypes()) types.emplace_back(type.name);
      reply = "COMPREPLY=($(compgen -W \"" + Joined(types, " ") + "\" -- \"$cur\")); return 0";
    } else if (long_name == "preset") {
      std::vector<std::string> presets;
      for (const frontend::Preset& preset : frontend::Presets()) presets.emplace_back(preset.name);
      reply = "COMPREPLY=($(compgen -W \"" + Joined(presets, " ") + "\" -- \"$cur\")); return 0";
    } else if (long_name == "output-dir") {
      reply = "COMPREPLY=($(compgen -d -- \"$cur\")); return 0";
    } else if (long_name == "json" || long_name == "plot" || long_name == "module") {
      reply = "COMPREPLY=($(compgen -f -- \"$cur\")); return 0";
    } else if (long_name == "set" || long_name == "describe") {
      // For --set each name ends in "=", and nospace keeps the shell from adding a blank after it,
      // so that the raw value can be typed right there. The error output of compopt is dropped, so
      // a shell without it still completes the names.
      std::vector<std::string> parameters;
      for (const frontend::Parameter& parameter : frontend::Parameters())
        parameters.push_back(std::string(parameter.machineName) + (long_name == "set" ? "=" : ""));
      reply = "COMPREPLY=($(compgen -W \"" + Joined(parameters, " ") + "\" -- \"$cur\"))";
      if (long_name == "set") reply += "; compopt -o nospace 2>/dev/null";
      reply += "; return 0";
    } else if (const frontend::Parameter* parameter = frontend::FindByOption(long_name);
               parameter && !parameter->scalePoints.empty()) {
      // Reached for parameters that have words among their values; one without scale points keeps
      // the default reply.
      reply = "COMPREPLY=($(compgen -W \"" + Joined(WordValues(*parameter), " ") + "\" -- \"$cur\")); return 0";
    }
    // "|" separates alternatives in a shell case, so both spellings share a branch:
    // "-o|--output-dir) ... ;;".
    valueCases += "    " + Joined(names, "|") + ") " + reply + " ;;\n";
  }
  // The two insertions are the branches and then the list of names. The case stands before the
  // test for a leading "-", so after "--quality" a typed "-" does not bring up the options. The
  // shell text is a printf format: a percent sign added to it has to be doubled, while those in
  // the inserted strings are left alone.
  std::fprintf(to,
               "# bash completion for klarvex-render, made by klarvex-render --completion bash\n"
               "_klarvex_render() {\n"
               "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
               "  COMPREPLY=()\n"
               "  case \"$prev\" in\n%s  esac\n"
               "  if [[ \"$cur\" == -* ]]; then\n"
               "    COMPREPLY=($(compgen -W \"%s\" -- \"$cur\"))\n"
               "    return 0\n"
               "  fi\n"
               "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
               "}\n"
               "complete -o filenames -F _klarvex_render klarvex-render\n",
               valueCases.c_str(), Joined(all, " ").c_str());
}

}  // namespace klarvex::render
