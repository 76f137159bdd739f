// The summary for scripts: one JSON object per render, with the loudness,
// levels and gain reduction of input and output and every setting.
#pragma once

#include <string>

#include "boundary/parameter_block.h"
#include "host/embedded_host.h"
#include "render/render_job.h"

namespace klarvex::render {

struct JsonFacts {
  std::string input;   // as given, "-" or "demo"
  std::string output;
  const JobResult* result = nullptr;
  // The job's controls around the machine and its key file; null: left out.
  const Job* job = nullptr;
};

// The object for one render (a failed one carries its error); levels in
// dB, null where a level is minus infinity (silence).
std::string JsonObject(host::EmbeddedHost& host, const ParameterBlock& settings, const JsonFacts& facts);

}  // namespace klarvex::render
