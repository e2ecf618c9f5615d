#pragma once

// The clock and the summary every benchmark sub-command reports its figures with.

#include <algorithm>
#include <chrono>
#include <vector>

namespace brimvale::bench {

inline double secondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

/// The middle sample (the upper one of an even count), or 0 when there is none.
inline double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace brimvale::bench
