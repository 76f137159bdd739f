// The command line of klarvex-render: one table of options (render/cli.cpp),
// parsed with CLI11 and turned into help, the manual page and the shell
// completion.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "render/status.h"

namespace klarvex::render {

// One parameter setting as the user wrote it: "--set NAME=RAW" (option "set")
// or a unit option such as "--threshold -20", whose value the parser has
// already turned into the raw step (raw true). Settings are applied in
// order, so a later one wins over an earlier one for the same parameter.
struct ParameterRequest {
  std::string option;
  std::string value;
  bool raw = false;
};

// The most files rendered at once.
inline constexpr int kMostJobs = 64;
// The quality of lossy outputs when none is given: high enough that
// re-encoding a 192 kb/s MP3 loses none of its rate (MP3 at 256 kb/s).
inline constexpr double kDefaultQuality = 0.8;

enum class Command {
  kRender,
  kList,
  kListPresets,
  kDescribe,
  kHelp,
  kVersion,
  kManPage,     // the manual page, in troff
  kCompletion,  // the bash completion script
};

struct Options {
  Command command = Command::kRender;
  bool demo = false;
  bool floatOutput = false;
  bool quiet = false;
  bool blockGiven = false;
  long blockFrames = 256;
  std::vector<std::string> inputs;  // one, or a batch's (files and folders)
  std::string output;               // the output file, "-" for standard output
  std::string outputDir;            // a batch's folder (-o DIR)
  bool recursive = false;
  bool album = false;    // a batch at a loudness target: one gain for every file
  bool analyze = false;  // measure the inputs and what the machine makes of them; write no audio
  int jobs = 0;                     // 0: one per core
  std::string type;                 // --type: the output's type, else the extension's
  double quality = -1;              // --quality, -1: the default
  std::string json;                 // --json FILE, "-" for standard output
  std::string preset;
  std::string plot;
  std::string key;  // --key FILE: the detector listens to it
  std::string module;
  std::vector<ParameterRequest> parameters;
  std::string describeName;
  std::string describeValue;
};

// Parses the command line; --help and the like set the command. Errors are one line.
Status ParseOptions(int argc, char** argv, Options* options);

void PrintUsage(std::FILE* to);
void PrintManPage(std::FILE* to);
void PrintBashCompletion(std::FILE* to);

}  // namespace klarvex::render
