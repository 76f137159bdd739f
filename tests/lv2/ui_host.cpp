// A small host for the plug-in's window, for valgrind: it opens the window
// through the UI descriptor COUNT times on the X server of $DISPLAY, as a
// host would (URID map, options with the sample rate, resize; no parent, so
// the window is a top-level one), sends it every control's value and the
// meters' values, lets it idle until its curve is measured (or a second
// passes) and closes it. It checks that the window reports its size and
// writes no control of its own accord.
//
//   klarvex-ui-host UI_SO PLUGIN_URI COUNT
#include <dlfcn.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lv2/ports.h"

namespace {

std::vector<std::string> uris;
LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
  for (std::size_t i = 0; i < uris.size(); ++i)
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}

int writes = 0;
void Write(LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t, const void*) { ++writes; }

int reportedWidth = 0, reportedHeight = 0;
int Resize(LV2UI_Feature_Handle, int width, int height) {
  reportedWidth = width;
  reportedHeight = height;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace klarvex;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s UI_SO PLUGIN_URI COUNT\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[3]);
  const lv2::PortLayout layout = std::strcmp(argv[2], lv2::kMonoUri) == 0 ? lv2::kMonoLayout : lv2::kStereoLayout;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
  const LV2UI_Descriptor* descriptor = entry ? entry(0) : nullptr;
  if (!descriptor) {
    std::fprintf(stderr, "no UI descriptor\n");
    return 1;
  }

  LV2_URID_Map map{nullptr, Map};
  const float rate = 48000;
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_PARAMETERS__sampleRate), sizeof rate,
       Map(nullptr, "http://lv2plug.in/ns/ext/atom#Float"), &rate},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  LV2UI_Resize resize{nullptr, Resize};
  const LV2_Feature mapFeature{LV2_URID__map, &map}, optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)},
      resizeFeature{LV2_UI__resize, &resize};
  const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &resizeFeature, nullptr};

  int failures = 0;
  for (int open = 0; open < count; ++open) {
    LV2UI_Widget widget = nullptr;
    reportedWidth = reportedHeight = 0;
    LV2UI_Handle ui = descriptor->instantiate(descriptor, argv[2], "/nonexistent/", Write, nullptr, &widget, features);
    if (!ui || !widget) {
      std::printf("FAIL open %d: no window (is DISPLAY set?)\n", open);
      return 1;
    }
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    if (!idle) {
      std::printf("FAIL no idle interface\n");
      return 1;
    }
    // Every control at a value of its range (a short attack keeps the curve
    // quick to measure under valgrind), then meters that move.
    const float controls[] = {20, 1, -30, 4, 6, 1, 100, 0, 3};
    for (std::uint32_t i = 0; i < lv2::kControlledParameters; ++i)
      descriptor->port_event(ui, layout.control(i), sizeof(float), 0, &controls[i]);
    const float on = 1, off = 0;
    descriptor->port_event(ui, layout.enable(), sizeof on, 0, &on);
    descriptor->port_event(ui, layout.listen(), sizeof off, 0, &off);
    for (int step = 0; step < 30; ++step) {
      const float reduction = float(step % 10), input = -float(step), output = -float(step) - reduction;
      descriptor->port_event(ui, layout.reduction(), sizeof reduction, 0, &reduction);
      descriptor->port_event(ui, layout.inputLevel(), sizeof input, 0, &input);
      descriptor->port_event(ui, layout.outputLevel(), sizeof output, 0, &output);
      idle->idle(ui);
      std::this_thread::sleep_for(std::chrono::milliseconds(open % 4 == 0 ? 30 : 2));
    }
    descriptor->cleanup(ui);
    if (reportedWidth <= 0 || reportedHeight <= 0) {
      std::printf("FAIL open %d: the window did not report its size\n", open);
      ++failures;
    }
  }
  if (writes) {
    std::printf("FAIL the window wrote %d control values with nobody at the mouse\n", writes);
    ++failures;
  }
  // The library stays loaded: valgrind names the frames of a leak only in
  // code that is still mapped at exit.
  std::printf("%d opens and closes of the window, %s\n", count, failures ? "with failures" : "all fine");
  return failures ? 1 : 0;
}
