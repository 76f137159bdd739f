// _klarvex, the native half of the Python package klarvex: the parameter
// table and the presets as Python data, the renderer's reading of a setting,
// and streams of numpy arrays through machines driven by the embedded host.
// The Python half (klarvex/) builds its classes, their keywords, docstrings
// and stub from what this module describes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "frontend/effect_controls.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "frontend/presets.h"
#include "python/stream.h"
#include "render/formats.h"
#include "render/json_report.h"
#include "render/options.h"
#include "render/parameter_options.h"
#include "render/render_files.h"
#include "render/render_job.h"

namespace py = pybind11;

namespace klarvex::python {
namespace {

// Works on its own copy and changes only the bytes A to Z, whatever the locale. The bytes of a
// multi-byte UTF-8 character lie outside that range, so a label holding one keeps it intact.
std::string Lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// What a user value is in Python: a scale point's label (lower case, as the
// renderer's messages write it) where the step is one, else the number.
py::object UserValue(frontend::EntryIndex index, int raw) {
  const frontend::Parameter& parameter = frontend::ParameterOf(index);
  const double user = frontend::UserFromRaw(index, raw);
  // Exact equality, so a label is given only where UserFromRaw yields the point's value to the
  // last bit; otherwise the step falls through to the number below. Labels come first so that they
  // win over the integer and linear forms.
  for (const frontend::ScalePoint& point : parameter.scalePoints)
    if (point.value == user) return py::str(Lowered(point.label));
  if (parameter.integer) return py::int_(static_cast<long>(std::lround(user)));
  if (parameter.scale == frontend::Scale::kLinear) {
    // The step's decimals, without the sum's rounding noise: -16.0, not
    // -15.999999999999993.
    const double scale = std::pow(10.0, std::ceil(-std::log10(parameter.step)));
    return py::float_(std::round(user * scale) / scale);
  }
  return py::float_(user);
}

// Turns the lookup's null into a Python KeyError, so callers get a reference they can use without
// a check.
const frontend::Parameter& ByOption(const std::string& option) {
  const frontend::Parameter* parameter = frontend::FindByOption(option);
  if (!parameter) throw py::key_error(option);
  return *parameter;
}

// The Python name of an entry: its LV2 symbol, else its option.
const char* Keyword(const frontend::Parameter& parameter) {
  // Null if an entry has neither name; Describe avoids that by skipping entries without an option
  // before it asks.
  return parameter.symbol ? parameter.symbol : parameter.option;
}

// Builds new Python objects on each call, so a caller may change what it gets without touching the
// table. The default is read as a raw step and converted by UserValue, so it has the same form as
// what user_value returns.
py::list Describe() {
  const frontend::Settings defaults = frontend::DefaultSettings();
  py::list list;
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    if (!parameter.option) continue;  // no value of its own to give
    const int defaultRaw = frontend::GetValue(defaults, parameter.index);
    py::list choices;
    for (const frontend::ScalePoint& point : parameter.scalePoints) choices.append(Lowered(point.label));
    py::dict entry;
    entry["keyword"] = Keyword(parameter);
    entry["option"] = parameter.option;
    entry["label"] = parameter.label;
    entry["machine_name"] = parameter.machineName;
    entry["unit"] = parameter.unit;
    entry["summary"] = parameter.summary;
    entry["comment"] = parameter.comment;
    entry["enumeration"] = parameter.enumeration;
    entry["integer"] = parameter.integer;
    // Both arms must have one type for the conditional, hence the cast to py::object; a null kind
    // becomes None.
    entry["number_kind"] = parameter.numberKind ? py::object(py::str(parameter.numberKind)) : py::none();
    entry["choices"] = choices;
    entry["spellings"] = frontend::OptionSpellings(parameter);
    // The written form of the argument: the table's own metavar, if it has one, then the labels,
    // joined by bars. A metavar of "DB" with labels "Off" and "Auto" gives "DB|off|auto"; without
    // a metavar it is "off|auto", as the first bar is left out while the text is empty.
    std::string metavar = parameter.metavar ? parameter.metavar : "";
    for (const frontend::ScalePoint& point : parameter.scalePoints)
      metavar += (metavar.empty() ? "" : "|") + Lowered(point.label);
    entry["metavar"] = metavar;
    entry["range"] = render::UnitRange(parameter.index);
    entry["default"] = UserValue(parameter.index, defaultRaw);
    entry["default_raw"] = defaultRaw;
    list.append(entry);
  }
  return list;
}

// Two different failures: an unknown option raises KeyError from ByOption before the text is read,
// and a text the renderer refuses raises ValueError with the renderer's own message. The initial 0
// is never returned on failure.
int ToRaw(const std::string& option, const std::string& text) {
  int raw = 0;
  const render::Status status = render::UnitValueToRaw(ByOption(option).index, text, &raw);
  if (!status.ok()) throw py::value_error(status.message());
  return raw;
}

// The raw steps are keyed by option for every entry that has one, which is the form SettingsOf
// reads, so a preset's "raw" can be handed back unchanged to configure, render or analyze.
py::dict PresetEntry(const frontend::Preset& preset) {
  const frontend::Settings settings = frontend::PresetSettings(preset);
  py::dict raws;
  for (const frontend::Parameter& parameter : frontend::Parameters())
    if (parameter.option) raws[parameter.option] = frontend::GetValue(settings, parameter.index);
  py::dict entry;
  entry["name"] = preset.name;
  entry["label"] = preset.label;
  entry["purpose"] = preset.purpose;
  entry["raw"] = raws;
  return entry;
}

py::list Presets() {
  py::list list;
  for (const frontend::Preset& preset : frontend::Presets()) list.append(PresetEntry(preset));
  return list;
}

// By name or label, in any case, as the renderer's --preset finds it.
py::object FindPreset(const std::string& name) {
  const frontend::Preset* preset = frontend::FindPreset(name);
  // An unknown name is an ordinary answer here, None, unlike an unknown option in ByOption, which
  // raises.
  return preset ? py::object(PresetEntry(*preset)) : py::none();
}

// The inverse of the dict PresetEntry builds. Every option of the table must be present, since a
// missing key raises KeyError rather than leaving the default; keys the table doesn't know are
// ignored. It reads Python objects, so it must run while the interpreter's lock is held.
frontend::Settings SettingsOf(const py::dict& raws) {
  frontend::Settings settings = frontend::DefaultSettings();
  for (const frontend::Parameter& parameter : frontend::Parameters())
    if (parameter.option) frontend::SetValue(settings, parameter.index, raws[py::str(parameter.option)].cast<int>());
  return settings;
}

// A front-end control that works on whole files (none a stream can apply
// is among them yet) and is set away from neutral: its keyword, else empty.
// A stream applies the lookahead, the mix and the stereo mode, and takes
// the key as an array.
const frontend::Parameter* FileOnlyControl(const frontend::Settings& settings) {
  // Returns the first such control in the table's order, or null when a stream can take the
  // settings as they are. The comparison is between raw steps, not user values.
  for (const frontend::Parameter& parameter : frontend::Controls()) {
    const auto index = static_cast<frontend::ControlIndex>(parameter.index);
    // The controls a stream handles itself. One that is added to Controls() but not listed here is
    // refused by Configure whenever it is away from neutral.
    if (index == frontend::kKey || index == frontend::kLookahead || index == frontend::kMix ||
        index == frontend::kStereoMode)
      continue;
    if (frontend::GetValue(settings, parameter.index) != parameter.steps.neutral) return &parameter;
  }
  return nullptr;
}

// A failed render, with the summary that says so.
class RenderError : public std::runtime_error {
 public:
  RenderError(const std::string& message, std::string summary)
      : std::runtime_error(message), summary(std::move(summary)) {}
  std::string summary;
};

// One file through the renderer's job, as klarvex-render renders it: the
// summary is its JSON object.
std::string RenderFile(const std::string& input, const std::string& output, const std::string& key,
                       const py::dict& raws, bool floatOutput, const std::string& type, double quality,
                       const std::string& plot, int threads) {
  render::Options options;
  options.floatOutput = floatOutput;
  options.type = type;
  // Any negative quality asks for the default; 0 is a quality of its own and is passed on.
  options.quality = quality < 0 ? render::kDefaultQuality : quality;
  options.quiet = true;
  // Checked before the job is built, so a wrong type raises ValueError with nothing rendered. An
  // empty type skips the check.
  if (!type.empty() && !render::FindOutputType(type)) throw py::value_error("type=" + type + ": not a type of output");
  options.key = key;
  const frontend::Settings settings = SettingsOf(raws);
  render::Job job = render::BaseJob(options, settings);
  job.input = input;
  job.output = output;
  job.plot = plot;
  job.loudness = true;
  job.threads = threads > 0 ? threads : render::UsableCores();
  render::JobResult result;
  {
    // Other Python threads run while the job does. Only C++ values are used inside the block, and
    // its end takes the lock back, also when RunJob throws, before pybind11 has to make a Python
    // object or exception.
    py::gil_scoped_release unlocked;
    result = render::RunJob(host::LinkedModule(), job);
  }
  host::EmbeddedHost host(host::LinkedModule(), {});
  // Made before the status is looked at, because a failed render has to carry its summary too.
  std::string summary = render::JsonObject(host, job.settings, {input, output, &result, &job});
  if (!result.status.ok()) {
    // A usage error is the caller's mistake and becomes ValueError, without the summary; any other
    // failure becomes RenderError with it.
    if (result.usage) throw py::value_error(result.status.message());
    throw RenderError(result.status.message(), summary);
  }
  return summary;
}

// One file measured as klarvex-render --analyze measures it, and what the
// machine makes of it; nothing written. The summary is its JSON object.
std::string AnalyzeFile(const std::string& input, const std::string& key, const py::dict& raws, int threads) {
  render::Options options;
  options.analyze = true;
  options.quiet = true;
  options.key = key;
  const frontend::Settings settings = SettingsOf(raws);
  render::Job job = render::BaseJob(options, settings);
  // The job gets no output path, and the summary below is given an empty one.
  job.input = input;
  job.threads = threads > 0 ? threads : render::UsableCores();
  render::JobResult result;
  {
    py::gil_scoped_release unlocked;
    result = render::RunJob(host::LinkedModule(), job);
  }
  host::EmbeddedHost host(host::LinkedModule(), {});
  std::string summary = render::JsonObject(host, settings, {input, "", &result});
  if (!result.status.ok()) {
    if (result.usage) throw py::value_error(result.status.message());
    throw RenderError(result.status.message(), summary);
  }
  return summary;
}

// A stream for Python: one call at a time, whichever thread calls; the
// machine runs without the interpreter's lock.
class PyStream {
 public:
  void Configure(const py::dict& raws) {
    const frontend::Settings settings = SettingsOf(raws);
    // Checked before the stream is touched, so refused settings leave the previous ones in force.
    // The message writes both values through repr, which puts a label in quotes and leaves a
    // number bare.
    if (const frontend::Parameter* control = FileOnlyControl(settings)) {
      const int neutral = control->steps.neutral;
      throw py::value_error(
          std::string(Keyword(*control)) + "=" +
          py::repr(UserValue(control->index, frontend::GetValue(settings, control->index))).cast<std::string>() +
          ": works on whole files, in klarvex.render; process() takes it at " +
          py::repr(UserValue(control->index, neutral)).cast<std::string>() + " only");
    }
    std::lock_guard lock(mutex_);
    stream_.Configure(settings);
  }

  // The answer holds only until another thread uses the stream, so Process asks again under its
  // own lock.
  bool Continues(std::int32_t sampleRate, int channels) {
    std::lock_guard lock(mutex_);
    return stream_.Continues(sampleRate, channels);
  }

  py::object Process(const py::array& audio, const std::optional<py::array>& key, std::int32_t sampleRate, bool reset,
                     bool gainReduction) {
    const SampleView view = ViewOf(audio, "audio");
    SampleView keyView;
    if (key) {
      keyView = ViewOf(*key, "key");
      // Only the frame counts must agree: audio of shape (48000,) with a key of shape (2, 48000)
      // passes this check.
      if (keyView.frames != view.frames)
        throw py::value_error("key: expected as many frames as audio, " + std::to_string(view.frames) + ", got " +
                              std::to_string(keyView.frames) + " (shape " + ShapeOf(*key) + ")");
      // Keyed() takes mutex_ itself, so it has to be called before the lock below; std::mutex
      // can't be locked twice by one thread.
      if (!Keyed()) throw py::value_error("key: this module has no key input");
    }
    // The output has the audio's own shape, one- or two-dimensional, and is float32 even for
    // float64 input. It is a new array in C order, so a second channel starts right after the
    // first one's last frame.
    std::vector<py::ssize_t> shape(audio.shape(), audio.shape() + audio.ndim());
    py::array_t<float> output(shape);
    // One value per frame, not per channel. When it isn't asked for, the array is empty and a null
    // pointer is passed to the stream instead.
    py::array_t<float> reduction(gainReduction ? std::vector<py::ssize_t>{view.frames} : std::vector<py::ssize_t>{0});
    // The pointers are taken while the interpreter's lock is still held, since mutable_data()
    // looks into the numpy object.
    float* out = output.mutable_data();
    float* gr = gainReduction ? reduction.mutable_data() : nullptr;
    {
      // The order of these two matters. The mutex is declared last and so released first, before
      // the interpreter's lock is taken back. The other way round, this thread could hold the
      // mutex while waiting for the interpreter, and a thread in Configure could hold the
      // interpreter while waiting for the mutex.
      py::gil_scoped_release unlocked;
      std::lock_guard lock(mutex_);
      // Asks stream_ directly, as the member Continues would lock again. The check and the
      // processing share one lock, so no other call can change the stream between them. The
      // exceptions here are plain C++ ones, which need no interpreter; pybind11 raises them as
      // ValueError and MemoryError.
      if (!reset && !stream_.Continues(sampleRate, view.channels))
        throw std::invalid_argument("reset=False continues a stream of another sample rate or channel count");
      if (!stream_.Process(view, keyView, sampleRate, reset, out, gr)) throw std::bad_alloc();
    }
    if (gainReduction) return py::make_tuple(output, reduction);
    return output;
  }

  bool Keyed() {
    std::lock_guard lock(mutex_);
    return stream_.Keyed();
  }

 private:
  // Writes a shape as Python writes a tuple: "(2, 48000)", and "(48000,)" with its comma for one
  // dimension.
  static std::string ShapeOf(const py::array& audio) {
    std::string shape;
    for (py::ssize_t i = 0; i < audio.ndim(); ++i) shape += (i ? ", " : "") + std::to_string(audio.shape(i));
    if (audio.ndim() == 1) shape += ",";
    return "(" + shape + ")";
  }

  // Describes the array's memory without copying it, so the view is good only while the array
  // lives; Process holds its arguments for the whole call.
  static SampleView ViewOf(const py::array& audio, const std::string& name) {
    SampleView view;
    // The 0 drops array_t's default flags, so the test is for the sample type alone and slices or
    // transposed arrays pass. Nothing is converted: integers, float16 and swapped byte order end
    // in the TypeError.
    if (py::isinstance<py::array_t<float, 0>>(audio)) {
      view.isDouble = false;
    } else if (py::isinstance<py::array_t<double, 0>>(audio)) {
      view.isDouble = true;
    } else {
      throw py::type_error(name + ": expected float32 or float64 samples in native byte order, got " +
                           py::str(static_cast<py::object>(audio.dtype())).cast<std::string>());
    }
    // A byte pointer, because numpy's strides count bytes and needn't match the sample size. A
    // float32 array of shape (2, 48000) in C order has a channel stride of 192000 and a frame
    // stride of 4; taking every second frame makes the latter 8.
    view.data = static_cast<const std::byte*>(audio.data());
    if (audio.ndim() == 1) {
      view.channels = 1;
      view.frames = audio.shape(0);
      view.frameStride = audio.strides(0);
    } else if (audio.ndim() == 2 && (audio.shape(0) == 1 || audio.shape(0) == 2)) {
      view.channels = static_cast<int>(audio.shape(0));
      view.frames = audio.shape(1);
      view.channelStride = audio.strides(0);
      view.frameStride = audio.strides(1);
    } else {
      throw py::value_error(name + ": expected (frames,) or (channels, frames) with 1 or 2 channels, got shape " +
                            ShapeOf(audio));
    }
    return view;
  }

  // Guards stream_: each public method takes it before touching the stream. Every PyStream has its
  // own, so separate streams don't wait for each other here.
  std::mutex mutex_;
  Stream stream_;
};

}  // namespace
}  // namespace klarvex::python

// The name has to match the built extension's, since Python looks for an init function made from
// it.
PYBIND11_MODULE(_klarvex, module) {
  using namespace klarvex::python;
  module.doc() = "The native half of klarvex: the parameter table, the presets and the machine's streams.";
  module.def("parameters", &Describe, "The parameter table: one dict per setting, in the table's order.");
  module.def("to_raw", &ToRaw, py::arg("option"), py::arg("text"),
             "The raw step of a setting's value as the renderer reads it; ValueError says what is wrong.");
  module.def(
      "user_value", [](const std::string& option, int raw) { return UserValue(ByOption(option).index, raw); },
      py::arg("option"), py::arg("raw"), "The value a raw step stands for: a number, or a named setting.");
  module.def("presets", &Presets, "The factory presets: name, label, purpose and raw steps by option.");
  module.def("find_preset", &FindPreset, py::arg("name"), "A preset by name or label, in any case; None if none.");
  // Static so that the translator below, which may not capture anything, can still reach it. As a
  // subclass of RuntimeError it is also caught by code that expects only that.
  static py::exception<RenderError> renderError(module, "RenderError", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      // Any other exception leaves this function again, and pybind11 goes on to the next
      // translator.
      if (failure) std::rethrow_exception(failure);
    } catch (const RenderError& error) {
      // An instance is made by calling the class, rather than setting the error from a message
      // alone, so that the summary can be attached to it before it is raised.
      py::object raised = py::reinterpret_borrow<py::object>(renderError.ptr())(error.what());
      raised.attr("summary") = py::str(error.summary);
      PyErr_SetObject(renderError.ptr(), raised.ptr());
    }
  });
  module.def(
      "output_types",
      [] {
        py::list names;
        for (const klarvex::render::OutputType& type : klarvex::render::OutputTypes()) names.append(type.name);
        return names;
      },
      "The names of the renderer's output types, as --type takes them.");
  module.def(
      "lookahead_frames",
      [](const py::dict& raws, std::int32_t sampleRate) {
        // Takes the whole dict of raw steps, as SettingsOf requires, though only the controls are
        // used.
        return klarvex::frontend::LookaheadFramesOf(SettingsOf(raws).controls, sampleRate);
      },
      py::arg("raw"), py::arg("sample_rate"), "The lookahead in whole frames at the rate.");
  module.def("analyze", &AnalyzeFile, py::arg("input"), py::arg("key"), py::arg("raw"), py::arg("threads"),
             "One file measured as klarvex-render --analyze does; its JSON summary. RenderError when it fails.");
  // None of the arguments has a default, so the caller has to give all nine; a negative quality
  // and a thread count of 0 ask for the renderer's own choice.
  module.def("render", &RenderFile, py::arg("input"), py::arg("output"), py::arg("key"), py::arg("raw"), py::arg("float_output"),
             py::arg("type"), py::arg("quality"), py::arg("plot"), py::arg("threads"),
             "One file through klarvex-render's job; its JSON summary. RenderError when it fails.");
  // The key of process may be None, which pybind11/stl.h turns into an empty optional, but it
  // still has to be passed, as no argument here has a default.
  py::class_<PyStream>(module, "Stream")
      .def(py::init<>())
      .def("configure", &PyStream::Configure, py::arg("raw"))
      .def("continues", &PyStream::Continues, py::arg("sample_rate"), py::arg("channels"))
      .def("keyed", &PyStream::Keyed)
      .def("process", &PyStream::Process, py::arg("audio"), py::arg("key"), py::arg("sample_rate"), py::arg("reset"),
           py::arg("gain_reduction"));
}
