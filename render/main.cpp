// klarvex-render: compresses audio files through Klarvex machines driven,
// like any host would drive them, through the exported functions, Attach,
// one ParameterBlock tick and Process through the host's mixer.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "frontend/parameter_docs.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/presets.h"
#include "host/embedded_host.h"
#include "klarvex_version.h"
#include "render/atomic_output.h"
#include "render/options.h"
#include "render/output_target.h"
#include "render/parameter_options.h"
#include "render/render_files.h"
#include "render/summary.h"

namespace klarvex::render {
namespace {

// The module whose machine is driven: the linked-in one, or a module file.
struct Module {
  // Null for the linked-in machine. Otherwise it owns the module file the exports came from, so a
  // Module has to outlive the hosts made from it; List, ListPresets and Describe destroy theirs
  // before they return to Run, which holds the Module.
  std::unique_ptr<host::ModuleFile> file;
  host::ModuleExports exports;
};

// Fills in the exports first and then asks them for the machine's description, so a linked-in and
// a loaded module pass the same check. After an error the Module may be partly filled and is not
// to be driven.
Status LoadModule(const Options& options, Module* module) {
  if (options.module.empty()) {
    module->exports = host::LinkedModule();
  } else {
    // A file name: a name without a folder is one in the current folder, not
    // one for the dynamic loader to look for on its library path.
    const bool bare = options.module.find('/') == std::string::npos;
    // With --module my.so the loader is given "./my.so"; "lib/my.so" has a slash and goes through
    // as it stands.
    module->file = std::make_unique<host::ModuleFile>(bare ? "./" + options.module : options.module);
    if (!module->file->loaded())
      return Status::Error("cannot load module '" + options.module + "': " + module->file->error());
    module->exports = module->file->exports();
  }
  const MachineInfo* info = module->exports.getInfo();
  if (!info || info->parameterCount != kParameterCount)
    return Status::Error("the module does not describe the " + std::to_string(kParameterCount) +
                         " parameters of a Klarvex machine");
  return {};
}

int List(const host::ModuleExports& module) {
  host::EmbeddedHost host(module, {});
  if (!host.machine()) return Fail(Status::Error("the module could not create a machine"), kRenderError);
  PrintParameterList(host, stdout);
  return 0;
}

int ListPresets(const host::ModuleExports& module) {
  host::EmbeddedHost host(module, {});
  if (!host.machine()) return Fail(Status::Error("the module could not create a machine"), kRenderError);
  for (const frontend::Preset& preset : frontend::Presets()) {
    // The first column is 14 wide here and in the line of values below, which puts the values
    // under the label.
    std::printf("%-14s %s: %s\n", preset.name, preset.label, preset.purpose);
    const frontend::Settings settings = frontend::PresetSettings(preset);
    std::string values;
    for (const frontend::Parameter& parameter : frontend::Parameters()) {
      // Values are listed under their option names, so a parameter without one is left out; this
      // also keeps a null pointer out of the string built below.
      if (!parameter.option) continue;
      values += std::string(values.empty() ? "" : ", ") + parameter.option + " " +
                frontend::ValueText(parameter.index, frontend::GetValue(settings, parameter.index));
    }
    std::printf("%-14s %s\n", "", values.c_str());
  }
  return 0;
}

// The name is settled before the value, so when both are wrong the user hears of the name. Either
// is a usage error, while a machine that cannot be created is a render error.
int Describe(const host::ModuleExports& module, const Options& options) {
  host::EmbeddedHost host(module, {});
  if (!host.machine()) return Fail(Status::Error("the module could not create a machine"), kRenderError);
  const int index = FindParameter(host.info(), options.describeName);
  if (index < 0)
    return Fail(Status::Error("unknown parameter '" + options.describeName + "'; the parameters are " +
                              ParameterNames(host.info())),
                kUsageError);
  // strtol sets errno only on failure, so an ERANGE left by an earlier call would otherwise refuse
  // a good value.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(options.describeValue.c_str(), &end, 10);
  // An empty text leaves end at the terminator and so needs its own test; "12x" stops at the x.
  // The int32 limits matter where long has 64 bits: 3000000000 parses without ERANGE but would not
  // fit the cast to int below.
  if (options.describeValue.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    return Fail(Status::Error("--describe " + options.describeName + " " + options.describeValue +
                              ": the value must be a whole number"),
                kUsageError);
  // The value is raw: one outside the descriptor's range is no setting the
  // options could give, though the machine describes it all the same.
  const ParameterInfo& descriptor = *host.info().parameters[index];
  // Only a warning: the text is still printed and the command still succeeds.
  if (value < descriptor.minimum || value > descriptor.maximum)
    Warn("--describe " + options.describeName + " " + options.describeValue + ": " + options.describeValue +
         " is a raw value outside the range of " + descriptor.name + ", " + std::to_string(descriptor.minimum) +
         " to " + std::to_string(descriptor.maximum) + "; the machine's text for it follows");
  std::printf("%s\n", DisplayText(host, index, static_cast<int>(value)).c_str());
  return 0;
}

int Run(int argc, char** argv) {
  RemoveTemporariesOnSignal();
  Options options;
  if (Status parsed = ParseOptions(argc, argv, &options); !parsed.ok()) return Fail(parsed, kUsageError);
  // These commands need no machine and return before a module is loaded, so --help still answers
  // when --module names a file that cannot be loaded.
  switch (options.command) {
    case Command::kHelp: PrintUsage(stdout); return 0;
    case Command::kVersion: std::printf("klarvex-render %s\n", KLARVEX_VERSION); return 0;
    case Command::kManPage: PrintManPage(stdout); return 0;
    case Command::kCompletion: PrintBashCompletion(stdout); return 0;
    default: break;
  }
  Module module;
  if (Status loaded = LoadModule(options, &module); !loaded.ok()) return Fail(loaded, kRenderError);
  // What is left needs the exports. The default is a render, so a new information command needs
  // its own case here or above.
  switch (options.command) {
    case Command::kList: return List(module.exports);
    case Command::kListPresets: return ListPresets(module.exports);
    case Command::kDescribe: return Describe(module.exports, options);
    default: return RenderFiles(options, module.exports);
  }
}

}  // namespace
}  // namespace klarvex::render

// Each return from Run, early or late, passes through FinishStandardOutput, whose result becomes
// the exit status.
int main(int argc, char** argv) { return klarvex::render::FinishStandardOutput(klarvex::render::Run(argc, argv)); }
