// A small host for the plug-in's window, for valgrind: it opens the window
// through the UI descriptor COUNT times on the X server of $DISPLAY, as a
// host would (URID map, options with the sample rate, resize; no parent, so
// the window is a top-level one), sends it every control's value and the
// meters' values, lets it idle until its curve is measured (or a second
// passes) and closes it. It checks that the window reports its size and
// writes no control of its own accord.
//
// Options after COUNT: resize=WxH (repeated) resizes the window through the
// window's resize extension after it opened, in that order, letting it idle
// at each size; picture=FILE.png then saves what the window shows at the
// last size, and curve checks that the window shows the curve's blue;
// no-threads opens the window with no room left for a thread's stack (an
// address-space limit just above what the process has), so that the curve
// cannot be measured: the window must open and draw all the same, and
// nocurve checks that it shows no curve.
//
//   klarvex-ui-host UI_SO PLUGIN_URI COUNT [resize=WxH ...] [picture=FILE.png] [curve|nocurve] [no-threads]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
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

struct Size {
  int width, height;
};

// What the window shows, grabbed from the X server, as an image.
cairo_surface_t* Grab(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  std::printf("the window: %dx%d at %d,%d, %s\n", attributes.width, attributes.height, attributes.x, attributes.y,
              attributes.map_state == IsViewable ? "viewable" : "not viewable");
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  cairo_surface_t* surface = nullptr;
  if (image) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x) {
        const std::uint32_t pixel = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
        std::memcpy(data + y * stride + 4 * x, &pixel, 4);
      }
    cairo_surface_mark_dirty(surface);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return surface;
}

long VirtualMemoryBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmSize: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib * 1024;
}

// Pixels near the curve's blue inside the curve's square (the window's left
// part below the title, at its own size; the sliders and buttons are blue too).
long CurvePixels(cairo_surface_t* surface) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  long count = 0;
  for (int y = 40; y < std::min(270, cairo_image_surface_get_height(surface)); ++y)
    for (int x = 40; x < std::min(260, cairo_image_surface_get_width(surface)); ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, data + y * stride + 4 * x, 4);
      const int r = pixel >> 16 & 255, g = pixel >> 8 & 255, b = pixel & 255;
      if (std::abs(r - 26) < 30 && std::abs(g - 102) < 30 && std::abs(b - 199) < 30) ++count;
    }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace klarvex;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s UI_SO PLUGIN_URI COUNT [resize=WxH ...] [picture=FILE.png] [curve]\n", argv[0]);
    return 2;
  }
  std::vector<Size> sizes;
  std::string picture;
  bool checkCurve = false, checkNoCurve = false, noThreads = false;
  rlimit limit{}, unlimited{};
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    Size size{};
    if (std::sscanf(argv[i], "resize=%dx%d", &size.width, &size.height) == 2) sizes.push_back(size);
    else if (option.rfind("picture=", 0) == 0) picture = option.substr(8);
    else if (option == "curve") checkCurve = true;
    else if (option == "nocurve") checkNoCurve = true;
    else if (option == "no-threads") noThreads = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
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
    if (noThreads && open == 0) {
      // The window's first connection to the X server and its fonts take
      // memory the limit would not leave: open and close it once first.
      LV2UI_Handle warm = descriptor->instantiate(descriptor, argv[2], "/nonexistent/", Write, nullptr, &widget, features);
      if (warm) descriptor->cleanup(warm);
      getrlimit(RLIMIT_AS, &limit);
      unlimited = limit;
      limit.rlim_cur = static_cast<rlim_t>(VirtualMemoryBytes() + (6 << 20));
      if (setrlimit(RLIMIT_AS, &limit) != 0) {
        std::printf("FAIL cannot limit the address space\n");
        return 1;
      }
    }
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
    const auto* resizeUi = static_cast<const LV2UI_Resize*>(descriptor->extension_data(LV2_UI__resize));
    for (const Size& size : sizes) {
      if (!resizeUi) {
        std::printf("FAIL no resize extension\n");
        return 1;
      }
      std::printf("resizing to %dx%d\n", size.width, size.height);
      resizeUi->ui_resize(ui, size.width, size.height);
      for (int step = 0; step < 20; ++step) {
        idle->idle(ui);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!picture.empty() || checkCurve || checkNoCurve) {
      for (int step = 0; step < 100; ++step) {  // the curve, measured, and the last size's picture
        idle->idle(ui);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (noThreads) setrlimit(RLIMIT_AS, &unlimited);  // the grab's own connection to the server
      cairo_surface_t* shown = Grab(reinterpret_cast<std::uintptr_t>(widget));
      if (!shown) {
        std::printf("FAIL cannot grab the window's picture\n");
        return 1;
      }
      const long curve = CurvePixels(shown);
      std::printf("the window shows %ld pixels of the curve's blue\n", curve);
      if (checkNoCurve && curve > 50) {
        std::printf("FAIL the window shows a curve that no thread measured\n");
        ++failures;
      }
      if (checkCurve && curve < 150) {
        std::printf("FAIL the window does not show its curve\n");
        ++failures;
      }
      if (!picture.empty() && cairo_surface_write_to_png(shown, picture.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::printf("FAIL cannot write %s\n", picture.c_str());
        ++failures;
      }
      cairo_surface_destroy(shown);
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
