// kelvara-sim: a simulated FT-847 on a pseudo-terminal. Prints the device to
// use as the port on its first line, then plays its scenario.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "sim/ft847sim.h"

namespace {

// Set by the handler and polled by the loop in main. volatile sig_atomic_t is the type the
// standard lets a signal handler write.
volatile std::sig_atomic_t g_stop = 0;

// Does no more than raise the flag: stopping the radio and writing the last truth file then happen
// in main, where I/O and memory allocation are allowed.
void onSignal(int)
{
    g_stop = 1;
}

void usage(std::ostream &out = std::cerr)
{
    out <<
        "usage: kelvara-sim [options]\n"
        "  --help              print this help and exit\n"
        "  --version           print the version and exit\n"
        "  --scenario FILE     signalList to play: start_ms length_ms frequency level [split]\n"
        "  --random SEED       a random scan instead (default when no scenario is given)\n"
        "  --count N           signalList in the random scan (default 1000)\n"
        "  --truth FILE        write the signalList played, in the scenario format\n"
        "  --start-now         scenario time starts now, not at the first CAT-on frame\n"
        "  --exit-when-done    stop when the scenario has been played\n"
        "  --seconds N         stop after N seconds\n"
        "  --delay MS          every reply late by MS\n"
        "  --split             every frequency reply in two writes\n"
        "  --split-at N        bytes in the first of the two writes (1 to 4, default 2)\n"
        "  --split-gap MS      time between the two writes (default 20)\n"
        "  --drop RATE         share of replies dropped (0 to 1)\n"
        "  --drop-frequency    never answer the read-frequency frame\n"
        "  --drop-first-frequency  lose each signal's first frequency reply\n"
        "  --garbage MS:BYTES  a burst of random bytes every MS\n"
        "  --hang-up-at MS     hang the line up at this scenario time\n"
        "  --unplug MS:FOR     pull the adapter out at scenario time MS, put it back\n"
        "                      FOR ms later on a new device (may be repeated)\n"
        "  --link PATH         keep a symbolic link at PATH to the current device\n"
        "                      (gone while the device is unplugged)\n";
}

} // namespace

int main(int argc, char **argv)
{
    // A pass of its own, before any option is acted on, so help and version win wherever they
    // stand, even behind an option the second pass would refuse.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "--version") {
            if (a == "--help") usage(std::cout);
            else std::cout << "kelvara-sim (Kelvara-847) " KELVARA_VERSION "\n";
            // The flush makes a failed write, such as one to a full disk, show in the exit code.
            return std::cout.flush() ? 0 : 1;
        }
    }
    std::string scenarioFile, truthFile, link;
    sim::RandomScan scan;
    scan.count = 1000;
    sim::Faults faults;
    bool startNow = false, exitWhenDone = false;
    // Below zero means no time limit; --seconds 0 ends the loop in its first pass.
    double seconds = -1;
    for (int i = 1; i < argc; ++i) try {
        const std::string a = argv[i];
        // Moves i onto the value, so that the loop's own ++i goes on with the next option: for
        // "--count 5" at i = 1 it returns argv[2] and leaves i at 2. With nothing left to take it
        // ends the program itself, with code 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--scenario") scenarioFile = value();
        else if (a == "--random") scan.seed = uint32_t(std::stoul(value()));
        else if (a == "--count") scan.count = std::stoi(value());
        else if (a == "--truth") truthFile = value();
        else if (a == "--start-now") startNow = true;
        else if (a == "--exit-when-done") exitWhenDone = true;
        else if (a == "--seconds") seconds = std::stod(value());
        else if (a == "--delay") faults.replyDelayMs = std::stoi(value());
        else if (a == "--split") faults.splitReplies = true;
        else if (a == "--split-at") faults.splitAt = std::stoi(value());
        else if (a == "--split-gap") faults.splitGapMs = std::stoi(value());
        else if (a == "--drop-first-frequency") faults.dropFirstFrequencyReply = true;
        else if (a == "--link") link = value();
        else if (a == "--unplug") {
            const std::string v = value();
            const auto colon = v.find(':');
            // "5000:2000" splits into 5000 and 2000. invalid_argument is a logic_error, so a
            // missing colon ends in the same message as a bad number.
            if (colon == std::string::npos)
                throw std::invalid_argument(v);
            faults.unplugs.push_back({std::stoll(v.substr(0, colon)), std::stoll(v.substr(colon + 1))});
        }
        else if (a == "--drop") faults.dropRate = std::stod(value());
        else if (a == "--drop-frequency") faults.dropFrequencyReplies = true;
        else if (a == "--garbage") {
            const std::string v = value();
            const auto colon = v.find(':');
            faults.garbageEveryMs = std::stoi(v.substr(0, colon));
            // Without a colon, substr(0, npos) above has taken the whole value: "500" means 16
            // bytes every 500 ms, "500:4" means 4.
            faults.garbageBytes = colon == std::string::npos ? 16 : std::stoi(v.substr(colon + 1));
        } else if (a == "--hang-up-at") faults.hangUpAtMs = std::stoll(value());
        else {
            usage();
            return 2;
        }
    } catch (const std::logic_error &) { // a number that is not one
        // stoi and its kin throw invalid_argument or out_of_range, both logic_errors, and do so
        // after value() has moved i onto the value. The option itself is therefore one back.
        std::cerr << "kelvara-sim: bad value for " << argv[i - 1] << '\n';
        usage();
        return 2;
    }

    std::vector<sim::Signal> signalList;
    if (!scenarioFile.empty()) {
        std::ifstream in(scenarioFile);
        if (!in) {
            std::cerr << "kelvara-sim: cannot read " << scenarioFile << '\n';
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        signalList = sim::parseScenario(text.str(), &error);
        // A file of comments alone gives an empty list and no error, so the error text decides
        // here, not the size of the list.
        if (!error.empty()) {
            std::cerr << "kelvara-sim: " << scenarioFile << ": " << error << '\n';
            return 1;
        }
    } else {
        signalList = sim::randomScan(scan);
    }

    // In place before the radio starts, so that a signal during the start ends in the loop below
    // and radio.stop() still runs.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    // --unplug may be given several times in any order; the radio gets the list by time.
    std::sort(faults.unplugs.begin(), faults.unplugs.end(),
              [](const sim::Unplug &a, const sim::Unplug &b) { return a.atMs < b.atMs; });
    sim::Ft847 radio;
    if (!link.empty()) try {
        radio.setLink(link);
    } catch (const std::runtime_error &e) {
        std::cerr << "kelvara-sim: " << e.what() << '\n';
        return 1;
    }
    radio.setScenario(signalList);
    radio.setFaults(faults);
    radio.setStartOnCatOn(!startNow);
    radio.start();
    // endl flushes, so a script reading through a pipe gets the path at once and not when the
    // buffer fills.
    std::cout << (link.empty() ? radio.devicePath() : link) << std::endl;

    // The steady clock keeps --seconds right when the system time is changed.
    const auto begin = std::chrono::steady_clock::now();
    std::string lastTruth;
    while (!g_stop) {
        // Sets the pace of the checks below; a stop request can wait about this long before it is
        // seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!truthFile.empty()) {
            const std::string truth = radio.truth();
            if (truth != lastTruth) {
                // Written anew as a whole, but only when the text has changed. The temporary
                // stream closes at the end of the statement, so a reader finds the text on disk at
                // once.
                std::ofstream(truthFile, std::ios::trunc) << truth;
                lastTruth = truth;
            }
        }
        if (exitWhenDone && radio.scenarioFinished())
            break;
        if (seconds >= 0 && std::chrono::steady_clock::now() - begin >= std::chrono::duration<double>(seconds))
            break;
    }
    radio.stop();
    // Takes in what changed between the loop's last look and the stop.
    if (!truthFile.empty())
        std::ofstream(truthFile, std::ios::trunc) << radio.truth();
    return 0;
}
