// How many doubles the per-sample kernels work on side by side: 2 (SSE2 pairs)
// on every processor, 4 (AVX2) where the processor has AVX2 and the build has
// the code for it (the native x86-64 build; the Windows module stays with
// pairs). Chosen once per process, at the first call. Every width gives the
// same bits; the environment variable KLARVEX_LANE_WIDTH=2 or 4 asks for one
// (the tests run each), and a width the processor cannot run is not taken.
#pragma once

namespace klarvex {

int LaneWidth();

// Whether this build, on this processor, can run the kernels in `width` lanes.
bool LaneWidthAvailable(int width);

}  // namespace klarvex
