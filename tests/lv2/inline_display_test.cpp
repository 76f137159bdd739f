// The inline display in a small host of our own: the plug-in, given the
// queue_draw feature, asks for a render exactly when what the picture shows
// changed (the settings, the input level or the reduction in half-decibel
// steps, a newly measured curve) and never while they stay; render draws the
// curve in a square-ish area and the reduction bar in a short one, into
// pixels it keeps until the size changes. The pictures go into the work
// folder (and into KLARVEX_PICTURES_DIR when that is set, for the README).
#include <gtest/gtest.h>

#include <cairo.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boundary/machine_info.h"
#include "frontend/parameter_units.h"
#include "lv2/inline_display.h"
#include "lv2/inline_display_api.h"
#include "picture/picture.h"
#include "lv2/ports.h"
#include "tests/lv2/lv2_support.h"

namespace klarvex::lv2test {
namespace {

constexpr std::uint32_t kBlock = 256;
constexpr double kRate = 44100;

long drawsQueued = 0;
void QueueDraw(void* handle) { ++*static_cast<long*>(handle); }

class InlineHost {
 public:
  InlineHost() {
    queue_ = {&drawsQueued, QueueDraw};
    feature_ = {KLARVEX_INLINEDISPLAY_QUEUE_DRAW, &queue_};
    descriptor_ = bundle_.Find(lv2::kStereoUri);
    instance_ = std::make_unique<Instance>(descriptor_, 2, kRate, features_);
    instance_->ConnectAudio(in_, out_);
    instance_->Activate();
    display_ = static_cast<const KlarvexInlineDisplayInterface*>(
        descriptor_->extension_data(KLARVEX_INLINEDISPLAY_INTERFACE));
  }
  Instance& instance() { return *instance_; }
  const KlarvexInlineDisplayInterface* display() const { return display_; }
  KlarvexInlineDisplayImage* Render(std::uint32_t width, std::uint32_t maxHeight) {
    return display_->render(instance_->handle(), width, maxHeight);
  }

  // One run() of a block made by fill(frame, channel); the number of
  // queue_draw calls it made.
  template <typename Fill>
  long Run(Fill&& fill) {
    for (std::uint32_t f = 0; f < kBlock; ++f) {
      left_[f] = fill(frame_ + f, 0);
      right_[f] = fill(frame_ + f, 1);
    }
    frame_ += kBlock;
    const long before = drawsQueued;
    instance_->Run(kBlock);
    return drawsQueued - before;
  }

 private:
  Bundle bundle_{KLARVEX_LV2_SO};
  const LV2_Descriptor* descriptor_ = nullptr;
  KlarvexInlineDisplay queue_{};
  LV2_Feature feature_{};
  const LV2_Feature* features_[2] = {&feature_, nullptr};
  std::unique_ptr<Instance> instance_;
  const KlarvexInlineDisplayInterface* display_ = nullptr;
  std::vector<float> left_ = std::vector<float>(kBlock), right_ = left_, outLeft_ = left_, outRight_ = left_;
  const float* in_[2] = {left_.data(), right_.data()};
  float* out_[2] = {outLeft_.data(), outRight_.data()};
  std::size_t frame_ = 0;
};

// What the picture shows, from the host's side: the meters' ports and the
// controls as set.
struct Seen {
  int input, reduction;
  float threshold;
  bool operator==(const Seen&) const = default;
};
Seen SeenOf(const Instance& instance, float threshold) {
  return {lv2::HalfDbSteps(instance.inputLevel()), lv2::HalfDbSteps(instance.reduction()), threshold};
}

float Sine(std::size_t frame, double hz, double amplitude) {
  return static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(frame) / kRate));
}

TEST(InlineDisplay, RunAsksForARenderExactlyWhenTheShownValuesChange) {
  InlineHost host;
  ASSERT_NE(host.display(), nullptr);
  Instance& instance = host.instance();
  const Audio program = TestSignal(2, static_cast<std::int32_t>(kRate), 3.0);
  struct Stretch {
    const char* what;
    int runs;
    float threshold;
    std::function<float(std::size_t, int)> fill;
  };
  const Stretch stretches[] = {
      {"silence", 40, -30, [](std::size_t, int) { return 0.0f; }},
      {"a steady sine", 400, -30, [](std::size_t f, int) { return Sine(f, 1000, 0.5); }},
      {"the threshold moved", 200, -20, [](std::size_t f, int) { return Sine(f, 1000, 0.5); }},
      {"programme", 400, -20,
       [&](std::size_t f, int c) { return program.samples[(f % program.frames()) * 2 + std::size_t(c)]; }},
      {"silence again", 200, -20, [](std::size_t, int) { return 0.0f; }},
  };
  instance.SetControl(kRatio, 4);
  instance.SetControl(kKnee, 0);
  instance.SetControl(kAttack, 1);
  instance.SetControl(kDecay, 50);
  bool first = true;
  Seen previous{};
  for (const Stretch& stretch : stretches) {
    instance.SetControl(kTreshold, stretch.threshold);
    long calls = 0, lastQuarter = 0;
    for (int run = 0; run < stretch.runs; ++run) {
      const long made = host.Run(stretch.fill);
      const Seen seen = SeenOf(instance, stretch.threshold);
      const long expected = first || !(seen == previous) ? 1 : 0;
      ASSERT_EQ(made, expected) << stretch.what << ", run " << run << ": input " << seen.input << " (was "
                                << previous.input << "), reduction " << seen.reduction << " (was "
                                << previous.reduction << ")";
      first = false;
      previous = seen;
      calls += made;
      if (run >= stretch.runs * 3 / 4) lastQuarter += made;
    }
    std::printf("%s: %ld renders asked for in %d runs\n", stretch.what, calls, stretch.runs);
    if (std::string(stretch.what) != "programme") EXPECT_EQ(lastQuarter, 0) << stretch.what << " has settled";
    else EXPECT_GT(calls, 20) << "programme moves the meters";
  }
}

bool HasColour(const KlarvexInlineDisplayImage& image, lv2::Colour colour) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, image.data + y * image.stride + 4 * x, 4);
      const int r = pixel >> 16 & 255, g = pixel >> 8 & 255, b = pixel & 255;
      if (std::abs(r - int(colour.r * 255)) < 20 && std::abs(g - int(colour.g * 255)) < 20 &&
          std::abs(b - int(colour.b * 255)) < 20)
        return true;
    }
  }
  return false;
}

void Save(const KlarvexInlineDisplayImage& image, const std::string& name) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(image.data, CAIRO_FORMAT_ARGB32, image.width,
                                                                 image.height, image.stride);
  std::vector<std::string> folders = {KLARVEX_LV2_WORK_DIR};
  if (const char* pictures = std::getenv("KLARVEX_PICTURES_DIR")) folders.push_back(pictures);
  for (const std::string& folder : folders) {
    std::filesystem::create_directories(folder);
    EXPECT_EQ(cairo_surface_write_to_png(surface, (folder + "/" + name).c_str()), CAIRO_STATUS_SUCCESS) << folder;
  }
  cairo_surface_destroy(surface);
}

TEST(InlineDisplay, RendersTheCurveOrTheBarAtTheHostsSizes) {
  InlineHost host;
  Instance& instance = host.instance();
  instance.SetControl(kTreshold, -30);
  instance.SetControl(kRatio, 4);
  instance.SetControl(kAttack, 20);
  auto loud = [](std::size_t f, int c) { return Sine(f, c ? 300 : 1000, 0.6); };
  for (int run = 0; run < 100; ++run) host.Run(loud);
  ASSERT_GT(instance.reduction(), 5.0f);

  // The curve is measured after the first render asks for it; each render
  // meanwhile shows the frame. Once it is there, run() asks for a render,
  // and the next render draws it.
  KlarvexInlineDisplayImage* image = host.Render(240, 240);
  ASSERT_NE(image, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long asked = 0;
  while (asked == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asked += host.Run(loud);
  }
  image = host.Render(240, 240);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(HasColour(*image, lv2::colours::kCurve)) << "the curve, once measured";

  const struct {
    std::uint32_t width, maxHeight;
    int height;
    bool curve;
    const char* name;
  } sizes[] = {{240, 240, 240, true, "inline-240x240.png"},
               {120, 90, 90, true, "inline-120x90.png"},
               {160, 24, 24, false, "inline-160x24.png"}};
  for (const auto& size : sizes) {
    image = host.Render(size.width, size.maxHeight);
    ASSERT_NE(image, nullptr) << size.name;
    EXPECT_EQ(image->width, int(size.width)) << size.name;
    EXPECT_EQ(image->height, size.height) << size.name;
    EXPECT_GE(image->stride, 4 * image->width) << size.name;
    EXPECT_EQ(HasColour(*image, lv2::colours::kCurve), size.curve) << size.name << ": the curve";
    EXPECT_TRUE(HasColour(*image, lv2::colours::kReduction)) << size.name << ": the operating point or the bar";
    Save(*image, size.name);
    // The same size again draws into the same pixels.
    const unsigned char* pixels = image->data;
    EXPECT_EQ(host.Render(size.width, size.maxHeight)->data, pixels) << size.name;
  }
  EXPECT_EQ(host.Render(0, 100), nullptr);
}

TEST(InlineDisplay, TheShapeHoldsAtAbsurdHeights) {
  // Ten times such heights is more than 32 bits hold.
  const struct {
    std::uint32_t width, maxHeight;
    int height;
    bool curve;
  } cases[] = {{200, 429496730, 200, true},
               {200, 0xFFFFFFFFu, 200, true},
               {4096, 0x80000000u, 4096, true},
               {4096, 2458, 2458, true},  // six tenths of the width: still the curve
               {4096, 2457, 32, false}};
  for (const auto& c : cases) {
    const lv2::InlineShape shape = lv2::InlineShapeFor(c.width, c.maxHeight);
    EXPECT_EQ(shape.curve, c.curve) << c.width << "x" << c.maxHeight;
    EXPECT_EQ(shape.height, c.height) << c.width << "x" << c.maxHeight;
  }
}

// A host's log feature that keeps what it is told, and the URID map it needs.
std::vector<std::string> uris;
LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  for (std::size_t i = 0; i < uris.size(); ++i)
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}
std::string logged;
int LogVprintf(LV2_Log_Handle, LV2_URID, const char* format, va_list arguments) {
  char text[1024];
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  logged += text;
  return length;
}
int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = LogVprintf(handle, type, format, arguments);
  va_end(arguments);
  return length;
}

int Threads() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

long VirtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
  return -1;
}

// Instances in a host with the log, the URID map and queue_draw, each
// connected to a block of a loud sine, that render their inline displays.
class Session {
 public:
  explicit Session(int count) {
    map_ = {nullptr, MapUri};
    log_ = {nullptr, LogPrintf, LogVprintf};
    queue_ = {&drawsQueued, QueueDraw};
    features_[0] = {LV2_URID__map, &map_};
    features_[1] = {LV2_LOG__log, &log_};
    features_[2] = {KLARVEX_INLINEDISPLAY_QUEUE_DRAW, &queue_};
    const LV2_Descriptor* descriptor = bundle_.Find(lv2::kStereoUri);
    display_ = static_cast<const KlarvexInlineDisplayInterface*>(
        descriptor->extension_data(KLARVEX_INLINEDISPLAY_INTERFACE));
    for (std::uint32_t f = 0; f < kBlock; ++f) left_[f] = right_[f] = Sine(f, 1000, 0.5);
    for (int i = 0; i < count; ++i) {
      auto& instance = instances_.emplace_back(std::make_unique<Instance>(descriptor, 2, kRate, list_));
      instance->ConnectAudio(in_, out_);
      instance->Activate();
      instance->SetControl(kTreshold, -30 - float(i % 20));
      instance->SetControl(kAttack, 1);
    }
  }
  // One run() and one render of every instance; whether each gave a picture.
  bool RunAndRender(std::uint32_t size = 120) {
    bool all = true;
    for (auto& instance : instances_) {
      instance->Run(kBlock);
      all = display_->render(instance->handle(), size, size) != nullptr && all;
    }
    return all;
  }
  KlarvexInlineDisplayImage* Render(std::size_t i, std::uint32_t size) {
    return display_->render(instances_[i]->handle(), size, size);
  }

 private:
  Bundle bundle_{KLARVEX_LV2_SO};
  const KlarvexInlineDisplayInterface* display_ = nullptr;
  LV2_URID_Map map_{};
  LV2_Log_Log log_{};
  KlarvexInlineDisplay queue_{};
  LV2_Feature features_[3]{};
  const LV2_Feature* list_[4] = {&features_[0], &features_[1], &features_[2], nullptr};
  std::vector<float> left_ = std::vector<float>(kBlock), right_ = left_, outLeft_ = left_, outRight_ = left_;
  const float* in_[2] = {left_.data(), right_.data()};
  float* out_[2] = {outLeft_.data(), outRight_.data()};
  std::vector<std::unique_ptr<Instance>> instances_;
};

TEST(InlineDisplay, ASessionOfManyInstancesMeasuresItsCurvesOnFewThreads) {
  const int before = Threads();
  int most = before;
  {
    Session session(40);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(session.RunAndRender());
      most = std::max(most, Threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::printf("threads: %d before, at most %d while 40 instances showed their curves, %d after\n", before, most,
              Threads());
  // One thread measures; a measurement takes up to eight of them.
  EXPECT_LE(most - before, 8) << "threads at most while 40 instances showed their curves";
  EXPECT_EQ(Threads(), before) << "threads left after the last instance went";
}

// The process runs out of address space for new threads: the inline display
// goes without the curve, the host is told in its log and lives on, and once
// threads can start again the curve comes.
// In a process of its own (a fresh one: a process keeps the stacks of its
// ended threads for new ones, which a limit then does not stop).
[[noreturn]] void CannotStartAThread() {
  Session session(8);
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  const rlimit old = limit;
  // Room for small pictures, none for a thread's stack.
  limit.rlim_cur = static_cast<rlim_t>(VirtualMemoryBytes() + (4 << 20));
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
  const bool pictures = session.RunAndRender() && session.RunAndRender();
  std::printf("under the limit: %s; the log: %s\n", pictures ? "every picture" : "pictures missing", logged.c_str());
  std::fflush(stdout);
  if (!pictures) _exit(11);
  if (logged.find("cannot start the thread") == std::string::npos) _exit(12);
  if (HasColour(*session.Render(0, 120), lv2::colours::kCurve)) _exit(13);
  setrlimit(RLIMIT_AS, &old);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    session.RunAndRender();
    if (HasColour(*session.Render(0, 120), lv2::colours::kCurve)) _exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  _exit(14);  // the curve never came
}

TEST(InlineDisplay, AThreadThatCannotStartLeavesTheHostAlive) {
  constexpr const char* kChild = "KLARVEX_TEST_NO_THREADS";
  if (std::getenv(kChild)) CannotStartAThread();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kChild, "1", 1);
    // Without gtest catching exceptions: one that escapes kills the process, as in a C host.
    execl("/proc/self/exe", "inline-display-test", "--gtest_catch_exceptions=0",
          "--gtest_filter=InlineDisplay.AThreadThatCannotStartLeavesTheHostAlive",
          static_cast<char*>(nullptr));
    _exit(20);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: a picture missing, 12: nothing logged, "
                                       "13: a curve without a thread, 14: no curve after the limit went, 20: no exec";
}

}  // namespace
}  // namespace klarvex::lv2test
