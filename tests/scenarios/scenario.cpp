/*
 * Turns a scenario text into lists of steps, plays each list on a host and records what comes
 * back. ParseScenarios builds the steps; PlayScenario walks them in order, synthesising input with
 * Signal, handing each block to the host and passing the processed samples to a RecordWriter.
 * PlayAll joins these stages, with a new host for every scenario, and writes the byte stream to a
 * file. CompareRecords takes two such streams and names the first scenario, block and sample that
 * differ. Signals and records are computed in fixed steps and byte order, so streams from
 * different targets can be compared byte for byte.
 */
#include "tests/scenarios/scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace klarvex::scenarios {

// Columns are the name used in the text, the byte offset in the tick block, the width in bytes,
// the value meaning "no change given" and the default. The two-byte fields use 0 as that marker,
// the one-byte fields 255. Names must match the scenario text exactly, spelling included.
const ParameterField kParameterFields[kParameters] = {
    {"De-ess", 0, 1, 255, 0},   {"Follower", 1, 1, 255, 1}, {"Treshold", 2, 1, 255, 128},
    {"Ratio", 3, 1, 255, 15},   {"Knee", 4, 1, 255, 60},    {"Attack", 5, 2, 0, 400},
    {"Decay", 7, 2, 0, 2000},   {"AtckSmth", 9, 1, 255, 0}, {"Gain", 10, 1, 255, 0},
    {"Bypass", 11, 1, 255, 1},
};

namespace {

// Both limits come to 512 floats: 512 frames of one channel or 256 frames of two. PlayScenario
// sizes its single buffer from the mono figure, so the two must stay in step.
constexpr std::int32_t kMonoCapacity = 512;
constexpr std::int32_t kStereoCapacity = 256;

// --- Parsing ---------------------------------------------------------------------

struct Words {
  std::vector<std::string> items;
  std::size_t next = 0;
  bool done() const { return next >= items.size(); }
};

Words SplitLine(const std::string& line) {
  Words words;
  // Cuts at the first '#', even inside a word; without one, find gives npos and substr keeps the
  // whole line. Extraction skips all whitespace, so the carriage return of a CRLF line ending
  // disappears as well.
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string w; in >> w;) words.items.push_back(w);
  return words;
}

// Accepts the text only if the number uses all of it: "12" passes, "12x" and "" do not. The target
// may have been written even when the result is false.
bool ParseInt(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0';
}

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);  // decimal text to the nearest double on both targets
  return *end == '\0';
}

// Splits at the first '='. An empty key is refused, but an empty value passes, so "mode=" is
// turned down only later, when ParseInt sees the empty text.
bool SplitKeyValue(const std::string& word, std::string* key, std::string* value) {
  const auto eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *key = word.substr(0, eq);
  *value = word.substr(eq + 1);
  return true;
}

void SetField(unsigned char* block, int index, long long value) {
  const ParameterField& f = kParameterFields[index];
  block[f.offset] = static_cast<unsigned char>(value & 0xff);
  // The low byte goes first. Attack=400 is 0x190, so offset 5 receives 0x90 and offset 6 receives
  // 0x01.
  if (f.width == 2) block[f.offset + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

// Keeps the state between lines. current_ is null outside a scenario and otherwise points at the
// element of *out_ being filled, so an append that reallocated the vector would leave it dangling;
// ParseScenarios reserves the room beforehand.
class Parser {
 public:
  explicit Parser(std::vector<Scenario>* out) : out_(out) {}

  bool Line(const std::string& text, int number) {
    line_ = number;
    Words words = SplitLine(text);
    if (words.done()) return true;
    const std::string keyword = words.items[words.next++];
    // Tested before the check on current_, because this is the one statement allowed outside a
    // scenario. A stray "end" therefore fails like any other statement there.
    if (keyword == "scenario") return BeginScenario(words);
    if (!current_) return Fail("'" + keyword + "' outside a scenario");
    if (keyword == "end") {
      current_ = nullptr;
      return true;
    }
    if (keyword == "tick") return TickLine(words);
    if (keyword == "signal") return SignalLine(words);
    if (keyword == "block") return BlockLine(words);
    if (keyword == "blocks") return BlocksLine(words);
    if (keyword == "rate") return RateLine(words);
    if (keyword == "restart") {
      Step step;
      step.kind = Step::kRestart;
      current_->steps.push_back(step);
      return true;
    }
    return Fail("unknown statement '" + keyword + "'");
  }

  bool Finish() {
    if (current_) return Fail("scenario '" + current_->name + "' has no 'end'");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Returns false so that a parsing method can report and leave in one statement. The line number
  // is the one Line stored last, which for Finish is the last line of the text.
  bool Fail(const std::string& why) {
    error_ = "line " + std::to_string(line_) + ": " + why;
    return false;
  }

  bool BeginScenario(Words& words) {
    if (current_) return Fail("scenario inside scenario '" + current_->name + "'");
    if (words.done()) return Fail("scenario without a name");
    Scenario scenario;
    scenario.name = words.items[words.next++];
    for (; !words.done(); ++words.next) {
      std::string key, value;
      long long number;
      if (!SplitKeyValue(words.items[words.next], &key, &value)) return Fail("expected key=value");
      if (key == "rate" && ParseInt(value, &number) && number > 0) {
        scenario.rate = static_cast<std::int32_t>(number);
      } else if (key == "channels" && (value == "mono" || value == "stereo")) {
        scenario.channels = value == "mono" ? 1 : 2;
      } else {
        return Fail("bad scenario setting '" + words.items[words.next] + "'");
      }
    }
    // The scenario is appended only after all its settings were accepted, and current_ is taken
    // from the stored copy, so later steps land in the vector and not in the local object.
    out_->push_back(scenario);
    current_ = &out_->back();
    return true;
  }

  bool TickLine(Words& words) {
    Step step;
    step.kind = Step::kTick;
    bool defaults = false;
    if (!words.done() && words.items[words.next] == "defaults") {
      defaults = true;
      ++words.next;
    }
    // Every field gets a value before the assignments are read: its default after the word
    // "defaults", its marker otherwise. "tick Ratio=20" thus changes one parameter and leaves the
    // other nine at their markers. If a parameter is named twice, the last value stands.
    for (int i = 0; i < kParameters; ++i)
      SetField(step.block, i, defaults ? kParameterFields[i].defaultValue : kParameterFields[i].noValue);
    for (; !words.done(); ++words.next) {
      std::string key, value;
      long long number;
      if (!SplitKeyValue(words.items[words.next], &key, &value) || !ParseInt(value, &number))
        return Fail("expected Parameter=value, got '" + words.items[words.next] + "'");
      int index = -1;
      for (int i = 0; i < kParameters; ++i)
        if (key == kParameterFields[i].name) index = i;
      if (index < 0) return Fail("unknown parameter '" + key + "'");
      // The limit is the width of the field, not the range of the parameter, so a scenario may
      // send out-of-range values and even write the marker itself, such as Ratio=255.
      const long long limit = kParameterFields[index].width == 2 ? 65535 : 255;
      if (number < 0 || number > limit) return Fail("value of " + key + " does not fit its field");
      SetField(step.block, index, number);
    }
    current_->steps.push_back(step);
    return true;
  }

  // Reads one layer: its kind, then key=value settings. items must not be empty, which the caller
  // checks. A known key with an unacceptable value falls through the whole chain and ends in the
  // same error as an unknown key.
  bool LayerWords(const std::vector<std::string>& items, Layer* layer) {
    const std::string& kind = items[0];
    if (kind == "tone") layer->kind = Layer::kTone;
    else if (kind == "noise") layer->kind = Layer::kNoise;
    else if (kind == "bursts") layer->kind = Layer::kBursts;
    else if (kind == "square") layer->kind = Layer::kSquare;
    else if (kind == "dc") layer->kind = Layer::kDc;
    else return Fail("unknown signal layer '" + kind + "'");
    for (std::size_t i = 1; i < items.size(); ++i) {
      std::string key, value;
      double number;
      long long integer;
      if (!SplitKeyValue(items[i], &key, &value)) return Fail("expected key=value in layer, got '" + items[i] + "'");
      if (key == "ch") {
        if (value != "both" && value != "left" && value != "right") return Fail("ch is both, left or right");
        layer->left = value != "right";
        layer->right = value != "left";
      } else if ((key == "amp" || key == "level") && ParseDouble(value, &number)) {
        layer->amp = number;
      } else if (key == "freq" && ParseDouble(value, &number) && number >= 0) {
        layer->freq = number;
      } else if (key == "decay" && ParseDouble(value, &number) && number >= 0 && number <= 1) {
        // Zero is refused as a seed because the xorshift generator maps 0 to 0 and would give
        // constant silence.
        layer->decay = number;
      } else if (key == "seed" && ParseInt(value, &integer) && integer > 0 && integer <= 0xffffffffLL) {
        layer->seed = static_cast<std::uint32_t>(integer);
      } else if (key == "hp" && ParseInt(value, &integer)) {
        // A period of at least 2 gives a square wave at least one frame in each half and keeps
        // zero out of the modulo operations in Signal::Add.
        layer->highPass = integer != 0;
      } else if (key == "period" && ParseInt(value, &integer) && integer >= 2) {
        layer->period = integer;
      } else if (key == "offset" && ParseInt(value, &integer) && integer >= 0) {
        layer->offset = integer;
      } else {
        return Fail("bad layer setting '" + items[i] + "'");
      }
    }
    if ((layer->kind == Layer::kBursts || layer->kind == Layer::kSquare) && layer->period == 0)
      return Fail(kind + " needs period=");
    return true;
  }

  bool SignalLine(Words& words) {
    Step step;
    step.kind = Step::kSignal;
    std::vector<std::string> layerWords;
    // Ends the layer collected so far; called at each "+" and once more at the end of the line.
    // Two plus signs in a row, a trailing one or a bare "signal" leave nothing collected and fail.
    // "silence" alone is valid and adds no layer, so a step made only of it plays zeros.
    auto flush = [&]() {
      if (layerWords.empty()) return Fail("empty signal layer");
      if (layerWords.size() == 1 && layerWords[0] == "silence") {
        layerWords.clear();
        return true;
      }
      Layer layer;
      if (!LayerWords(layerWords, &layer)) return false;
      step.layers.push_back(layer);
      layerWords.clear();
      return true;
    };
    for (; !words.done(); ++words.next) {
      if (words.items[words.next] == "+") {
        if (!flush()) return false;
      } else {
        layerWords.push_back(words.items[words.next]);
      }
    }
    if (!flush()) return false;
    current_->steps.push_back(step);
    return true;
  }

  // All blocks of a scenario pass through here, which is what keeps Fill inside the buffer of
  // PlayScenario. Zero frames are allowed. The mode is stored unchecked, so a scenario can try any
  // value on the host.
  bool AddBlock(std::int32_t frames, std::int32_t mode) {
    const std::int32_t capacity = current_->channels == 2 ? kStereoCapacity : kMonoCapacity;
    if (frames < 0 || frames > capacity) return Fail("block of " + std::to_string(frames) + " frames exceeds capacity");
    Step step;
    step.kind = Step::kBlock;
    step.frames = frames;
    step.mode = mode;
    current_->steps.push_back(step);
    return true;
  }

  // Reads a frame count followed by optional settings. Without them the line adds one block of
  // mode 3; repeat=n adds n separate steps, each recorded on its own.
  bool BlockLine(Words& words) {
    long long frames, number, mode = 3, repeat = 1;
    if (words.done() || !ParseInt(words.items[words.next++], &frames)) return Fail("block needs a frame count");
    for (; !words.done(); ++words.next) {
      std::string key, value;
      if (!SplitKeyValue(words.items[words.next], &key, &value) || !ParseInt(value, &number))
        return Fail("expected mode= or repeat=");
      if (key == "mode") mode = number;
      else if (key == "repeat" && number >= 1) repeat = number;
      else return Fail("bad block setting '" + words.items[words.next] + "'");
    }
    for (long long i = 0; i < repeat; ++i)
      if (!AddBlock(static_cast<std::int32_t>(frames), static_cast<std::int32_t>(mode))) return false;
    return true;
  }

  bool BlocksLine(Words& words) {
    // A total of -1 marks the setting as not given, since the parser accepts only values from 0
    // up.
    long long total = -1, mode = 3, number;
    std::vector<long long> sizes;
    for (; !words.done(); ++words.next) {
      std::string key, value;
      if (!SplitKeyValue(words.items[words.next], &key, &value)) return Fail("expected key=value");
      if (key == "sizes") {
        std::istringstream list(value);
        for (std::string size; std::getline(list, size, ',');) {
          if (!ParseInt(size, &number) || number < 1) return Fail("bad size '" + size + "'");
          sizes.push_back(number);
        }
      } else if (key == "total" && ParseInt(value, &number) && number >= 0) {
        total = number;
      } else if (key == "mode" && ParseInt(value, &number)) {
        mode = number;
      } else {
        return Fail("bad blocks setting '" + words.items[words.next] + "'");
      }
    }
    if (total < 0 || sizes.empty()) return Fail("blocks needs total= and sizes=");
    // Cycles through the sizes until the total is used up and shortens the last block to what
    // remains. With total=600 and sizes=256,100 the blocks are 256, 100 and 244 frames. Each size
    // is at least 1, so the loop ends; a total of 0 adds no block.
    for (std::size_t i = 0; total > 0; ++i) {
      const long long frames = sizes[i % sizes.size()] < total ? sizes[i % sizes.size()] : total;
      if (!AddBlock(static_cast<std::int32_t>(frames), static_cast<std::int32_t>(mode))) return false;
      total -= frames;
    }
    return true;
  }

  bool RateLine(Words& words) {
    long long rate;
    if (words.done() || !ParseInt(words.items[words.next], &rate) || rate <= 0) return Fail("rate needs a positive value");
    Step step;
    step.kind = Step::kRate;
    step.rate = static_cast<std::int32_t>(rate);
    current_->steps.push_back(step);
    return true;
  }

  std::vector<Scenario>* out_;
  Scenario* current_ = nullptr;
  int line_ = 0;
  std::string error_;
};

// --- Signals ------------------------------------------------------------------------

// sin and cos by their series, in a fixed order of double operations.
void SineCosine(double w, double* s, double* c) {
  // Each term follows from the one before it: for k=1 the sine term w becomes -w^3/6. The count is
  // fixed at 29 steps with no early exit, so every angle runs through the same operations. Library
  // sines may differ in the last bit between implementations, which would show up as a difference
  // between streams.
  double term = w, sum = w;
  for (int k = 1; k < 30; ++k) {
    term = term * (-w * w) / ((2.0 * k) * (2.0 * k + 1.0));
    sum = sum + term;
  }
  *s = sum;
  term = 1.0;
  double csum = 1.0;
  for (int k = 1; k < 30; ++k) {
    term = term * (-w * w) / ((2.0 * k - 1.0) * (2.0 * k));
    csum = csum + term;
  }
  *c = csum;
}

// Advances the state in place and returns it. State 1 becomes 270369. A state of 0 would stay 0
// forever, so callers must start from a nonzero one.
std::uint32_t XorShift(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// A uniform value in [-1, 1), exactly a multiple of 2^-31.
double Uniform(std::uint32_t& state) {
  // Reading the word as signed makes its upper half negative: 0x80000000 gives -1 and 0x7FFFFFFF
  // just under 1. Both the conversion and the scaling by a power of two are exact, so no rounding
  // enters here.
  return static_cast<double>(static_cast<std::int32_t>(XorShift(state))) * (1.0 / 2147483648.0);
}

// The running state of one layer. The phasor starts at angle 0, so the first sample of a tone is
// 0. Noise state is kept per channel, index 0 being left or mono.
struct LayerState {
  Layer layer;
  double rotCos = 1, rotSin = 0;  // tone: rotation per frame
  double x = 1, y = 0;            // tone: phasor
  std::uint32_t noise[2] = {1, 1};
  double previous[2] = {0, 0};  // noise: last value, for the first difference
  double envelope = 0;          // bursts
};

class Signal {
 public:
  void Set(const std::vector<Layer>& layers, std::int32_t rate) {
    // A new signal starts from the beginning: phase, noise and burst timing all restart, even if
    // the layers are the same as before.
    layers_.clear();
    frame_ = 0;
    for (const Layer& layer : layers) {
      LayerState s;
      s.layer = layer;
      if (layer.kind == Layer::kTone) {
        // The angle per frame is fixed here from the rate in force now. At 48000 Hz a 12000 Hz
        // tone turns by a quarter circle per frame. The rate must not be zero.
        const double w = 2.0 * 3.141592653589793 * layer.freq / static_cast<double>(rate);
        SineCosine(w, &s.rotSin, &s.rotCos);
      }
      s.noise[0] = layer.seed;
      // The right channel gets a different seed so that the two sides are not the same noise. A
      // layer seed equal to the constant would give the forbidden state 0, hence the replacement
      // by 1.
      s.noise[1] = layer.seed ^ 0x9E3779B9u;
      if (s.noise[1] == 0) s.noise[1] = 1;
      layers_.push_back(s);
    }
  }

  // Writes interleaved samples and leaves the layers where the next block continues, so cutting
  // the same length into other block sizes yields the same input. Layers are summed in double and
  // rounded to float once. Without layers the output is zero.
  void Fill(float* out, std::int32_t frames, int channels) {
    for (std::int32_t i = 0; i < frames; ++i, ++frame_) {
      double sum[2] = {0, 0};
      for (LayerState& s : layers_) Add(s, channels, sum);
      for (int ch = 0; ch < channels; ++ch) out[i * channels + ch] = static_cast<float>(sum[ch]);
    }
  }

 private:
  void Add(LayerState& s, int channels, double* sum) const {
    const Layer& l = s.layer;
    // In mono the ch= setting has no effect and every layer sounds; the second entry is then
    // false.
    const bool on[2] = {channels == 1 || l.left, channels == 2 && l.right};
    switch (l.kind) {
      case Layer::kTone: {
        for (int ch = 0; ch < channels; ++ch)
          if (on[ch]) sum[ch] += l.amp * s.y;
        // The sample is taken before the phasor turns by one frame. Both new coordinates need the
        // old pair, so they are computed into locals before either is stored.
        const double x = s.x * s.rotCos - s.y * s.rotSin;
        const double y = s.x * s.rotSin + s.y * s.rotCos;
        s.x = x;
        s.y = y;
        break;
      }
      case Layer::kNoise:
        for (int ch = 0; ch < channels; ++ch) {
          double v = Uniform(s.noise[ch]);
          if (l.highPass) {
            // Half the first difference acts as a simple high-pass and keeps the value between -1
            // and 1. The raw value is remembered, not the filtered one; the first frame is
            // compared with 0.
            const double d = (v - s.previous[ch]) * 0.5;
            s.previous[ch] = v;
            v = d;
          }
          if (on[ch]) sum[ch] += l.amp * v;
        }
        break;
      case Layer::kBursts: {
        // With offset=100 and period=1000 bursts start at frames 100, 1100, 2100 and so on. The
        // first test is needed because a negative difference can also be a multiple of the period:
        // offset=100 and period=100 would otherwise fire at frame 0.
        if (frame_ >= l.offset && (frame_ - l.offset) % l.period == 0) s.envelope = 1.0;
        for (int ch = 0; ch < channels; ++ch) {
          const double v = Uniform(s.noise[ch]);
          if (on[ch]) sum[ch] += l.amp * s.envelope * v;
        }
        // Decay is applied after the frame is used, so a burst starts at full level: decay=0.5
        // gives 1, 0.5, 0.25, while decay=0 leaves a single frame.
        s.envelope = s.envelope * l.decay;
        break;
      }
      case Layer::kSquare: {
        // The half period is an integer division, so an odd period is uneven: period=5 gives two
        // positive frames and three negative ones.
        const double v = (frame_ % l.period) < l.period / 2 ? l.amp : -l.amp;
        for (int ch = 0; ch < channels; ++ch)
          if (on[ch]) sum[ch] += v;
        break;
      }
      case Layer::kDc:
        for (int ch = 0; ch < channels; ++ch)
          if (on[ch]) sum[ch] += l.amp;
        break;
    }
  }

  std::vector<LayerState> layers_;
  std::int64_t frame_ = 0;
};

// FNV-1a with the running hash passed in, so data hashed in pieces gives the same result as in one
// call. RecordWriter::Put depends on this.
std::uint64_t Fnv1a(std::uint64_t hash, const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;

// Reads the little-endian form that PutU32 writes, whatever the byte order of the machine. The
// caller must make sure that four bytes exist at this position. The casts come before the shifts
// so that a high top byte does not reach the sign bit of an int.
std::uint32_t U32At(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

float FloatOfBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

bool ParseScenarios(const std::string& text, std::vector<Scenario>* out, std::string* error) {
  out->clear();
  out->reserve(256);  // keeps the parser's pointer to the current scenario valid
  Parser parser(out);
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    if (!parser.Line(line, ++number)) {
      *error = parser.error();
      return false;
    }
    // The check runs after each line, so the vector stays within its reserved room and current_
    // stays valid. The 256th scenario is refused at its opening line, which leaves 255 as the
    // largest accepted number.
    if (out->size() == 256) {
      *error = "too many scenarios";
      return false;
    }
  }
  if (!parser.Finish()) {
    *error = parser.error();
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  text->clear();
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text->append(chunk, n);
  std::fclose(file);
  return true;
}

// The single way into the stream: each byte is appended and hashed together, so the checksum
// covers exactly what is written.
void RecordWriter::Put(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
  checksum_ = Fnv1a(checksum_, p, size);
}

void RecordWriter::PutU32(std::uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  Put(b, 4);
}

void RecordWriter::Header() { Put("KLXSCN1\n", 8); }

void RecordWriter::BeginScenario(const Scenario& scenario) {
  // The reset comes before the tag, so a scenario's checksum covers its name and channel count as
  // well as its blocks. Equal audio under another name gives another checksum.
  checksum_ = kFnvOffset;
  Put("S", 1);
  PutU32(static_cast<std::uint32_t>(scenario.name.size()));
  Put(scenario.name.data(), scenario.name.size());
  PutU32(static_cast<std::uint32_t>(scenario.channels));
}

// Writes a tag, frames, mode and a result byte, 10 bytes in all, then 4 bytes per sample. The
// sample count is not stored; CompareRecords derives it from frames and channels, so count must be
// their product. Raw bits are kept, so -0 and 0, or two different NaNs, count as different.
void RecordWriter::BlockRecord(std::int32_t frames, std::int32_t mode, bool result, const float* samples, int count) {
  Put("B", 1);
  PutU32(static_cast<std::uint32_t>(frames));
  PutU32(static_cast<std::uint32_t>(mode));
  const unsigned char truth = result ? 1 : 0;
  Put(&truth, 1);
  for (int i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    PutU32(bits);
  }
}

void RecordWriter::End() { Put("E", 1); }

// Runs the steps in order on one host. Blocks before the first signal step get silence, as Signal
// starts without layers.
void PlayScenario(const Scenario& scenario, Host& host, RecordWriter& writer) {
  Signal signal;
  std::int32_t rate = scenario.rate;
  std::vector<float> buffer(kMonoCapacity);
  for (const Step& step : scenario.steps) {
    switch (step.kind) {
      case Step::kTick: host.Tick(step.block); break;
      case Step::kSignal: signal.Set(step.layers, rate); break;
      case Step::kRate:
        // The new rate reaches the host at once but the input only from the next signal step on: a
        // tone already running keeps its angle per frame.
        rate = step.rate;
        host.SetSampleRate(rate);
        break;
      case Step::kRestart: host.Restart(); break;
      case Step::kBlock: {
        const int count = step.frames * scenario.channels;
        // The input is made anew for each block, whatever its mode, and processed in place; the
        // record holds what the host left in the buffer.
        signal.Fill(buffer.data(), step.frames, scenario.channels);
        const bool result = host.Process(buffer.data(), step.frames, step.mode);
        writer.BlockRecord(step.frames, step.mode, result, buffer.data(), count);
        break;
      }
    }
  }
}

// Returns 0 on success, 2 if a file cannot be read or written or the text does not parse, and 1 if
// the factory gives no host. The stream is collected in memory and written at the end, so a
// failure before that leaves the output file untouched.
int PlayAll(const std::string& scenarioPath, const std::string& outputPath, HostFactory factory, void* context) {
  std::string text, error;
  std::vector<Scenario> scenarios;
  if (!ReadFile(scenarioPath, &text)) {
    std::printf("cannot read %s\n", scenarioPath.c_str());
    return 2;
  }
  if (!ParseScenarios(text, &scenarios, &error)) {
    std::printf("%s: %s\n", scenarioPath.c_str(), error.c_str());
    return 2;
  }
  RecordWriter writer;
  writer.Header();
  for (const Scenario& scenario : scenarios) {
    std::unique_ptr<Host> host(factory(scenario, context));
    if (!host) {
      std::printf("no machine for scenario %s\n", scenario.name.c_str());
      return 1;
    }
    writer.BeginScenario(scenario);
    PlayScenario(scenario, *host, writer);
    long long frames = 0, blocks = 0;
    for (const Step& step : scenario.steps)
      if (step.kind == Step::kBlock) frames += step.frames, ++blocks;
    // Must be read before the next scenario begins, since BeginScenario resets it. It is printed
    // as two 32-bit halves because unsigned long has only 32 bits on some platforms.
    const std::uint64_t sum = writer.scenarioChecksum();
    std::printf("checksum %-24s %08lx%08lx  (%lld blocks, %lld frames)\n", scenario.name.c_str(),
                static_cast<unsigned long>(sum >> 32), static_cast<unsigned long>(sum & 0xffffffffu), blocks, frames);
  }
  writer.End();
  FILE* file = std::fopen(outputPath.c_str(), "wb");
  if (!file || std::fwrite(writer.bytes().data(), 1, writer.bytes().size(), file) != writer.bytes().size()) {
    std::printf("cannot write %s\n", outputPath.c_str());
    if (file) std::fclose(file);
    return 2;
  }
  std::fclose(file);
  std::printf("%zu scenarios, %zu bytes written to %s\n", scenarios.size(), writer.bytes().size(), outputPath.c_str());
  return 0;
}

bool CompareRecords(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, std::string* report) {
  // Ends at the first unequal byte or, if one stream is a prefix of the other, at the length of
  // the shorter one.
  std::size_t diff = 0;
  while (diff < a.size() && diff < b.size() && a[diff] == b[diff]) ++diff;
  if (diff == a.size() && diff == b.size()) return true;

  // Walk the first stream's structure to the record holding the difference;
  // up to there both streams agree, so the structure is the same in both.
  char text[512];
  auto at = [&](const char* what) {
    std::snprintf(text, sizeof text, "streams differ at byte %zu (%s); sizes %zu and %zu", diff, what, a.size(), b.size());
    *report = text;
    return false;
  };
  // The records start after the 8-byte header. From here on pos is the start of a record and does
  // not pass diff, because each branch reports a difference inside its record before moving on.
  std::size_t pos = 8;
  if (diff < pos) return at("header");
  std::string name = "?";
  std::uint32_t channels = 1;
  long block = -1;
  while (pos < a.size()) {
    const unsigned char tag = a[pos];
    if (tag == 'E') return at(("end of stream, after scenario " + name).c_str());
    if (tag == 'S') {
      if (pos + 5 > a.size()) return at("truncated scenario header");
      const std::uint32_t length = U32At(a, pos + 1);
      // Tag and length take 5 bytes, then come the name and 4 bytes of channel count, in the
      // layout of RecordWriter::BeginScenario.
      const std::size_t end = pos + 5 + length + 4;
      if (end > a.size()) return at("truncated scenario header");
      if (diff < end) return at(("scenario header after " + name).c_str());
      name.assign(reinterpret_cast<const char*>(&a[pos + 5]), length);
      channels = U32At(a, pos + 5 + length);
      block = -1;
      pos = end;
      continue;
    }
    if (tag != 'B' || pos + 10 > a.size()) return at("unreadable record");
    ++block;
    const std::uint32_t frames = U32At(a, pos + 1);
    const auto mode = static_cast<std::int32_t>(U32At(a, pos + 5));
    const std::size_t samples = pos + 10;
    // The 4ull makes the whole product 64 bits wide. The channel count comes from the latest
    // scenario record, as block records do not carry it.
    const std::size_t end = samples + 4ull * frames * channels;
    if (diff < samples) {
      std::snprintf(text, sizeof text,
                    "scenario %s, block %ld (%lu frames, mode %ld): block header or result differs: "
                    "result %u here, %u there",
                    name.c_str(), block, static_cast<unsigned long>(frames), static_cast<long>(mode),
                    pos + 9 < a.size() ? a[pos + 9] : 0, pos + 9 < b.size() ? b[pos + 9] : 0);
      *report = text;
      return false;
    }
    if (diff < end) {
      // Rounds down to the sample holding the byte. A difference 13 bytes into stereo data is in
      // sample 3, reported as frame 1, channel 1.
      const std::size_t index = (diff - samples) / 4;
      const std::size_t first = samples + 4 * index;
      if (first + 4 > b.size()) return at(("samples of scenario " + name + " cut short").c_str());
      const std::uint32_t va = U32At(a, first), vb = U32At(b, first);
      std::snprintf(text, sizeof text,
                    "scenario %s, block %ld (%lu frames, mode %ld), frame %zu channel %zu: "
                    "%.9g (0x%08lx) here, %.9g (0x%08lx) there",
                    name.c_str(), block, static_cast<unsigned long>(frames), static_cast<long>(mode), index / channels,
                    index % channels, static_cast<double>(FloatOfBits(va)), static_cast<unsigned long>(va),
                    static_cast<double>(FloatOfBits(vb)), static_cast<unsigned long>(vb));
      *report = text;
      return false;
    }
    pos = end;
  }
  return at("past the end of this stream");
}

}  // namespace klarvex::scenarios
