// The held release level never falls below 1.0.
#pragma once

namespace klarvex {

// The release step (1 - level) x coef + level cancels to 0 once the level is
// 2^53 or more and coef is 1, and may round a few units below 1.0 otherwise.
// Inside a block the next sample's knee-start test sets such a level back to
// exactly 1.0 whatever it was, so raising it to 1.0 where a block ends changes
// no output; it keeps the level at 1.0 or above between blocks.
inline double HeldAtLeastUnity(double releaseLevel) { return releaseLevel >= 1.0 ? releaseLevel : 1.0; }

}  // namespace klarvex
