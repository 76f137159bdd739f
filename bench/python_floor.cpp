// klarvex_bench_floor: the machine alone, for the Python package's benchmark
// (bench/python_bench.py): interleaved samples already on the host's scale,
// copied and run through one machine of the embedded host in blocks of 256
// frames, as klarvex-bench runs it. What Compressor.process adds on top of
// this (layout, scaling, blocking, the effect module) is what the benchmark
// measures.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <vector>

#include "boundary/host_interface.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"

namespace py = pybind11;

namespace {

py::array_t<float> MachineAlone(const py::array_t<float, py::array::c_style>& interleaved, int channels, int rate,
                                const std::vector<int>& raws) {
  py::array_t<float> output(interleaved.size());
  const float* in = interleaved.data();
  float* out = output.mutable_data();
  const std::int64_t frames = interleaved.size() / channels;
  {
    py::gil_scoped_release unlocked;
    std::copy_n(in, interleaved.size(), out);
    klarvex::host::EmbeddedHost host(
        klarvex::host::LinkedModule(),
        {rate, channels == 2 ? klarvex::host::Channels::kStereo : klarvex::host::Channels::kMono});
    klarvex::ParameterBlock block = klarvex::kNoValues;
    for (int i = 0; i < klarvex::kParameterCount; ++i)
      klarvex::frontend::SetField(block, static_cast<klarvex::ParameterIndex>(i), raws.at(i));
    host.Tick(block);
    for (std::int64_t at = 0; at < frames; at += klarvex::kStereoCapacity)
      host.Process(out + at * channels,
                   static_cast<std::int32_t>(std::min<std::int64_t>(klarvex::kStereoCapacity, frames - at)));
  }
  return output;
}

}  // namespace

PYBIND11_MODULE(klarvex_bench_floor, module) {
  module.def("machine_alone", &MachineAlone, py::arg("interleaved"), py::arg("channels"), py::arg("rate"),
             py::arg("raws"), "Interleaved host-scale samples through one machine; the output, interleaved.");
}
