/*
 * Turns the command line into an Options and prints the usage text. ParseOptions walks the
 * arguments once, storing flags and option values as they come and collecting the rest as
 * positionals. TakePositionals gives those their meaning only after the walk, since a --demo or
 * --describe that decides it may come after them. The first error ends the walk, and Options then
 * keeps what was stored before it.
 */
#include "render/options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "frontend/parameter_docs.h"
#include "host/embedded_host.h"
#include "render/parameter_options.h"

namespace klarvex::render {

void PrintUsage(std::FILE* to) {
  std::fputs(
      "Usage: klarvex-render [OPTIONS] INPUT OUTPUT\n"
      "       klarvex-render --demo [OPTIONS] OUTPUT\n"
      "       klarvex-render --list\n"
      "       klarvex-render --describe NAME VALUE\n"
      "\n"
      "Compresses an audio file (any format libsndfile reads, mono or stereo)\n"
      "through the Klarvex machine and writes OUTPUT in the input's format.\n"
      "\n"
      "Parameters (every one not given keeps its default):\n",
      to);
  std::fputs(frontend::OptionHelp().c_str(), to);
  std::fputs(
      "\n"
      "Rendering:\n"
      "  --demo                render a built-in test signal instead of INPUT\n"
      "  --float               write 32-bit float samples\n"
      "  --block N             frames per block, 1 to the machine's capacity\n",
      to);
  // The default is read from a fresh Options, so this text follows a change made there.
  std::fprintf(to, "                        (%d mono, %d stereo; default %d)\n", kMonoCapacity, kStereoCapacity,
               static_cast<int>(Options{}.blockFrames));
  std::fputs(
      "  --plot FILE           draw levels, gain reduction and the static curve\n"
      "                        (FILE ending in .png or .svg)\n"
      "  --module PATH         drive the machine of a module file (shared object)\n"
      "                        instead of the linked-in one\n"
      "  --quiet               print nothing but errors\n"
      "\n"
      "Information:\n"
      "  --list                the machine's parameter table, and the options' ranges\n"
      "  --describe NAME VALUE the machine's display text for one value\n"
      "  --help                this text\n",
      to);
}

namespace {

// Splits "--name=value" into its two parts; value is null without '='.
struct Argument {
  // Both members point into the argv text and copy nothing, so they are valid only as long as that
  // is.
  std::string_view name;
  const char* inlineValue = nullptr;
};

Argument Split(const char* text) {
  std::string_view all(text);
  // The first '=' splits: --plot=a=b.png gives the name --plot and the value a=b.png.
  const auto equals = all.find('=');
  if (equals == std::string_view::npos) return {all, nullptr};
  return {all.substr(0, equals), text + equals + 1};
}

// The value of an option: after '=' or the next argument, even one that
// starts with '-' (so "--threshold -20" works).
Status TakeValue(const Argument& argument, int argc, char** argv, int* at, std::string* value) {
  // An inline value counts even when empty: "--plot=" yields an empty text and does not take the
  // next argument.
  if (argument.inlineValue) {
    *value = argument.inlineValue;
    return {};
  }
  // Taking the next argument moves the caller's index onto it, so the loop in ParseOptions steps
  // past it: with --block at 3 the value is argv[4] and the walk goes on at 5.
  if (*at + 1 >= argc) return Status::Error("option " + std::string(argument.name) + " needs a value");
  *value = argv[++*at];
  return {};
}

// Checks only what is known without the input. The upper limit differs between mono and stereo, so
// CheckBlock applies it once the source is open. On an error frames is left as it was.
Status ParseBlock(const std::string& text, long* frames) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // "512k" stops at the k and is refused, as is 0; the empty text, which strtol leaves at its
  // terminator, is tested apart.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < 1)
    return Status::Error("bad block size '" + text + "': give a whole number of frames, 1 or more");
  *frames = value;
  return {};
}

// Only the path's letters are folded, so the tails must be given in lower case: "Levels.PNG"
// passes. The folding covers ASCII letters and does not depend on the locale.
bool HasPlotExtension(const std::string& path) {
  auto endsWith = [&](std::string_view tail) {
    // Without this the unsigned subtraction below would wrap for a path shorter than the tail.
    if (path.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
      char c = path[path.size() - tail.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != tail[i]) return false;
    }
    return true;
  };
  return endsWith(".png") || endsWith(".svg");
}

// The command is looked at first, as it decides what the positionals mean: none for --list and
// --help, a name and a value for --describe, files for a render.
Status TakePositionals(const std::vector<std::string>& positionals, Options* options) {
  if (options->command == Command::kList || options->command == Command::kHelp) {
    if (!positionals.empty()) return Status::Error("unexpected argument '" + positionals[0] + "'");
    return {};
  }
  if (options->command == Command::kDescribe) {
    if (positionals.size() != 2) return Status::Error("--describe needs a parameter name and a value");
    options->describeName = positionals[0];
    options->describeValue = positionals[1];
    return {};
  }
  // OUTPUT is the last positional wanted: index 0 with --demo, index 1 after INPUT without it. A
  // surplus one is reported by the first index beyond, which is wanted itself.
  const size_t wanted = options->demo ? 1 : 2;
  if (positionals.size() < wanted)
    return Status::Error(options->demo ? "no output file given (usage: klarvex-render --demo OUTPUT)"
                                       : "give an input and an output file (see --help)");
  if (positionals.size() > wanted) return Status::Error("unexpected argument '" + positionals[wanted] + "'");
  if (!options->demo) options->input = positionals[0];
  options->output = positionals[wanted - 1];
  return {};
}

}  // namespace

Status ParseOptions(int argc, char** argv, Options* options) {
  std::vector<std::string> positionals;
  bool onlyPositionals = false;
  for (int at = 1; at < argc; ++at) {
    const char* text = argv[at];
    // A negative number ("--describe Gain -3") is a value, not an option.
    const bool number = text[0] == '-' && ((text[1] >= '0' && text[1] <= '9') || text[1] == '.');
    // A lone "-" is a positional, as it stands for standard input where INPUT is expected. After
    // "--" everything is, so a file name may begin with a dash.
    if (onlyPositionals || text[0] != '-' || number || std::string_view(text) == "-") {
      positionals.emplace_back(text);
      continue;
    }
    const Argument argument = Split(text);
    const std::string_view name = argument.name;
    // Refuses an inline value, so "--demo=no" is an error and does not switch the demo on.
    auto flag = [&](bool* target) -> Status {
      if (argument.inlineValue) return Status::Error("option " + std::string(name) + " takes no value");
      *target = true;
      return {};
    };
    Status status;
    std::string value;
    if (name == "--") {
      onlyPositionals = true;
    } else if (name == "--help" || name == "-h") {
      // Only recorded, not acted on: the walk goes on, so a later command replaces this one and a
      // bad option after --help is still an error.
      options->command = Command::kHelp;
    } else if (name == "--list") {
      options->command = Command::kList;
    } else if (name == "--describe") {
      options->command = Command::kDescribe;
    } else if (name == "--demo") {
      status = flag(&options->demo);
    } else if (name == "--float") {
      status = flag(&options->floatOutput);
    } else if (name == "--quiet" || name == "-q") {
      status = flag(&options->quiet);
    } else if (name == "--block") {
      status = TakeValue(argument, argc, argv, &at, &value);
      if (status.ok()) status = ParseBlock(value, &options->blockFrames);
      options->blockGiven = true;
    } else if (name == "--plot") {
      status = TakeValue(argument, argc, argv, &at, &options->plot);
      // Refused here, a wrong ending costs the user no render.
      if (status.ok() && !HasPlotExtension(options->plot))
        status = Status::Error("plot file '" + options->plot + "' must end in .png or .svg");
    } else if (name == "--module") {
      status = TakeValue(argument, argc, argv, &at, &options->module);
    } else if (name == "--set" || IsUnitOption(name.substr(2))) {
      status = TakeValue(argument, argc, argv, &at, &value);
      // Stored without the dashes and in the order given, repeats included: "--threshold -20"
      // becomes the pair threshold and -20. The value stays text and is not checked here.
      options->parameters.push_back({std::string(name.substr(2)), value});
    } else {
      status = Status::Error("unknown option '" + std::string(name) + "' (see --help)");
    }
    // The one exit for errors of the whole chain above, so a branch only has to set status.
    if (!status.ok()) return status;
  }
  return TakePositionals(positionals, options);
}

}  // namespace klarvex::render
