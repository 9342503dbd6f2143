/*
 * Turns scenario text into signals and back, and makes up a scan from a seed. parseScenario passes
 * each frequency through parseFrequency, so the signals it returns have exactly eight digits;
 * frequencyText and formatScenario cut at fixed places and rely on that. What formatScenario
 * writes, parseScenario can read again.
 */
#include "sim/scenario.h"

#include <cctype>
#include <random>
#include <sstream>

namespace sim {

std::string Signal::frequencyText() const
{
    return digits.substr(0, 3) + "." + digits.substr(3, 3) + "." + digits.substr(6, 2) + " MHz";
}

std::optional<std::string> parseFrequency(const std::string &text)
{
    std::string digits;
    for (char c : text) {
        if (c == '.')
            continue;
        // The casts matter: the cctype functions are undefined for a negative char. Dots are
        // dropped wherever they stand.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 8)
        return std::nullopt;
    return digits;
}

std::vector<Signal> parseScenario(const std::string &text, std::string *error)
{
    std::vector<Signal> signalList;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream fields(line);
        Signal s;
        std::string freq, flag;
        if (!(fields >> s.startMs >> s.lengthMs >> freq >> s.level) || s.startMs < 0 || s.lengthMs <= 0
            || s.level < 0 || s.level > 31) {
            // One bad line discards the signals read before it too, so a scenario is taken whole
            // or not at all.
            if (error)
                *error = "line " + std::to_string(number) + ": expected start_ms length_ms frequency level";
            return {};
        }
        const auto digits = parseFrequency(freq);
        if (!digits) {
            if (error)
                *error = "line " + std::to_string(number) + ": frequency must be eight digits, such as 145.200.00";
            return {};
        }
        s.digits = *digits;
        // A fifth word other than "split" is no error and leaves the reply whole.
        if (fields >> flag)
            s.splitReply = flag == "split";
        signalList.push_back(s);
    }
    return signalList;
}

std::string formatScenario(const std::vector<Signal> &signalList)
{
    std::ostringstream out;
    for (const Signal &s : signalList) {
        out << s.startMs << ' ' << s.lengthMs << ' ' << s.digits.substr(0, 3) << '.' << s.digits.substr(3, 3)
            << '.' << s.digits.substr(6, 2) << ' ' << s.level << (s.splitReply ? " split" : "") << '\n';
    }
    return out.str();
}

std::vector<Signal> randomScan(const RandomScan &scan)
{
    static const char *const pool[] = {"14452000", "14480000", "14500000", "14502500", "14520000",
                                       "14530000", "14557500", "14575000", "43350000", "43450000",
                                       "43850000", "43912550", "05150000", "02912000"};
    // The order of the draws (length, frequency, level, gap) is part of what a seed means:
    // changing it gives another scan for the same seed.
    std::mt19937 rng(scan.seed);
    std::uniform_int_distribution<int64_t> gap(scan.minGapMs, scan.maxGapMs);
    std::uniform_int_distribution<int64_t> length(scan.minLengthMs, scan.maxLengthMs);
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
    std::uniform_int_distribution<int> level(1, 31);
    std::vector<Signal> signalList;
    int64_t t = scan.firstStartMs;
    for (int i = 0; i < scan.count; ++i) {
        Signal s;
        s.startMs = t;
        s.lengthMs = length(rng);
        s.digits = pool[pick(rng)];
        s.level = level(rng);
        signalList.push_back(s);
        // The gap counts from the end, so signals do not overlap with the default gaps: a start at
        // 1000, a length of 300 and a gap of 400 put the next one at 1700.
        t = s.endMs() + gap(rng);
    }
    return signalList;
}

} // namespace sim
