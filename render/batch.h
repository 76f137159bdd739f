// A batch: every input (files, and the audio files of folders) rendered into
// one folder under its own name, several at once, each in its own machine.
// An output never replaces an input, and one file that fails stops no other.
#pragma once

#include <string>
#include <vector>

#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "render/options.h"
#include "render/status.h"

namespace klarvex::render {

struct OutputType;

struct BatchItem {
  std::string input;
  std::string output;
  Status problem;  // why it is not rendered, found before any render
};

// The batch's inputs and outputs, in the order given (a folder's files
// sorted by name). The error is for the batch as a whole: an input that
// does not exist, a folder for the outputs that cannot be made.
Status PlanBatch(const Options& options, const OutputType* type, std::vector<BatchItem>* items);

// Renders a batch (options.outputDir set) with settings: one line per file as
// each is done, a line for the whole; returns the program's exit status.
int RenderBatch(const Options& options, const host::ModuleExports& module, const frontend::Settings& settings);

}  // namespace klarvex::render
