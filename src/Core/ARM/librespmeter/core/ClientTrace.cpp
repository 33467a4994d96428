/*
 * Appends trace records to a log file, which is opened and closed again for each record.
 * checkDebug reads the environment once and sets the atomic switch that wcDebugf tests; wcDebug
 * and wcDebugln go to the worker without that test, which is left to their callers. The worker
 * gets the path and the fixed XML pieces from prepare, which builds them on first use under a
 * mutex. It then formats one basic or XML record and hands it to writeRecord.
 */
#include "librespmeter/core/ClientTrace.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "util/log/CommonLogDir.h"
#include "util/vakttime/VaktTime.h"
#include "util/nls/vix_xml_text.h"
#ifdef _WIN32
#include "util/posix_win32/Winsock_WIN32.h"
#endif

namespace {

#ifdef _WIN32
// Keeps a program started while a record is being written from inheriting the trace file.
constexpr int kNoInherit = O_NOINHERIT;
#else
constexpr int kNoInherit = O_CLOEXEC;
#endif
constexpr int kLogFileSpecSize = 4097;
constexpr int kHostNameSize = 256;
constexpr const char* kTraceFileName = "trace-armdebug.log";
constexpr const char* kProductID = "KQX";
constexpr const char* kComponent = "ARM";
constexpr const char* kProductInstance = "5.3";
constexpr const char* kOpenFailed = "Failed to open trace file [%s], make sure that subdirectory exists\n";

std::atomic<bool> VDebugRun{false};
// Kept apart from VDebugRun so that a process without ARMDEBUG also looks at its environment just
// once.
std::atomic<bool> VCheckedForDebugRun{false};
std::atomic<int> VLogFormat{WC_DEBUG_FORMAT_XML};
std::atomic<bool> VOpenFailureShown{false};

// The path and the XML pieces, made once; later records wait for them.
struct TTracePieces {
    bool VInitialized = false;
    char VLogFileSpec[kLogFileSpecSize] = {0};
    char VHostName[kHostNameSize] = {0};
    std::string VXMLPart1, VXMLPart2, VXMLPart3, VXMLPart4, VXMLPart5, VXMLPart6;
};

// The library's load hook traces before this file's static objects are
// constructed, and its unload hook after they are destroyed: the pieces
// are made on first use and never destroyed.
TTracePieces& Pieces()
{
    static TTracePieces* pieces = new TTracePieces();
    return *pieces;
}

std::mutex VPiecesMutex;
// Lock order: VCheckMutex before VPiecesMutex. checkDebug holds the first while its opening record
// makes prepare take the second, so the opposite order elsewhere could deadlock.
std::mutex VCheckMutex;

// The caller reads the result without the mutex. That works because the pieces stay unchanged once
// VInitialized is set, until wcDebugResetForTest replaces them.
const TTracePieces& prepare()
{
    std::lock_guard<std::mutex> lock(VPiecesMutex);
    TTracePieces& pieces = Pieces();
    if (pieces.VInitialized) {
        return pieces;
    }
    char dir[kLogFileSpecSize];
    findCommonLogDir(dir, sizeof dir);
    const std::string path = agentLogFilePath(dir, kTraceFileName);
    // A path of 4097 bytes or more is cut to 4096, which leaves room for the terminator.
    const size_t n = path.size() < sizeof pieces.VLogFileSpec ? path.size() : sizeof pieces.VLogFileSpec - 1;
    std::memcpy(pieces.VLogFileSpec, path.data(), n);
    pieces.VLogFileSpec[n] = '\0';
#ifdef _WIN32
    startWinsock_WIN32();  // the host name needs sockets started
#endif
    if (::gethostname(pieces.VHostName, sizeof pieces.VHostName) != 0) {
        pieces.VHostName[0] = '\0';
    }
    // gethostname need not terminate a name it had to cut, so the last byte is set here.
    pieces.VHostName[sizeof pieces.VHostName - 1] = '\0';
    const std::string host = pieces.VHostName;
    pieces.VXMLPart1 = "<Trace>\n <Time Millis=\"";
    pieces.VXMLPart2 = "\">";
    pieces.VXMLPart3 = std::string("</Time>\n <Server Format=\"IP\">") + host + "</Server>\n <ProductId>" +
                        kProductID + "</ProductId>\n <Component>" + kComponent +
                        "</Component>\n <ProductInstance>" + kProductInstance +
                        "</ProductInstance>\n <LogText><![CDATA[";
    pieces.VXMLPart4 =
        "]]></LogText>\n <LogAttribs><Key>organization</Key><Value>Norvale</Value></LogAttribs>\n"
        " <Source FileName=\"None\" Method=\"None\"/>\n <Thread>";
    pieces.VXMLPart5 = "</Thread>\n <Process>";
    pieces.VXMLPart6 = "</Process>\n</Trace>\n";
    pieces.VInitialized = true;
    return pieces;
}

void writeRecord(const TTracePieces& pieces, const std::string& record)
{
    // O_APPEND puts each write at the current end of the file, also when another process has
    // written in between.
    const int fd = ::open(pieces.VLogFileSpec, O_RDWR | O_CREAT | O_APPEND | kNoInherit, 0600);
    if (fd < 0) {
        // exchange returns the old value, so of several threads that fail at once exactly one
        // prints the notice.
        if (!VOpenFailureShown.exchange(true)) {
            // Saved before printf and fflush, which can change errno.
            const int error = errno;
            std::printf(kOpenFailed, pieces.VLogFileSpec);
            std::fflush(stdout);
            // A user who may not write the log directory is told once, where it is seen.
            std::fprintf(stderr, "librespmeter: ARMDEBUG: cannot write the trace %s: %s\n", pieces.VLogFileSpec,
                         std::strerror(error));
        }
        return;
    }
    // One write per record, so records of concurrent writers stay whole.
    size_t done = 0;
    // A short write goes on where it stopped; an error or a result of 0 drops the rest of the
    // record silently.
    while (done < record.size()) {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// kind 1: a full record; kind 0: the text alone (basic records only).
void wcDebugWorker(const char* text, int kind)
{
    if (text == nullptr) {
        return;
    }
    const TTracePieces& pieces = prepare();
    const bool basic = VLogFormat.load() == WC_DEBUG_FORMAT_BASIC;
    // Bare text has no place between XML records, so it is dropped in that format.
    if (kind == 0) {
        if (basic) {
            writeRecord(pieces, text);
        }
        return;
    }
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    VaktBestGetCurrentTime(&seconds, &nanoseconds);
    TVaktHRTime t;
    ConvertToHRT(static_cast<long>(seconds), nanoseconds, &t);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03lu", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<unsigned long>(t.milliseconds));
    std::string record;
    if (basic) {
        char tail[96];
        // With 25 ms, 7 us and 9 ns the stamp ends in .025 and this tail starts with :007:009.
        // Short ids are padded, 42 becoming 0042.
        std::snprintf(tail, sizeof tail, ":%03lu:%03lu (%04lu:%04lu) - ", static_cast<unsigned long>(t.microseconds),
                      static_cast<unsigned long>(t.nanoseconds), getPid(), getTid());
        record = std::string(stamp) + tail + text;
    } else {
        char millis[64];
        // Whole milliseconds, right-aligned in 13 places: 1700000000 s and 25 ms give
        // 1700000000025.
        std::snprintf(millis, sizeof millis, "%13.0f",
                      static_cast<double>(seconds) * 1000.0 + static_cast<double>(t.milliseconds));
        char thread[32];
        char process[32];
        std::snprintf(thread, sizeof thread, "%04lu", getTid());
        std::snprintf(process, sizeof process, "%04lu", getPid());
        record = pieces.VXMLPart1 + millis + pieces.VXMLPart2 + stamp + pieces.VXMLPart3 + vix::xml_cdata_text(text) +
                 pieces.VXMLPart4 + thread + pieces.VXMLPart5 + process + pieces.VXMLPart6;
    }
    writeRecord(pieces, record);
}

}  // namespace

void checkDebug()
{
    std::lock_guard<std::mutex> lock(VCheckMutex);
    if (VCheckedForDebugRun.load()) {
        return;
    }
    // Being set is enough: ARMDEBUG=0 turns tracing on too.
    const bool on = std::getenv("ARMDEBUG") != nullptr;
    if (on) {
        const char* format = std::getenv("ARMDEBUGFORMAT");
        if (format != nullptr) {
            // The match is exact, so "BASIC" selects XML like every other value.
            VLogFormat.store(std::strcmp(format, "basic") == 0 ? WC_DEBUG_FORMAT_BASIC : WC_DEBUG_FORMAT_XML);
        }
    }
    VDebugRun.store(on);
    VCheckedForDebugRun.store(true);
    if (on) {
        wcDebug("Debug run found in caller's environment.\n");
    }
}

bool wcDebugOn()
{
    // The flag publishes no other data, since prepare has its own mutex, so a relaxed load is
    // enough.
    return VDebugRun.load(std::memory_order_relaxed);
}

void wcDebug(const char* text)
{
    wcDebugWorker(text, 1);
}

void wcDebugln(const char* text)
{
    // These are two separate writes, so another thread's record can come between the text and its
    // line end.
    wcDebugWorker(text, 1);
    wcDebugWorker("\n", 0);
}

void wcDebugf(const char* format, ...)
{
    if (!wcDebugOn() || format == nullptr) {
        return;
    }
    char text[8192];
    va_list args;
    va_start(args, format);
    // A longer text is cut to 8191 bytes and terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    wcDebug(text);
}

void wcDebugSetLogFormat(int format)
{
    if (format == WC_DEBUG_FORMAT_BASIC || format == WC_DEBUG_FORMAT_XML) {
        VLogFormat.store(format);
    }
}

int wcDebugGetLogFormat()
{
    return VLogFormat.load();
}

void wcDebugGetLogFileSpec(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        return;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", prepare().VLogFileSpec);
}

unsigned long getPid()
{
    return static_cast<unsigned long>(::getpid());
}

unsigned long getTid()
{
    return static_cast<unsigned long>(::pthread_self());
}

void wcDebugResetForTest()
{
    std::lock_guard<std::mutex> check(VCheckMutex);
    std::lock_guard<std::mutex> pieces(VPiecesMutex);
    VCheckedForDebugRun.store(false);
    VDebugRun.store(false);
    VLogFormat.store(WC_DEBUG_FORMAT_XML);
    VOpenFailureShown.store(false);
    // The fresh value has VInitialized false, so the next prepare looks up the directory and the
    // host name again.
    Pieces() = TTracePieces();
}
