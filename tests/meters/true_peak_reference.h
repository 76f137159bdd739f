// The reference for the true-peak meter: the peak of the band-limited signal
// that samples stand for, found by ideal interpolation. The samples, with
// silence before and after them, go through an FFT; the spectrum, padded
// with zeros to `factor` times the length, comes back as the signal at
// `factor` times the rate, the largest magnitude of which is the peak.
#pragma once

#include <cstdint>
#include <vector>

#include "meters/true_peak.h"

namespace klarvex::meters {

// One channel, full scale 1.
double BandLimitedPeak(const std::vector<double>& samples, int factor = 16);
// The same for a long signal, in segments: each interpolated with 2048
// frames of the signal on either side of it, whose ringing at their far
// ends fades long before the segment.
double BandLimitedPeakInSegments(const std::vector<double>& samples, int factor = 16);

// The same spectrum trick the other way: white noise with nothing above
// `cutoffHz` (uniform in amplitude up to it), `frames` long, at a peak
// sample magnitude of about `level`.
std::vector<double> LowPassedNoise(int sampleRate, long frames, double cutoffHz, double level, unsigned seed);

// The meter's peak over channels of samples (full scale 1), given to it in
// slots of `slotFrames` as the renderer gives them, the end included.
double MeterPeak(const std::vector<std::vector<double>>& channels, int sampleRate, TruePeakDesign design = {},
                 std::int64_t slotFrames = 16384);

}  // namespace klarvex::meters
