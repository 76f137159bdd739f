// Plays the scenarios on "zu Klarvex.dll" as a 32-bit host does: machine and
// mixer operations by slot index, through the fake host objects.
//
//   klarvex_scenario_player.exe <scenarios.txt> <output>
#include <windows.h>

#include <cstdio>

#include "tests/scenarios/scenario.h"
#include "tests/win32/fake_host.h"

namespace klarvex::scenarios {
namespace {

using wintest::HostedMachine;

class ModuleHost : public Host {
 public:
  ModuleHost(void* (*createMachine)(), const Scenario& scenario) {
    hosted_.mixer.drive = true;
    hosted_.mixer.stereo = scenario.channels == 2;
    if (hosted_.Create(createMachine, scenario.rate)) hosted_.Attach(0);
  }
  bool ok() const { return hosted_.machine != nullptr; }

  void Tick(const unsigned char (&block)[kBlockBytes]) override { hosted_.Tick(block); }
  bool Process(float* samples, std::int32_t frames, std::int32_t mode) override {
    hosted_.log.Clear();  // the log only needs to hold one block's calls
    return hosted_.Process(samples, frames, mode);
  }
  void SetSampleRate(std::int32_t rate) override { hosted_.timing.sampleRate = rate; }
  void Restart() override { hosted_.mixer.initialised = false; }

 private:
  HostedMachine hosted_;
};

Host* MakeHost(const Scenario& scenario, void* context) {
  auto* host = new ModuleHost(reinterpret_cast<void* (*)()>(context), scenario);
  if (host->ok()) return host;
  delete host;
  return nullptr;
}

}  // namespace
}  // namespace klarvex::scenarios

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: %s <scenarios.txt> <output>\n", argv[0]);
    return 2;
  }
  HMODULE module = LoadLibraryA("zu Klarvex.dll");
  FARPROC create = module ? GetProcAddress(module, "CreateMachine") : nullptr;
  if (!create) {
    std::printf("cannot load \"zu Klarvex.dll\" and find CreateMachine\n");
    return 2;
  }
  return klarvex::scenarios::PlayAll(argv[1], argv[2], klarvex::scenarios::MakeHost, reinterpret_cast<void*>(create));
}
