// Readings the benchmarks take: percentiles, CPU time of a process, memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace bench {

// The p-th percentile (0..100) by nearest rank; 0 for no samples.
double percentile(std::vector<double> samples, double p);
double mean(const std::vector<double> &samples);

// CPU time used so far by every thread of a process, in nanoseconds.
int64_t cpuNs(pid_t pid);
// Resident memory of a process, in kilobytes.
int64_t rssKb(pid_t pid);

} // namespace bench
