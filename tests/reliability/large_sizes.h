// The sizes of the largest cases. Sanitizer builds (ORZA_RELIABILITY_SANITIZED, set by the build
// when ORZA_SANITIZER is) run the same cases at a fifth of the size, since a million-key build
// under ThreadSanitizer would take most of the CI budget on its own.
#pragma once

namespace orza_reliability {

#if ORZA_RELIABILITY_SANITIZED
constexpr unsigned kMillion = 200000;
constexpr unsigned kHundredThousand = 20000;
#else
constexpr unsigned kMillion = 1000000;
constexpr unsigned kHundredThousand = 100000;
#endif

}  // namespace orza_reliability
