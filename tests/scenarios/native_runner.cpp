// Plays the scenarios on the native machine through our embedded host and,
// with --compare, checks the record stream of another target against its own.
//
//   klarvex_scenario_runner <scenarios.txt> <output> [--compare <other output>]
#include <cstdio>
#include <cstring>
#include <string>

#include "host/embedded_host.h"
#include "tests/scenarios/scenario.h"

namespace klarvex::scenarios {
namespace {

// Adapts the embedded machine to the Host interface that PlayAll drives, so the scenario player
// needs no knowledge of the machine behind it.
class NativeHost : public Host {
 public:
  explicit NativeHost(const Scenario& scenario)
      : host_(host::LinkedModule(), Settings(scenario)) {}

  bool ok() const { return host_.machine() != nullptr; }

  void Tick(const unsigned char (&block)[kBlockBytes]) override {
    ParameterBlock values;
    // The tick arrives as raw bytes and is copied rather than cast, which avoids alignment and
    // aliasing problems. The static_assert after the class stops the build if the two sizes ever
    // differ.
    std::memcpy(&values, block, sizeof values);
    host_.Tick(values);
  }
  bool Process(float* samples, std::int32_t frames, std::int32_t mode) override {
    return host_.Process(samples, frames, mode);
  }
  void SetSampleRate(std::int32_t rate) override { host_.SetSampleRate(rate); }
  void Restart() override { host_.Restart(); }

 private:
  // Static, because the constructor calls it while host_ is still to be built. A channel count
  // other than 2 becomes mono.
  static host::HostSettings Settings(const Scenario& scenario) {
    host::HostSettings settings;
    settings.sampleRate = scenario.rate;
    settings.channels = scenario.channels == 2 ? host::Channels::kStereo : host::Channels::kMono;
    return settings;
  }
  host::EmbeddedHost host_;
};
static_assert(sizeof(ParameterBlock) == kBlockBytes);

// Returns null if no machine came into being, which PlayAll turns into exit code 1. Otherwise the
// caller owns the host and must delete it.
Host* MakeHost(const Scenario& scenario, void*) {
  auto* host = new NativeHost(scenario);
  if (host->ok()) return host;
  delete host;
  return nullptr;
}

bool ReadBytes(const std::string& path, std::vector<unsigned char>* bytes) {
  std::string text;
  if (!ReadFile(path, &text)) return false;
  bytes->assign(text.begin(), text.end());
  return true;
}

}  // namespace
}  // namespace klarvex::scenarios

int main(int argc, char** argv) {
  using namespace klarvex::scenarios;
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--compare") == 0)) {
    std::printf("usage: %s <scenarios.txt> <output> [--compare <other output>]\n", argv[0]);
    return 2;
  }
  // Compare mode also writes the output file first and reads it back below, so both sides of the
  // comparison come from disk. A nonzero code from PlayAll ends the run before any comparison.
  const int played = PlayAll(argv[1], argv[2], MakeHost, nullptr);
  if (played != 0 || argc == 3) return played;

  std::vector<unsigned char> ours, theirs;
  if (!ReadBytes(argv[2], &ours) || !ReadBytes(argv[4], &theirs)) {
    std::printf("cannot read %s or %s\n", argv[2], argv[4]);
    return 2;
  }
  std::string report;
  if (!CompareRecords(ours, theirs, &report)) {
    std::printf("DIFFERENT: %s (here = %s, there = %s)\n", report.c_str(), argv[2], argv[4]);
    return 1;
  }
  std::printf("IDENTICAL: %s and %s, %zu bytes\n", argv[2], argv[4], ours.size());
  return 0;
}
