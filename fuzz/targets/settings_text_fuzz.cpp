// Settings given as text from outside, by the first byte: 0 the engine's
// command line, 1 respmanage's, 2 sleeptool's (arguments one a line), 3
// VAKT_CLOCK_OFFSET, 4 VAKT_IPC_SPIN, 5 the client trace's ARMDEBUG and
// ARMDEBUGFORMAT with the common logging properties file, 6 that file read
// for the common log directory into a buffer of the fuzzer's size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/classlib/IPC/CIPCSpinWait.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/log/CommonLogDir.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/lifecycle/EngineStartup.h"
#include "fuzz/support/FuzzRoot.h"
#include "tools/core/SleepTool.h"
#include "util/log/VAKTSysRoot.h"

extern "C" {
#include "samples/respmanage/arguments.h"
}

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// argv as main gets it: the program's name, the lines, a null.
class CArguments {
public:
    CArguments(const char* program, const std::string& text) {
        VTexts.emplace_back(program);
        size_t from = 0;
        while (from <= text.size() && !text.empty()) {
            const size_t end = text.find('\n', from);
            const size_t stop = end == std::string::npos ? text.size() : end;
            VTexts.push_back(text.substr(from, stop - from));
            if (end == std::string::npos) break;
            from = end + 1;
        }
        for (std::string& t : VTexts) VArgv.push_back(t.data());
        VArgv.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(VArgv.size()) - 1; }
    char** Argv() { return VArgv.data(); }

private:
    std::vector<std::string> VTexts;
    std::vector<char*> VArgv;
};

// A heap buffer of exactly size bytes, so a write past it is seen.
std::unique_ptr<char[]> Buffer(int size) {
    return std::unique_ptr<char[]>(size > 0 ? new char[size] : nullptr);
}

bool Terminated(const char* text, int size) {
    return std::memchr(text, '\0', static_cast<size_t>(size)) != nullptr;
}

void EngineCommandLine(FuzzBytes& in) {
    const int size = in.U8();
    std::unique_ptr<char[]> text = Buffer(size);
    if (size > 0) std::memset(text.get(), 'x', static_cast<size_t>(size));
    CArguments args("respengine", in.Rest());
    const long rc = ParseParameters(args.Count(), args.Argv(), text.get(), size);
    (void)rc;
    if (size > 0) Check(Terminated(text.get(), size), "engine: STSL text not terminated within its buffer");
    // ICU_DATA= is put into the environment as it stands in argv.
    ::unsetenv("ICU_DATA");
}

void RespmanageCommandLine(FuzzBytes& in) {
    CArguments args("respmanage", in.Rest());
    respmanage_args parsed;
    switch (parse_arguments(args.Count(), args.Argv(), &parsed)) {
    case RESPMANAGE_POLICY:
        Check(parsed.id >= 1 && parsed.app != nullptr && parsed.trans != nullptr, "respmanage: policy misread");
        break;
    case RESPMANAGE_UPLOAD:
        Check(parsed.id >= 1 && parsed.count >= 1 && parsed.root != nullptr, "respmanage: upload misread");
        break;
    default:
        break;
    }
}

void SleeptoolCommandLine(FuzzBytes& in) {
    CArguments args("sleeptool", in.Rest());
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    unsigned long waited = 0;
    bool slept = false;
    const int rc =
        RunSleepTool(args.Count(), args.Argv(), [&](unsigned long ms) { waited = ms, slept = true; }, sink, sink);
    // A wait returns 0; without one: -1 (no argument), 0 (--help) or 2 (a wrong argument).
    Check(slept ? rc == 0 : (rc == -1 || rc == 0 || rc == 2), "sleeptool: result and wait disagree");
    Check(waited <= 0xFFFFFFFEUL, "sleeptool: a wait for ever");
}

void ClockOffset(FuzzBytes& in) {
    const std::string text = in.Rest();
    long seconds = 12345;
    if (CzelTimeUtil::ParseClockOffset(text.c_str(), seconds)) {
        Check(seconds >= -50L * 366 * 86400 && seconds <= 50L * 366 * 86400, "clock offset out of range");
    } else {
        Check(seconds == 12345, "clock offset refused but changed");
    }
}

void IpcSpin(FuzzBytes& in) {
    const std::string text = in.Rest();
    const int mode = CIPCSpinWait::ModeFromText(text.c_str());
    Check(mode >= -1 && mode <= 1, "spin mode out of range");
}

std::string LogPropertiesPath() {
    return VAKTSysRootPath(LOG_PROPS_FS);
}

void WriteLogProperties(const std::string& bytes) {
    const std::string path = LogPropertiesPath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FuzzRoot::Write(path, bytes);
}

// The default trace directory is there, so a record can be written; a
// trace file that cannot be opened is said once on stdout, which the
// fuzzer does not use.
void PrepareTraceOutput() {
    static const bool done = [] {
        const std::string dir = agentLogFilePath(VAKTSysRootPath(DEFAULT_LOGFILE_DIR), "");
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)done;
}

void ClientTraceSettings(FuzzBytes& in) {
    PrepareTraceOutput();
    const uint8_t how = in.U8();
    const std::string debug = in.Text(64);
    const std::string format = in.Text(64);
    WriteLogProperties(in.Rest());
    if ((how & 1) != 0)
        ::setenv("ARMDEBUG", debug.c_str(), 1);
    else
        ::unsetenv("ARMDEBUG");
    if ((how & 2) != 0)
        ::setenv("ARMDEBUGFORMAT", format.c_str(), 1);
    else
        ::unsetenv("ARMDEBUGFORMAT");
    wcDebugResetForTest();
    checkDebug();
    Check(wcDebugOn() == ((how & 1) != 0), "ARMDEBUG not followed");
    const bool basic = (how & 3) == 3 && std::strcmp(format.c_str(), "basic") == 0;
    Check((wcDebugGetLogFormat() == WC_DEBUG_FORMAT_BASIC) == basic, "ARMDEBUGFORMAT not followed");
    char spec[4097];
    wcDebugGetLogFileSpec(spec, sizeof spec);
    Check(Terminated(spec, sizeof spec), "trace file name not terminated");
    // Each run's record goes, so the file does not grow from run to run.
    ::unlink(spec);
    ::unsetenv("ARMDEBUG");
    ::unsetenv("ARMDEBUGFORMAT");
    wcDebugResetForTest();
}

void CommonLogDirectory(FuzzBytes& in) {
    const int high = in.U8();
    const int size = high << 4 | in.U8() >> 4;
    const std::string key = in.Text(32);
    const std::string bytes = in.Rest();
    WriteLogProperties(bytes);
    std::unique_ptr<char[]> out = Buffer(size);
    if (getLogPropertiesCommonLogDir(LogPropertiesPath().c_str(), out.get(), size) == 1) {
        Check(Terminated(out.get(), size), "log directory not terminated within its buffer");
        const size_t n = std::strlen(out.get());
        Check(n >= std::strlen(LOGDIR_TRAILER) && std::strcmp(out.get() + n - std::strlen(LOGDIR_TRAILER),
                                                              LOGDIR_TRAILER) == 0,
              "log directory without its trailer");
    }
    if (parseLogProps(bytes.data(), static_cast<long>(bytes.size()), out.get(), size) == 1)
        Check(Terminated(out.get(), size), "parsed value not terminated within its buffer");
    std::vector<char> value(1024);
    checkForPropInLogFile(LogPropertiesPath().c_str(), key.c_str(), value.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRoot::Get();
    FuzzBytes in(data, size);
    switch (in.U8() % 7) {
    case 0:
        EngineCommandLine(in);
        break;
    case 1:
        RespmanageCommandLine(in);
        break;
    case 2:
        SleeptoolCommandLine(in);
        break;
    case 3:
        ClockOffset(in);
        break;
    case 4:
        IpcSpin(in);
        break;
    case 5:
        ClientTraceSettings(in);
        break;
    default:
        CommonLogDirectory(in);
        break;
    }
    return 0;
}
