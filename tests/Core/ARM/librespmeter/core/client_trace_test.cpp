// The client trace file: switched by ARMDEBUG, basic or XML records.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "librespmeter/core/ClientTrace.h"

namespace {

// The trace is steered by the environment, which the whole process shares. Each test therefore
// gets its own root directory through VAKT_SYSROOT, starts with both ARMDEBUG variables unset, and
// resets the trace state before and after.
class ClientTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the X's.
        char templ[] = "/tmp/vakt-trace-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        VRoot = templ;
        ::setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
        ::unsetenv("ARMDEBUG");
        ::unsetenv("ARMDEBUGFORMAT");
        wcDebugResetForTest();
    }
    void TearDown() override
    {
        wcDebugResetForTest();
        ::unsetenv("ARMDEBUG");
        ::unsetenv("ARMDEBUGFORMAT");
        ::unsetenv("VAKT_SYSROOT");
        const std::string cmd = "rm -rf '" + VRoot + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string LogDir() const { return VRoot + "/var/norvale/kestrana/common/KQX/logs"; }
    // Not part of SetUp(), since one test needs the directory to be missing.
    void MakeLogDir() const
    {
        const std::string cmd = "mkdir -p '" + LogDir() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string TraceFile() const { return LogDir() + "/trace-armdebug.log"; }
    // A file that cannot be opened reads as an empty string, so its absence shows in the caller's
    // comparison.
    static std::string ReadPath(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Read() const { return ReadPath(TraceFile()); }

    std::string VRoot;
};

TEST_F(ClientTrace, WithoutARMDEBUGNothingIsWritten)
{
    // With the directory in place, a missing file can only mean that tracing was off.
    MakeLogDir();
    checkDebug();
    EXPECT_FALSE(wcDebugOn());
    wcDebugf("not %s\n", "written");
    struct stat st;
    EXPECT_NE(::stat(TraceFile().c_str(), &st), 0);
}

TEST_F(ClientTrace, BasicRecordsAreOneLineEach)
{
    MakeLogDir();
    ::setenv("ARMDEBUG", "", 1);  // an empty value switches it on
    ::setenv("ARMDEBUGFORMAT", "basic", 1);
    checkDebug();
    ASSERT_TRUE(wcDebugOn());
    wcDebugln("librespmeter4:arm_start_transaction ENTER");
    // \d{4,} asks for at least four digits: 0042 and 123456 match, 42 does not.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}:\d{3}:\d{3} \(\d{4,}:\d{4,}\) - )";
    const std::regex expected(stamp + "Debug run found in caller's environment\\.\n" + stamp +
                              "librespmeter4:arm_start_transaction ENTER\n");
    const std::string text = Read();
    // regex_match must cover the whole text, so exactly two records are allowed: the one
    // checkDebug() writes itself and the line traced here.
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    struct stat st;
    ASSERT_EQ(::stat(TraceFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ClientTrace, XMLRecordsUnlessBasicIsAsked)
{
    MakeLogDir();
    ::setenv("ARMDEBUG", "1", 1);
    ::setenv("ARMDEBUGFORMAT", "xml please", 1);  // anything but "basic"
    checkDebug();
    wcDebugln("text <&> as is");  // no line record in XML
    // Zero-filled and passed one byte short, so the name stays terminated even if it is cut.
    char host[256] = {0};
    ::gethostname(host, sizeof host - 1);
    const std::string record = std::string("<Trace>\n <Time Millis=\" {0,12}\\d+\">") +
                                 R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}</Time>\n <Server Format="IP">)" + host +
                                 "</Server>\n <ProductId>KQX</ProductId>\n <Component>ARM</Component>\n"
                                 " <ProductInstance>5\\.3</ProductInstance>\n <LogText><!\\[CDATA\\[(TEXT)"
                                 "\\]\\]></LogText>\n"
                                 " <LogAttribs><Key>organization</Key><Value>Norvale</Value></LogAttribs>\n"
                                 " <Source FileName=\"None\" Method=\"None\"/>\n <Thread>\\d{4,}</Thread>\n"
                                 " <Process>\\d{4,}</Process>\n</Trace>\n";
    // Puts a text in the place of (TEXT). The result is used as a pattern, which is why the full
    // stop in the first text is escaped. The first record's text ends in a newline inside its
    // CDATA, the second's does not.
    auto with = [&](const std::string& t) { return std::regex_replace(record, std::regex("\\(TEXT\\)"), t); };
    const std::string expected = with("Debug run found in caller's environment\\.\n") + with("text <&> as is");
    const std::string text = Read();
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
}

// Caller texts a parser would choke on: the records still parse, and each
// text reads back with what XML cannot hold replaced by U+FFFD.
TEST_F(ClientTrace, XMLRecordsOfHostileTextsParse)
{
    MakeLogDir();
    ::setenv("ARMDEBUG", "1", 1);
    checkDebug();
    // ESC is no XML character, and each one is replaced while the rest of the sequence stays. A
    // lone 0x80 is not valid UTF-8; EF BF BE encodes U+FFFE, which XML excludes, and its three
    // bytes become one U+FFFD. The third text holds the end mark of a CDATA section and must come
    // back unchanged.
    const struct {
        const char* in;
        const char* read;  // Python's ascii() of the text read back
    } cases[] = {
        {"\x1b[31mred\x1b[0m", R"('\ufffd[31mred\ufffd[0m')"},
        {"a\x80z\xEF\xBF\xBE", R"('a\ufffdz\ufffd')"},
        {"]]></LogText><x>", R"(']]></LogText><x>')"},
    };
    for (const auto& c : cases) wcDebugln(c.in);
    const std::string doc = VRoot + "/doc.xml";
    // The trace is a row of records without a root, so one is put around them to make a document.
    // The temporary stream closes at the end of the statement, before the parser opens the file.
    std::ofstream(doc) << "<doc>" << Read() << "</doc>";
    const std::string out = VRoot + "/read.txt";
    // ascii() escapes newlines and non-ASCII characters, so each record gives exactly one line to
    // compare. A parse error makes python3 exit with a failure, and its message lands in the same
    // file for the assertion to print.
    const std::string cmd = "python3 -c \"import sys, xml.etree.ElementTree as E\n"
                            "for r in E.parse(sys.argv[1]).getroot(): print(ascii(r.find('LogText').text))\" '" +
                            doc + "' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(out).rdbuf();
    std::ifstream read(out);
    std::string line;
    std::getline(read, line);  // the debug run's own record
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(read, line));
        EXPECT_EQ(line, c.read);
    }
}

TEST_F(ClientTrace, AMissingDirectoryIsToldOnceAndTheLibraryGoesOn)
{
    ::setenv("ARMDEBUG", "1", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    checkDebug();
    wcDebug("one");
    wcDebug("two");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // Three calls meet the missing directory, and the exact comparison leaves room for one notice
    // only.
    EXPECT_EQ(out, "Failed to open trace file [" + TraceFile() + "], make sure that subdirectory exists\n");
    // Once on standard error too, with the system's reason.
    EXPECT_EQ(err, "librespmeter: ARMDEBUG: cannot write the trace " + TraceFile() + ": No such file or directory\n");
    char spec[64];
    wcDebugGetLogFileSpec(spec, sizeof spec);
    // The path has 78 characters and the buffer 64 bytes, so the first 63 and the terminator are
    // expected.
    EXPECT_EQ(std::string(spec), TraceFile().substr(0, sizeof spec - 1));
}

// The libraries trace from their load hook on, before the static objects
// of the trace writer are made: a program on each library traces its
// calls, into the agent's subfolder when ARM_AGENT_PREFIX names one, and
// prints no notice.
TEST_F(ClientTrace, ProgramsOnTheLibrariesTraceEveryCall)
{
    const char* bin = std::getenv("VAKT_TEST_BIN");
    ASSERT_NE(bin, nullptr);
    const struct {
        const char* program;
        const char* record;  // a record of a call after the load hook's
    } programs[] = {
        {"resptest4", "librespmeter4:arm_register_application"},
        {"resptest", "librespmeter:arm_init ENTER"},
    };
    for (const char* prefix : {"", "traceagent"}) {
        for (const auto& p : programs) {
            SCOPED_TRACE(std::string(p.program) + " ARM_AGENT_PREFIX=" + prefix);
            const std::string dir = LogDir() + (*prefix != '\0' ? std::string("/") + prefix : std::string());
            // The log tree is made anew for each run, so a record left by the run before cannot
            // satisfy the checks.
            ASSERT_EQ(std::system(("rm -rf '" + LogDir() + "' && mkdir -p '" + dir + "'").c_str()), 0);
            const std::string out = VRoot + "/out.txt";
            // The ARM variables are set for the child alone; VAKT_SYSROOT reaches it from this
            // process's environment.
            const std::string cmd = std::string("ARMDEBUG=1 ARMDEBUGFORMAT=basic ") +
                                    (*prefix != '\0' ? std::string("ARM_AGENT_PREFIX=") + prefix + " " : "") + "'" +
                                    bin + "/src/samples/" + p.program + "' /ap > '" + out + "' 2>&1 < /dev/null";
            const int status = std::system(cmd.c_str());
            // Asks only that the shell exited normally; the exit code itself is not checked.
            ASSERT_TRUE(WIFEXITED(status));
            const std::string printed = ReadPath(out);
            EXPECT_EQ(printed.find("Failed to open trace file"), std::string::npos) << printed;
            const std::string text = ReadPath(dir + "/trace-armdebug.log");
            EXPECT_NE(text.find("Debug run found in caller's environment."), std::string::npos) << text;
            EXPECT_NE(text.find(p.record), std::string::npos) << text;
        }
    }
}

}  // namespace
