// The command line of klarvex-render.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "render/status.h"

namespace klarvex::render {

// One parameter setting as the user wrote it: "--set NAME=RAW" (option "set")
// or a unit option such as "--threshold -20". Settings are applied in order,
// so a later one wins over an earlier one for the same parameter.
struct ParameterRequest {
  std::string option;
  std::string value;
};

enum class Command { kRender, kList, kDescribe, kHelp };

struct Options {
  Command command = Command::kRender;
  bool demo = false;
  bool floatOutput = false;
  bool quiet = false;
  bool blockGiven = false;
  long blockFrames = 256;
  std::string input;
  std::string output;
  std::string plot;
  std::string module;
  std::vector<ParameterRequest> parameters;
  std::string describeName;
  std::string describeValue;
};

Status ParseOptions(int argc, char** argv, Options* options);
void PrintUsage(std::FILE* to);

}  // namespace klarvex::render
