/*
 * Reduces samples to one number, and reads a process's CPU time and memory from Linux's /proc,
 * where a process that is gone reads as 0.
 */
#include "bench/measure.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

namespace bench {

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Twelve samples at p = 99 give ceil(11.88) = 12, the largest; p = 0 gives rank 0, which the
    // clamp lifts to 1.
    const auto rank = size_t(std::ceil(p / 100.0 * double(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

double mean(const std::vector<double> &samples)
{
    if (samples.empty())
        return 0;
    return std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
}

int64_t cpuNs(pid_t pid)
{
    int64_t total = 0;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // Passing ec turns a folder that cannot be opened into an empty loop instead of an exception.
    for (const auto &task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        int64_t onCpu = 0;
        if (in >> onCpu)
            total += onCpu;
    }
    return total;
}

int64_t rssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

} // namespace bench
