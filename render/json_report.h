// The summary for scripts: one JSON object per render, with the loudness,
// levels and gain reduction of input and output and every setting.
#pragma once

#include <string>

#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "render/render_job.h"

namespace klarvex::render {

struct JsonFacts {
  std::string input;   // as given, "-" or "demo"
  std::string output;
  const JobResult* result = nullptr;
  // The job, for its key's file (named where it has one); may be null.
  const Job* job = nullptr;
};

// The object for one render (a failed one carries its error); levels in
// dB, null where a level is minus infinity (silence).
std::string JsonObject(host::EmbeddedHost& host, const frontend::Settings& settings, const JsonFacts& facts);

}  // namespace klarvex::render
