// respmanage status: whether this host's engine (of VAKT_SYSROOT and
// ARM_AGENT_PREFIX) runs, and what it counts. Exit 0 running, 3 not
// running, 4 unknown (present but not answering), 5 running but this user
// is not allowed to ask it, 2 bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "samples/respmanage/report.h"
#include "zmrapi.h"

namespace {

// Passed to the engine call as its time limit and printed in the "no answer" message, so the two
// cannot differ.
constexpr int kDeadlineMs = 5000;
// Indexed by the same reason number as the lost counters of the engine status, so the order here
// must follow theirs. The same holds for the three tables below.
const char* const kLostReasons[ZMR_LOST_REASONS] = {"record file not written", "edge policy gone",
                                                    "no correlator", "other"};
// Keys for the JSON output, in the same order as the texts above. They are written between quotes
// without escaping, so they have to stay plain words.
const char* const kLostKeys[ZMR_LOST_REASONS] = {"record_not_written", "no_edge_policy", "no_correlator", "other"};
const char* const kRefusedReasons[ZMR_REFUSED_REASONS] = {"none left", "user's share held", "peer unknown",
                                                          "stalled"};
const char* const kRefusedKeys[ZMR_REFUSED_REASONS] = {"none_left", "user_share_held", "peer_unknown", "stalled"};

// "N (a why, b why)" of counts by reason, the reasons counted only.
std::string Counted(const uint64_t* counts, const char* const* reasons, int n)
{
    // The total covers all reasons, while the detail names just those with a count. Counts 2, 0,
    // 1, 0 of the lost reasons give "3 (2 record file not written, 1 no correlator)"; all zeros
    // give a bare "0".
    uint64_t all = 0;
    std::string detail;
    for (int i = 0; i < n; ++i) {
        all += counts[i];
        if (counts[i] == 0) continue;
        // The first entry opens the bracket and later ones follow a comma; an empty detail tells
        // them apart, and also whether a closing bracket is due.
        detail += (detail.empty() ? " (" : ", ") + std::to_string(counts[i]) + " " + reasons[i];
    }
    return std::to_string(all) + detail + (detail.empty() ? "" : ")");
}

std::string Utc(int64_t t)
{
    // Seconds since 1970 shown in UTC, independent of the user's time zone: 0 becomes
    // "1970-01-01T00:00:00Z". That is 20 characters and a null, well within the 32 bytes.
    const time_t v = static_cast<time_t>(t);
    struct tm g;
    gmtime_r(&v, &g);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &g);
    return b;
}

// Prints one object on one line. With a null status it holds the state alone, so a reader of the
// JSON must expect the other keys only when the state is "running".
void PrintJson(const char* state, const TZmrEngineStatus* s)
{
    std::string out = std::string("{\"state\": \"") + state + "\"";
    if (s != nullptr) {
        // Text values go through report::JsonText, which has to supply the quotes, as none are
        // added here; numbers are appended bare.
        out += ", \"pid\": " + std::to_string(s->pid) + ", \"version\": " + report::JsonText(s->version) +
               ", \"start_time\": " + report::JsonText(Utc(s->startTime)) +
               ", \"root\": " + report::JsonText(s->root) +
               ", \"clients_connected\": " + std::to_string(s->clientsConnected) +
               ", \"requests_taken\": " + std::to_string(s->requestsTaken) + ", \"lost\": {";
        for (int i = 0; i < ZMR_LOST_REASONS; ++i)
            out += std::string(i ? ", " : "") + "\"" + kLostKeys[i] + "\": " + std::to_string(s->lost[i]);
        out += "}, \"refused\": {";
        for (int i = 0; i < ZMR_REFUSED_REASONS; ++i)
            out += std::string(i ? ", " : "") + "\"" + kRefusedKeys[i] + "\": " + std::to_string(s->refused[i]);
        out += "}, \"hour\": " + report::JsonText(Utc(s->hour)) + ", \"hour_good\": " + std::to_string(s->hourGood) +
               ", \"hour_failed\": " + std::to_string(s->hourFailed) +
               ", \"hour_aborted\": " + std::to_string(s->hourAborted);
    }
    std::printf("%s}\n", out.c_str());
}

void PrintText(const TZmrEngineStatus& s)
{
    // Ends without a newline, which the next printf begins with. The casts to unsigned long long
    // make the counters fit %llu on every platform.
    std::printf("engine running\n  pid              %d\n  version          %s\n  started          %s\n"
                "  root             %s\n  clients          %llu connected, %s refused\n  requests taken   %llu\n"
                "  measurements lost %s",
                s.pid, s.version, Utc(s.startTime).c_str(), s.root, static_cast<unsigned long long>(s.clientsConnected),
                Counted(s.refused, kRefusedReasons, ZMR_REFUSED_REASONS).c_str(),
                static_cast<unsigned long long>(s.requestsTaken),
                Counted(s.lost, kLostReasons, ZMR_LOST_REASONS).c_str());
    std::printf("\n  this hour        %s: %llu good, %llu failed, %llu aborted\n",
                Utc(s.hour).c_str(), static_cast<unsigned long long>(s.hourGood),
                static_cast<unsigned long long>(s.hourFailed), static_cast<unsigned long long>(s.hourAborted));
}

}  // namespace

// Has C linkage because main in respmanage.c, a C file, calls it. argv[0] is the word "status", so
// argc is 1 without options and 2 with --json.
extern "C" int respmanage_status(int argc, char** argv)
{
    const bool json = argc == 2 && std::strcmp(argv[1], "--json") == 0;
    if (argc > 2 || (argc == 2 && !json)) {
        std::fprintf(stderr, "usage: respmanage status [--json]\n");
        return 2;
    }
    TZmrEngineStatus s;
    // Zeroed before the call; the fields are read below only when the answer is 1.
    std::memset(&s, 0, sizeof s);
    const int32_t rc = zmr_engine_status(&s, kDeadlineMs);
    if (rc == 1) {
        if (json) PrintJson("running", &s);
        else PrintText(s);
        return 0;
    }
    // An absent engine is an ordinary answer here, so it goes to standard output and has its own
    // exit status.
    if (rc == -2) {
        if (json) PrintJson("not running", nullptr);
        else std::printf("engine not running\n");
        return 3;
    }
    if (rc == -13) {  // this user may not manage the engine
        if (json) PrintJson("not allowed", nullptr);
        else std::printf("engine running, but this user may not ask it (not allowed, %d)\n", static_cast<int>(rc));
        return 5;
    }
    // Every other code ends here as "not answering", and in JSON they look alike; the text form
    // tells a timeout from a failed exchange.
    if (json) PrintJson("not answering", nullptr);
    else if (rc == ZMR_STATUS_NO_ANSWER)
        std::printf("engine not answering: present, but no answer within %d ms\n", kDeadlineMs);
    else
        std::printf("engine not answering: the status exchange failed (%d)\n", static_cast<int>(rc));
    // _exit does not flush stdio buffers, so without this the message could be lost when the
    // output is a pipe or a file.
    std::fflush(stdout);
    // The unanswered exchange still holds its thread: leave without running exit handlers under it.
    if (rc == ZMR_STATUS_NO_ANSWER) _exit(4);
    return 4;
}
