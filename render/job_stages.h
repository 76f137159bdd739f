// One render as the named stages it goes through, in order:
//
//   PlanOutputs   every file the job writes, resolved and checked (render/output_plan.h)
//   OpenInput     the source: a file, standard input or the demo signal
//   ChooseFormat  the output's type and file format; the planned outputs opened
//   Render        the machine over the stream, metered (render/render_stream.cpp)
//   Measure       the figures of the render, from its meters
//   Deliver       at a loudness target: the gain, and the output written through it
//   Publish       the reports drawn, every output committed, the audio last
//
// Each stage takes the job's state as the earlier ones left it. RunJob
// (render/render_job.h) runs them all; a front end that adds work of its own
// runs its own list, the standard stages with its own in between.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "effect/effect.h"
#include "host/embedded_host.h"
#include "render/audio_file.h"
#include "render/key_stream.h"
#include "render/formats.h"
#include "render/loudness.h"
#include "render/output_plan.h"
#include "render/render_job.h"
#include "render/status.h"

namespace klarvex::render {

struct JobState {
  JobState(const host::ModuleExports& module, const Job& job) : module(module), job(job) {}

  const host::ModuleExports& module;
  const Job& job;
  JobResult result;  // a stage that refuses what the command line asked sets result.usage

  // PlanOutputs
  OutputPlan plan;
  int audio = -1;  // the outputs' numbers in the plan
  int plot = -1;   // -1: none
  std::vector<int> reports;  // job.reports' outputs, in their order
  int scratch = -1;  // at a loudness target: the machine's output, before the gain
  // OpenInput
  std::unique_ptr<SampleSource> source;
  std::unique_ptr<KeyStream> key;  // null: no key
  // ChooseFormat
  const OutputType* type = nullptr;
  StreamFormat outputFormat;
  std::unique_ptr<SoundFileSink> sink;  // the output's; null when analysing
  std::unique_ptr<SoundFileSink> scratchSink;  // where the render goes at a loudness target
  // Render
  std::optional<host::EmbeddedHost> host;  // what describes the settings
  std::unique_ptr<effect::Effect> effect;  // the machines that render, with what lies around them
  std::optional<LoudnessMeter> inputLoudness, outputLoudness;  // empty or not ok(): not measured
  std::vector<std::unique_ptr<TruePeakMeter>> inputPeaks, outputPeaks;  // empty: not measured
  // Deliver: the batch's own delivery (--album) in place of the file's.
  std::optional<Delivery> albumDelivery;
};

Status PlanOutputs(JobState& state);
Status OpenInput(JobState& state);
Status ChooseFormat(JobState& state);
Status Render(JobState& state);
Status Measure(JobState& state);
Status Deliver(JobState& state);
Status Publish(JobState& state);

struct JobStage {
  const char* name;
  Status (*run)(JobState& state);
};

// The stages of a render, in order.
std::span<const JobStage> StandardStages();
// The same in two parts, for a batch whose files share one delivery: up to
// and including Measure, and the rest.
std::span<const JobStage> MeasuringStages();
std::span<const JobStage> DeliveringStages();

// Runs stages in order until one fails; the result carries the failure.
JobResult RunStagesOf(JobState& state, std::span<const JobStage> stages);

// The largest reduction below which a compressing render warns that it
// reduced nothing (Measure); a render whose levels only the warnings read
// meters its reduction until it reaches this (Render).
inline constexpr double kLeastReductionDb = 0.05;
// Whether a render with these settings may warn so: one that compresses,
// with nothing around the machine that makes the reduction not its own.
bool MayWarnOfNoReduction(const frontend::Settings& settings);

// The frames a slot of the stream holds: large reads and writes, 64 KiB of a
// 16-bit stereo file, while the machine still gets the blocks of --block.
inline constexpr std::int64_t kSlotFrames = 16384;

}  // namespace klarvex::render
