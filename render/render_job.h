// One render: an input (a file, standard input or the demo signal) through
// a machine of its own into one output and its reports, as the named stages
// of render/job_stages.h (plan the outputs, open the input, choose the
// format, render, measure, publish). The render itself streams slots of
// frames through stages of its own (render/stream_stages.h): read, convert
// to the host's scale, the machine, the meters and the loudness, convert to
// the file's samples, write. The stages work in threads of their own beside the machine, or all
// in the job's thread; several jobs run at once in a batch, each in its own
// thread.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "render/audio_file.h"
#include "render/delivery.h"
#include "render/level_meter.h"
#include "render/loudness.h"
#include "render/progress.h"
#include "render/status.h"

namespace klarvex::render {

struct OutputType;
struct JobResult;

struct JobReport {
  std::string what;  // for messages: "JSON report"
  std::string path;  // a file, "-" for standard output
  std::function<std::string(const JobResult&)> text;
};

struct Job {
  std::string input;   // a path, "-" for standard input
  bool demo = false;   // the built-in demo signal instead of the input
  std::string output;  // a path, "-" for standard output
  std::string plot;    // empty: no plot
  // Reports made from the render's figures (a JSON summary), each written
  // into a file or stream of the job's output plan before any output is
  // committed.
  std::vector<JobReport> reports;
  // Called once every report is written and before any output is committed:
  // a failure here (a summary that cannot be printed) leaves every output as
  // it was.
  std::function<Status(const JobResult&)> beforeCommit;
  const OutputType* type = nullptr;  // --type, else the output's extension says
  bool floatOutput = false;
  double quality = 0;
  long blockFrames = 256;
  // The machine's parameters and the controls around it (render/parameter_options).
  frontend::Settings settings = frontend::DefaultSettings();
  std::string key;  // the key's file (--key), empty for none
  // Where the settings are printed before the render (null: nowhere), and
  // where the warnings go.
  std::FILE* settingsTo = nullptr;
  Progress* progress = nullptr;  // null: a bar of its own, unless quiet
  bool quiet = false;
  bool loudness = true;  // measure it (it costs more than the rest of a render: only where it is shown)
  // Nothing but the warnings reads the result's levels (quiet, no report, no
  // plot): they are metered only as far as the warnings need (LevelMeter::
  // PeaksOnlyOnceReduced).
  bool levelsForWarningsOnly = false;
  // The cores the render may keep busy: above 1 it reads, meters, measures
  // and writes in threads beside the machine's.
  int threads = 1;
  // Delivered at a loudness target (render/delivery.h): the machine's output
  // goes to a scratch file first, then through the gain to the output.
  std::optional<LoudnessTarget> target;
  // Measure only: no output is written (output and plot empty).
  bool analyze = false;
};

struct JobResult {
  Status status;
  bool usage = false;        // the failure is the command line's: a block, type or plot that cannot be
  std::string outputFormat;  // "WAV, Signed 16 bit PCM"
  std::optional<LevelMeter> levels;
  Loudness inputLoudness, outputLoudness;
  double seconds = 0;  // wall-clock time of the render
  std::int64_t clipped = 0;
  // What the user must hear of even with --quiet (clipping, a render that
  // reduced nothing), one line each without "warning: ", for the front end
  // to show (render/measure.cpp).
  std::vector<std::string> warnings;
  // At a loudness target: the gain and what it gave. outputLoudness is the
  // output's, with the gain; the levels stay the machine's, so their output
  // peak and RMS are outputGainDb below the output's.
  std::optional<Delivery> delivery;
  double outputGainDb = 0;
};

// The gain from which the reduction counts: the makeup gain when the machine
// compresses (bypass "Off"), unity in the other settings, which apply none.
double ReferenceGainDb(const ParameterBlock& settings);

// Runs the standard stages; callable from any front end linked to klarvex_render.
JobResult RunJob(const host::ModuleExports& module, const Job& job);

// The input's frames as its header gives them, -1 when it does not say or
// cannot be read: for a batch's progress bar.
std::int64_t FramesOf(const std::string& path);

}  // namespace klarvex::render
