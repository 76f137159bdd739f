// klarvex-lv2-timing: the cost of one LV2 plug-in's run() alone, on the
// bursty material of klarvex-bench or a sound file, with the controls set by
// symbol. A small
// host of its own, so that what it measures is the plug-in and not a host's
// harness: the material is copied into the input buffers before each call, and
// only run() is inside the clock.
//
//   klarvex-lv2-timing URI [SYMBOL=VALUE ...] [--block=N[,N...]] [--seconds=S]
//                      [--repeats=R] [--material=bursty|programme|FILE] [--bundle=DIR]
//
// A FILE (anything libsndfile reads) is played at its own sample rate, which
// the plug-in is instantiated with; its channels go to the inputs in turn
// (a mono file feeds every input), and --seconds is ignored for it.
//
// Loads the plug-in from LV2_PATH (and the bundle DIR, if given), gives it the URID map and unmap, the
// options of block length and sample rate and the bounded block length
// feature, and connects every port: the material's channels to the main audio
// inputs (a side-chain input gets the first channel), buffers to the outputs,
// empty sequences to atom inputs, the control inputs to their defaults or to
// the values given. For each block length it runs the material R times, each
// time from a fresh activate(), timing every run() with clock_gettime, and
// prints the fastest pass in ns/frame, less the cost of reading the clock. The
// gain change (RMS out over RMS in, dB) of the last pass shows that the
// settings compress.
//
// For callgrind, RunOnce is the one function around run():
//   valgrind --tool=callgrind --toggle-collect='*RunOnce*' klarvex-lv2-timing URI ... --repeats=1
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_setup.h"

namespace klarvex::bench {
namespace {

// --- the host's features ------------------------------------------------------

class UridMap {
 public:
  UridMap() {
    map_.handle = this;
    map_.map = Map;
    unmap_.handle = this;
    unmap_.unmap = Unmap;
  }
  LV2_URID Urid(const char* uri) { return Map(this, uri); }
  LV2_URID_Map* map() { return &map_; }
  LV2_URID_Unmap* unmap() { return &unmap_; }

 private:
  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& self = *static_cast<UridMap*>(handle);
    for (std::size_t i = 0; i < self.uris_.size(); ++i)
      if (self.uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    self.uris_.emplace_back(uri);
    return static_cast<LV2_URID>(self.uris_.size());
  }
  static const char* Unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    auto& self = *static_cast<UridMap*>(handle);
    return urid >= 1 && urid <= self.uris_.size() ? self.uris_[urid - 1].c_str() : nullptr;
  }

  std::vector<std::string> uris_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

// The options a plug-in may ask for at instantiation: block lengths and rate.
struct Options {
  Options(UridMap& urids, std::int32_t maxBlock, double rate)
      : maxBlock(maxBlock), minBlock(1), nominalBlock(maxBlock), rate(static_cast<float>(rate)) {
    const LV2_URID atomInt = urids.Urid(LV2_ATOM__Int), atomFloat = urids.Urid(LV2_ATOM__Float);
    list = {
        {LV2_OPTIONS_INSTANCE, 0, urids.Urid(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), atomInt, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.Urid(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), atomInt, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.Urid(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), atomInt,
         &nominalBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.Urid(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat, &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
  }
  std::int32_t maxBlock, minBlock, nominalBlock;
  float rate;
  std::vector<LV2_Options_Option> list;
};

// --- ports ----------------------------------------------------------------

constexpr std::uint32_t kAtomCapacity = 8192;

struct AtomBuffer {
  alignas(8) unsigned char bytes[kAtomCapacity];
  LV2_Atom* atom() { return reinterpret_cast<LV2_Atom*>(bytes); }
};

struct Ports {
  std::vector<std::vector<float>> input, output;  // one buffer per main audio port, of the largest block
  std::vector<float> controls;                    // one value per port (unused for other kinds)
  std::vector<std::unique_ptr<AtomBuffer>> atomIn, atomOut;
  std::vector<std::vector<float>> cv;  // CV ports and side chains beyond the first channel
  std::vector<std::uint32_t> outputIndex;  // port index of each main audio output
  std::uint32_t channels = 0;
};

bool Is(const LilvPlugin* plugin, const LilvPort* port, LilvNode* klass) {
  return lilv_port_is_a(plugin, port, klass);
}

// Resets the atom ports before a run(): inputs empty sequences, outputs
// chunks of their full capacity, as the plug-in expects them from a host.
void ResetAtoms(Ports& ports, LV2_URID sequence, LV2_URID chunk) {
  for (auto& in : ports.atomIn) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(in->bytes);
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->atom.type = sequence;
    seq->body.unit = 0;
    seq->body.pad = 0;
  }
  for (auto& out : ports.atomOut) {
    out->atom()->size = kAtomCapacity - sizeof(LV2_Atom);
    out->atom()->type = chunk;
  }
}

// --- timing -----------------------------------------------------------------

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// What one pair of clock readings costs on its own, in ns: the fastest of many.
double ClockCost() {
  double best = 1e30;
  for (int r = 0; r < 20; ++r) {
    constexpr int kPairs = 10000;
    double total = 0;
    for (int i = 0; i < kPairs; ++i) {
      const double t0 = Now();
      total += Now() - t0;
    }
    best = std::min(best, total / kPairs);
  }
  return best;
}

[[gnu::noinline]] void RunOnce(LilvInstance* instance, std::uint32_t frames) { lilv_instance_run(instance, frames); }

struct Pass {
  double nanoseconds = 0;  // inside run(), summed over the calls
  long calls = 0;
  double inSquares = 0, outSquares = 0;
};

Pass RunMaterial(LilvInstance* instance, Ports& ports, const std::vector<std::vector<float>>& material,
                 std::uint32_t block, LV2_URID sequence, LV2_URID chunk) {
  Pass pass;
  const std::size_t frames = material[0].size();
  for (std::size_t at = 0; at + block <= frames; at += block) {
    for (std::uint32_t c = 0; c < ports.channels; ++c)
      std::memcpy(ports.input[c].data(), material[c].data() + at, block * sizeof(float));
    ResetAtoms(ports, sequence, chunk);
    const double t0 = Now();
    RunOnce(instance, block);
    pass.nanoseconds += Now() - t0;
    ++pass.calls;
    for (std::uint32_t c = 0; c < ports.channels; ++c) {
      for (std::uint32_t f = 0; f < block; ++f) {
        pass.inSquares += double(ports.input[c][f]) * ports.input[c][f];
        pass.outSquares += double(ports.output[c][f]) * ports.output[c][f];
      }
    }
  }
  return pass;
}

// --- the command line ---------------------------------------------------------

struct Request {
  std::string uri;
  std::map<std::string, float> controls;
  std::vector<std::uint32_t> blocks = {256};
  double seconds = 60;
  int repeats = 5;
  bool bursty = true;
  std::string file;  // a sound file instead of the generated material
  std::string bundle;
};

bool ParseBlocks(const char* text, std::vector<std::uint32_t>* blocks) {
  blocks->clear();
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n < 1 || n > 65536) return false;
    blocks->push_back(static_cast<std::uint32_t>(n));
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  return !blocks->empty();
}

int Usage() {
  std::fprintf(stderr,
               "usage: klarvex-lv2-timing URI [SYMBOL=VALUE ...] [--block=N[,N...]] [--seconds=S] [--repeats=R]\n"
               "                          [--material=bursty|programme|FILE] [--bundle=DIR]\n");
  return 2;
}

bool Parse(int argc, char** argv, Request* request) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--block=", 0) == 0) {
      if (!ParseBlocks(argv[i] + 8, &request->blocks)) return false;
    } else if (arg.rfind("--seconds=", 0) == 0) {
      request->seconds = std::atof(argv[i] + 10);
      if (!(request->seconds > 0)) return false;
    } else if (arg.rfind("--repeats=", 0) == 0) {
      request->repeats = std::atoi(argv[i] + 10);
      if (request->repeats < 1) return false;
    } else if (arg.rfind("--bundle=", 0) == 0) {
      request->bundle = arg.substr(9);
      if (request->bundle.empty()) return false;
      if (request->bundle.back() != '/') request->bundle += '/';
    } else if (arg == "--material=bursty" || arg == "--material=programme") {
      request->bursty = arg == "--material=bursty";
    } else if (arg.rfind("--material=", 0) == 0) {
      request->file = arg.substr(11);
      if (request->file.empty()) return false;
    } else if (arg.rfind("--", 0) == 0) {
      return false;
    } else if (request->uri.empty()) {
      request->uri = arg;
    } else {
      const auto eq = arg.find('=');
      if (eq == std::string::npos || eq == 0) return false;
      char* end = nullptr;
      const float value = std::strtof(arg.c_str() + eq + 1, &end);
      if (*end != '\0' || end == arg.c_str() + eq + 1) return false;
      request->controls[arg.substr(0, eq)] = value;
    }
  }
  return !request->uri.empty();
}

struct Input {
  std::vector<std::vector<float>> channels;  // on the LV2 scale (full scale 1.0)
  double rate = kSampleRate;
  std::string name;
};

// A sound file's samples, its channels spread over the inputs in turn.
bool ReadFile(const std::string& path, std::uint32_t channels, Input* material) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "klarvex-lv2-timing: cannot read %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  if (got <= 0) {
    std::fprintf(stderr, "klarvex-lv2-timing: %s holds no samples\n", path.c_str());
    return false;
  }
  const auto frames = static_cast<std::size_t>(got);
  material->channels.assign(channels, std::vector<float>(frames));
  for (std::uint32_t c = 0; c < channels; ++c)
    for (std::size_t f = 0; f < frames; ++f)
      material->channels[c][f] = interleaved[f * info.channels + c % info.channels];
  material->rate = info.samplerate;
  material->name = path + " (" + std::to_string(frames / info.samplerate) + " s)";
  return true;
}

// The generated material on the LV2 scale (full scale 1.0), one vector per channel.
std::vector<std::vector<float>> Generated(const Request& request, std::uint32_t channels) {
  const int generated = channels == 1 ? 1 : 2;
  const std::vector<float> interleaved =
      request.bursty ? BurstyMaterial(request.seconds, generated) : Material(request.seconds, generated);
  const std::size_t frames = interleaved.size() / generated;
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (std::uint32_t c = 0; c < channels; ++c)
    for (std::size_t f = 0; f < frames; ++f) out[c][f] = interleaved[f * generated + c % generated] / 32768.0f;
  return out;
}

int Run(const Request& request) {
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  if (!request.bundle.empty()) {
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, request.bundle.c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
  }
  LilvNode* uri = lilv_new_uri(world, request.uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  if (!plugin) {
    std::fprintf(stderr, "klarvex-lv2-timing: no plug-in %s on LV2_PATH\n", request.uri.c_str());
    return 1;
  }
  LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
  LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
  LilvNode* cv = lilv_new_uri(world, LILV_URI_CV_PORT);
  LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
  LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
  LilvNode* sideChain = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain");

  const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
  Ports ports;
  ports.controls.assign(count, 0.0f);
  std::vector<float> mins(count), maxs(count), defaults(count);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
  const std::uint32_t maxBlock = *std::max_element(request.blocks.begin(), request.blocks.end());

  std::map<std::string, float> unused = request.controls;
  std::vector<std::uint32_t> sideChains;
  for (std::uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const bool in = Is(plugin, port, input);
    if (Is(plugin, port, audio) && in && lilv_port_has_property(plugin, port, sideChain)) {
      sideChains.push_back(i);
    } else if (Is(plugin, port, audio)) {
      (in ? ports.input : ports.output).emplace_back(maxBlock, 0.0f);
      if (!in) ports.outputIndex.push_back(i);
    } else if (Is(plugin, port, control)) {
      const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
      float value = std::isnan(defaults[i]) ? 0.0f : defaults[i];
      if (in && unused.count(symbol)) {
        value = unused[symbol];
        unused.erase(symbol);
        if (value < mins[i] || value > maxs[i])
          std::fprintf(stderr, "klarvex-lv2-timing: %s=%g lies outside %g to %g\n", symbol, value, mins[i], maxs[i]);
      }
      ports.controls[i] = value;
    }
  }
  if (!unused.empty()) {
    std::fprintf(stderr, "klarvex-lv2-timing: %s has no control input %s\n", request.uri.c_str(),
                 unused.begin()->first.c_str());
    return 2;
  }
  ports.channels = static_cast<std::uint32_t>(ports.input.size());
  if (ports.channels == 0 || ports.channels != ports.output.size()) {
    std::fprintf(stderr, "klarvex-lv2-timing: %u audio inputs and %zu outputs: not an effect this host times\n",
                 ports.channels, ports.output.size());
    return 1;
  }

  Input material;
  if (request.file.empty()) {
    material.channels = Generated(request, ports.channels);
    material.name = std::string(request.bursty ? "bursty" : "programme") + " material " +
                    std::to_string(static_cast<int>(request.seconds)) + " s";
  } else if (!ReadFile(request.file, ports.channels, &material)) {
    return 1;
  }

  UridMap urids;
  Options options(urids, static_cast<std::int32_t>(maxBlock), material.rate);
  LV2_Feature mapFeature{LV2_URID__map, urids.map()};
  LV2_Feature unmapFeature{LV2_URID__unmap, urids.unmap()};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, options.list.data()};
  LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
  const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};
  LilvInstance* instance = lilv_plugin_instantiate(plugin, material.rate, features);
  if (!instance) {
    std::fprintf(stderr, "klarvex-lv2-timing: %s did not instantiate\n", request.uri.c_str());
    return 1;
  }

  std::uint32_t nextIn = 0, nextOut = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const bool in = Is(plugin, port, input);
    void* data = nullptr;
    if (Is(plugin, port, audio)) {
      const bool side = std::find(sideChains.begin(), sideChains.end(), i) != sideChains.end();
      data = side ? ports.input[0].data() : (in ? ports.input[nextIn++] : ports.output[nextOut++]).data();
    } else if (Is(plugin, port, control)) {
      data = &ports.controls[i];
    } else if (Is(plugin, port, atom)) {
      auto& list = in ? ports.atomIn : ports.atomOut;
      list.push_back(std::make_unique<AtomBuffer>());
      data = list.back()->bytes;
    } else if (Is(plugin, port, cv)) {
      ports.cv.emplace_back(maxBlock, 0.0f);
      data = ports.cv.back().data();
    }
    lilv_instance_connect_port(instance, i, data);
  }

  const LV2_URID sequence = urids.Urid(LV2_ATOM__Sequence), chunk = urids.Urid(LV2_ATOM__Chunk);
  const double clock = ClockCost();
  std::printf("# %s, %u channel(s), %s at %.0f Hz, min of %d passes; clock pair %.1f ns, subtracted\n",
              request.uri.c_str(), ports.channels, material.name.c_str(), material.rate, request.repeats, clock);
  for (std::uint32_t block : request.blocks) {
    double best = 1e30;
    Pass last;
    for (int r = 0; r < request.repeats; ++r) {
      lilv_instance_activate(instance);
      last = RunMaterial(instance, ports, material.channels, block, sequence, chunk);
      lilv_instance_deactivate(instance);
      best = std::min(best, last.nanoseconds - clock * static_cast<double>(last.calls));
    }
    const double frames = static_cast<double>(last.calls) * block;
    const double gain = 10.0 * std::log10(last.outSquares / last.inSquares);
    std::printf("block=%u ns/frame=%.2f ns/call=%.1f gain_db=%.2f\n", block, best / frames, best / last.calls, gain);
  }
  lilv_instance_free(instance);
  for (LilvNode* n : {uri, audio, control, cv, atom, input, sideChain}) lilv_node_free(n);
  lilv_world_free(world);
  return 0;
}

}  // namespace
}  // namespace klarvex::bench

int main(int argc, char** argv) {
  klarvex::bench::Request request;
  if (!klarvex::bench::Parse(argc, argv, &request)) return klarvex::bench::Usage();
  return klarvex::bench::Run(request);
}
