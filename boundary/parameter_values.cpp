#include "boundary/parameter_values.h"

#include "numeric/exact_math.h"

namespace klarvex {

double DeEssCutoffHz(std::int32_t value) { return ExactPow(1000.0, value * 0.0078125) * 20.0; }

// 0.05 enters at its single-precision value.
double KneeWidth(std::int32_t value) { return ExactPow(10.0, (value * 0.1 + 0.001) * static_cast<double>(0.05f)); }

}  // namespace klarvex
