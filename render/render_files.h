// The renderer's work on files, as the command line asks it (render/options.h):
// one input into one output, or a batch into a folder (render/batch.h). Each
// returns the program's exit status, having said what went wrong on standard
// error. A front end that renders in-process calls these, or RunJob
// (render/render_job.h) for one job of its own.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "render/atomic_output.h"
#include "render/options.h"
#include "render/render_job.h"
#include "render/status.h"

namespace klarvex::render {

// The settings (defaults or a preset, then every option), and the render.
int RenderFiles(const Options& options, const host::ModuleExports& module);

// Says what went wrong on standard error and returns code.
int Fail(const Status& status, int code);

// The settings: the descriptors' defaults, or a preset, and then every
// option in the order given; the machine's and the front-end controls'.
Status Settings(const Options& options, const MachineInfo& info, frontend::Settings* settings);

// Where the reports go: standard output, unless the audio or the JSON does.
struct Reports {
  std::FILE* text = stdout;
  std::FILE* json = nullptr;  // null: no JSON
  std::unique_ptr<AtomicOutput> jsonFile;
};
Status OpenReports(const Options& options, bool audioOnStandardOutput, Reports* reports);

// Flushes text (the summary's stream) and says whether all of it was written.
Status FlushedText(std::FILE* text);

// --type, null when the output's name says.
const OutputType* ForcedType(const Options& options);

// The cores this process may run on: those of its affinity mask (taskset,
// a container's limit), which may be fewer than the machine has.
int UsableCores();

// A job with everything the options say that is the same for every file.
Job BaseJob(const Options& options, const frontend::Settings& settings);

}  // namespace klarvex::render
