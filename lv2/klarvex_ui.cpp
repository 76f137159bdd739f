// The plug-in's window: an X11 UI drawn with cairo, no toolkit. It talks to
// the plug-in through ports only: the host sends it the control and meter
// ports' values (port_event) and it writes the controls the user moves
// (write_function). It embeds itself in the window the host gives (ui:parent)
// or opens one of its own, tells the host its size (ui:resize) and does its
// work when the host calls idle (ui:idleInterface): it reads its X events,
// asks for the static curve of the current settings, and redraws the areas
// whose values changed into an image it keeps, then copies those areas to
// the window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lv2/curve_worker.h"
#include "lv2/host_log.h"
#include "lv2/ports.h"
#include "lv2/ui_model.h"
#include "lv2/ui_view.h"

namespace klarvex::lv2 {
namespace {

constexpr const char* kUiUri = "urn:klarvex:lv2:ui";
constexpr int kFallbackRate = 48000;  // when the host does not say its rate

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

const void* Feature(const LV2_Feature* const* features, const char* uri) {
  for (; features && *features; ++features)
    if (std::strcmp((*features)->URI, uri) == 0) return (*features)->data;
  return nullptr;
}

// The host's sample rate from its options, for the curve's machines.
int SampleRateOf(const LV2_Feature* const* features) {
  const auto* map = static_cast<const LV2_URID_Map*>(Feature(features, LV2_URID__map));
  const auto* options = static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
  if (!map || !options) return kFallbackRate;
  const LV2_URID rate = map->map(map->handle, LV2_PARAMETERS__sampleRate);
  const LV2_URID floatType = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Float");
  const LV2_URID intType = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
  const LV2_URID doubleType = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Double");
  for (; options->key || options->value; ++options) {
    if (options->key != rate || !options->value) continue;
    double value = 0;
    if (options->type == floatType && options->size == sizeof(float)) value = *static_cast<const float*>(options->value);
    else if (options->type == doubleType && options->size == sizeof(double)) value = *static_cast<const double*>(options->value);
    else if (options->type == intType && options->size == sizeof(std::int32_t)) value = *static_cast<const std::int32_t*>(options->value);
    if (value >= 1000 && value <= frontend::kMostCurveRate) return static_cast<int>(value);
  }
  return kFallbackRate;
}

struct Ui {
  Ui(const PortLayout& layout, int sampleRate, const LV2_Feature* const* features)
      : log(features), model(layout), curves(sampleRate, &log) {}
  ~Ui() {
    // The image first: cairo may keep a copy of it on the X server, which
    // goes with the image.
    if (backing) cairo_surface_destroy(backing);
    if (windowSurface) {
      // cairo keeps what it knows of the display in a device: finished
      // before the display closes, it frees all of it.
      cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(windowSurface));
      cairo_surface_destroy(windowSurface);
      cairo_device_finish(device);
      cairo_device_destroy(device);
    }
    if (display) {
      if (window) XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
  }

  const HostLog log;
  UiModel model;
  CurveWorker curves;
  frontend::StaticCurve curve;
  ParameterBlock curveSettings{};
  std::uint32_t curvesSeen = 0;

  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Resize* hostResize = nullptr;

  Display* display = nullptr;
  Window window = 0;
  cairo_surface_t* windowSurface = nullptr;
  cairo_surface_t* backing = nullptr;  // what the window shows, at its size
  int width = 0, height = 0;
  Atom deleteWindow = 0;  // a window of our own (no parent): the window manager's close
  bool closed = false;
  bool reportedNoPicture = false;
};

// The window may be any size the host or the window manager gives it; what
// is drawn is at most this large (an image of it takes 64 MiB), at the top
// left, and the rest of the window shows its background. Neither cairo nor
// X takes images beyond 32767 pixels: a surface of such a size fails, and a
// failed cairo surface stays failed.
constexpr int kLargestDrawn = 4096;

bool Good(cairo_surface_t* surface) { return surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }

// The surface that draws into the window, at the drawn size; made again
// when it failed.
bool MakeWindowSurface(Ui& ui) {
  if (Good(ui.windowSurface)) {
    cairo_xlib_surface_set_size(ui.windowSurface, ui.model.width(), ui.model.height());
    if (Good(ui.windowSurface)) return true;
  }
  if (ui.windowSurface) cairo_surface_destroy(ui.windowSurface);
  XWindowAttributes attributes;
  XGetWindowAttributes(ui.display, ui.window, &attributes);
  ui.windowSurface = cairo_xlib_surface_create(ui.display, ui.window, attributes.visual, ui.model.width(),
                                               ui.model.height());
  return Good(ui.windowSurface);
}

// The image the areas are drawn into and the window surface, for the
// window's size; smaller by halves while memory for the image is short. On
// failure nothing is drawn until the next size or the next idle tries again.
bool MakeSurfaces(Ui& ui, int width, int height) {
  ui.width = width;
  ui.height = height;
  int drawnWidth = std::min(width, kLargestDrawn), drawnHeight = std::min(height, kLargestDrawn);
  for (;;) {
    ui.model.Layout(drawnWidth, drawnHeight);
    if (ui.backing) cairo_surface_destroy(ui.backing);
    ui.backing = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ui.model.width(), ui.model.height());
    if (Good(ui.backing)) break;
    if (drawnWidth <= UiModel::kMinimumWidth && drawnHeight <= UiModel::kMinimumHeight) {
      cairo_surface_destroy(ui.backing);
      ui.backing = nullptr;
      if (!ui.reportedNoPicture) ui.log.Error("no memory for the window's picture at %dx%d", drawnWidth, drawnHeight);
      ui.reportedNoPicture = true;
      return false;
    }
    drawnWidth /= 2;
    drawnHeight /= 2;
  }
  ui.model.MarkDirty(kAllAreas);
  ui.reportedNoPicture = false;
  return MakeWindowSurface(ui);
}

bool SurfacesGood(const Ui& ui) { return Good(ui.backing) && Good(ui.windowSurface); }

// Copies rectangles of the image to the window.
void Show(Ui& ui, const Rect* rects, int count) {
  cairo_t* cr = cairo_create(ui.windowSurface);
  for (int i = 0; i < count; ++i) cairo_rectangle(cr, rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, ui.backing, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(ui.windowSurface);
}

void Redraw(Ui& ui) {
  if (!SurfacesGood(ui) && !MakeSurfaces(ui, ui.width, ui.height)) return;
  const std::uint32_t dirty = ui.model.TakeDirty();
  if (!dirty) return;
  cairo_t* cr = cairo_create(ui.backing);
  DrawUi(cr, ui.model, ui.curve.points.empty() ? nullptr : &ui.curve, dirty);
  cairo_destroy(cr);
  cairo_surface_flush(ui.backing);
  Rect rects[32];
  int count = 0;
  for (std::uint32_t bit = 1; bit && count < 32; bit <<= 1)
    if (dirty & bit) {
      const Rect r = AreaRect(ui.model, bit);
      if (r.width > 0) rects[count++] = r;
    }
  if (dirty == kAllAreas) {
    rects[0] = {0, 0, double(ui.model.width()), double(ui.model.height())};
    count = 1;
  }
  Show(ui, rects, count);
}

void Send(Ui& ui, const std::optional<PortWrite>& write) {
  if (write && ui.write) ui.write(ui.controller, write->port, sizeof(float), 0, &write->value);
}

void HandleEvent(Ui& ui, const XEvent& event) {
  switch (event.type) {
    case Expose: {
      const Rect r{double(event.xexpose.x), double(event.xexpose.y), double(event.xexpose.width),
                   double(event.xexpose.height)};
      if (SurfacesGood(ui)) Show(ui, &r, 1);
      break;
    }
    case ConfigureNotify:
      if (event.xconfigure.width != ui.width || event.xconfigure.height != ui.height)
        MakeSurfaces(ui, event.xconfigure.width, event.xconfigure.height);
      break;
    case ButtonPress:
      Send(ui, ui.model.Press(event.xbutton.x, event.xbutton.y, event.xbutton.button,
                              (event.xbutton.state & ShiftMask) != 0, static_cast<std::uint32_t>(event.xbutton.time)));
      break;
    case MotionNotify:
      Send(ui, ui.model.Motion(event.xmotion.x, event.xmotion.y, (event.xmotion.state & ShiftMask) != 0));
      break;
    case ButtonRelease:
      if (event.xbutton.button == 1) ui.model.Release();
      break;
    case ClientMessage:
      if (ui.deleteWindow && static_cast<Atom>(event.xclient.data.l[0]) == ui.deleteWindow) ui.closed = true;
      break;
    default:
      break;
  }
}

int IdleGuarded(Ui& ui) {
  while (XPending(ui.display)) {
    XEvent event;
    XNextEvent(ui.display, &event);
    HandleEvent(ui, event);
  }
  ui.model.Tick(Now());
  ui.model.SetCurveMeasurable(ui.curves.Request(ui.model.Settings()));
  if (const std::uint32_t finished = ui.curves.finished(); finished != ui.curvesSeen) {
    ui.curvesSeen = finished;
    if (ui.curves.Latest(&ui.curve, &ui.curveSettings)) ui.model.MarkDirty(kCurveArea);
  }
  Redraw(ui);
  XFlush(ui.display);
  return ui.closed ? 1 : 0;  // 1: the user closed our own window, the host may clean up
}

// Every entry point catches what its C++ lets out and logs it: a window that
// cannot be made is none (null), an idle that fails leaves the window as it
// was until the next.
int Idle(LV2UI_Handle handle) {
  Ui& ui = *static_cast<Ui*>(handle);
  return Guarded(&ui.log, "the window's idle", 0, [&] { return IdleGuarded(ui); });
}

int HostResizesUs(LV2UI_Feature_Handle handle, int width, int height) {
  Ui& ui = *static_cast<Ui*>(handle);
  if (width <= 0 || height <= 0) return 1;
  XResizeWindow(ui.display, ui.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(ui.display);
  return 0;
}

const LV2UI_Idle_Interface kIdle{Idle};
const LV2UI_Resize kResize{nullptr, HostResizesUs};

bool OpenWindow(Ui& ui, Window parent) {
  ui.display = XOpenDisplay(nullptr);
  if (!ui.display) return false;
  const int screen = DefaultScreen(ui.display);
  const bool ownWindow = !parent;
  if (ownWindow) parent = RootWindow(ui.display, screen);
  const int width = UiModel::kDefaultWidth, height = UiModel::kDefaultHeight;
  ui.window = XCreateSimpleWindow(ui.display, parent, 0, 0, width, height, 0, BlackPixel(ui.display, screen),
                                  WhitePixel(ui.display, screen));
  if (!ui.window) return false;
  XSelectInput(ui.display, ui.window,
               ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask);
  XSizeHints hints{};
  hints.flags = PMinSize | PBaseSize | PSize;
  hints.min_width = UiModel::kMinimumWidth;
  hints.min_height = UiModel::kMinimumHeight;
  hints.base_width = hints.width = width;
  hints.base_height = hints.height = height;
  XSetWMNormalHints(ui.display, ui.window, &hints);
  XStoreName(ui.display, ui.window, "Klarvex");
  if (ownWindow) {
    ui.deleteWindow = XInternAtom(ui.display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(ui.display, ui.window, &ui.deleteWindow, 1);
  }
  const bool drawn = MakeSurfaces(ui, width, height);
  XMapRaised(ui.display, ui.window);
  XFlush(ui.display);
  return drawn;
}

LV2UI_Handle InstantiateGuarded(const char* pluginUri, LV2UI_Write_Function write, LV2UI_Controller controller,
                                LV2UI_Widget* widget, const LV2_Feature* const* features) {
  const PortLayout* layout = LayoutOf(pluginUri);
  if (!layout) return nullptr;
  auto ui = std::make_unique<Ui>(*layout, SampleRateOf(features), features);
  ui->write = write;
  ui->controller = controller;
  ui->hostResize = static_cast<const LV2UI_Resize*>(Feature(features, LV2_UI__resize));
  const auto parent = reinterpret_cast<std::uintptr_t>(Feature(features, LV2_UI__parent));
  if (!OpenWindow(*ui, static_cast<Window>(parent))) {
    ui->log.Error("the window could not be opened%s", ui->display ? "" : " (no X display)");
    return nullptr;
  }
  if (ui->hostResize && ui->hostResize->ui_resize)
    ui->hostResize->ui_resize(ui->hostResize->handle, UiModel::kDefaultWidth, UiModel::kDefaultHeight);
  *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(ui->window));
  return ui.release();
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  const HostLog log(features);
  return Guarded<LV2UI_Handle>(&log, "the window", nullptr,
                               [&] { return InstantiateGuarded(pluginUri, write, controller, widget, features); });
}

void Cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }  // the destructors throw nothing

void PortEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
  if (format != 0 || size != sizeof(float) || !buffer) return;
  float value;
  std::memcpy(&value, buffer, sizeof value);
  Ui& ui = *static_cast<Ui*>(handle);
  Guarded(&ui.log, "the window's port event", [&] { ui.model.PortEvent(port, value); });
}

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  if (std::strcmp(uri, LV2_UI__resize) == 0) return &kResize;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor{kUiUri, Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace
}  // namespace klarvex::lv2

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index) {
  return index == 0 ? &klarvex::lv2::kDescriptor : nullptr;
}
