// The texts the host shows for parameter values.
#pragma once

#include <cstdint>

namespace klarvex {

inline constexpr int kDescriptionTextSize = 20;

// One text buffer for the whole process: every formatted description
// overwrites it, whichever machine is asked. The caller reads a text before it
// asks again.
extern constinit char descriptionText[kDescriptionTextSize];

// A fixed word, descriptionText, or null when the value has no text. A text that
// would not fit into descriptionText is not shown either: null, and
// descriptionText keeps what it held.
const char* DescribeParameterValue(std::uint32_t index, std::int32_t value);

}  // namespace klarvex
