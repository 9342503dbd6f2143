// What the simulated FT-847 plays: signalList with a start, a length, a
// frequency and a meter level, read from a text file or made up as a random
// scan from a seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Signal {
    int64_t startMs = 0;      // from the start of the scenario
    int64_t lengthMs = 0;
    std::string digits;       // eight digits of the frequency, 14520000 = 145.200.00 MHz
    int level = 0;            // S-meter, 0 to 31
    bool splitReply = false;  // its frequency reply comes in two writes

    int64_t endMs() const { return startMs + lengthMs; }
    // "145.200.00 MHz", as the program shows it.
    std::string frequencyText() const;
};

// "145.200.00" or "14520000" -> "14520000"; nothing when it is not eight
// hexadecimal digits.
std::optional<std::string> parseFrequency(const std::string &text);

// One signal a line: start_ms length_ms frequency level [split].
// Blank lines and lines starting with # are passed over. The error names the
// line that could not be read.
std::vector<Signal> parseScenario(const std::string &text, std::string *error);
std::string formatScenario(const std::vector<Signal> &signalList);

struct RandomScan {
    uint32_t seed = 1;
    int count = 100;
    int64_t firstStartMs = 1000;
    int64_t minGapMs = 400, maxGapMs = 4000;
    int64_t minLengthMs = 300, maxLengthMs = 7000;
};
std::vector<Signal> randomScan(const RandomScan &scan);

} // namespace sim
