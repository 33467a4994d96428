// Events built from typed parameter lists and the basic formatter's line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "plxlog/src/PLxI18Msg.h"
#include "tests/plxlog/src/core/PlxTestEnv.h"

// Typed items for the list-length cases.
#define PLX_ITEM PLX_PARM_INT, 1
// One item is two arguments, a type marker and its value. The macros double the number of items
// step by step.
#define PLX_ITEMS_2 PLX_ITEM, PLX_ITEM
#define PLX_ITEMS_4 PLX_ITEMS_2, PLX_ITEMS_2
#define PLX_ITEMS_8 PLX_ITEMS_4, PLX_ITEMS_4
#define PLX_ITEMS_16 PLX_ITEMS_8, PLX_ITEMS_8
#define PLX_ITEMS_32 PLX_ITEMS_16, PLX_ITEMS_16
// 32 + 16 + 8 + 4 + 2 makes 62 items.
#define PLX_ITEMS_62 PLX_ITEMS_32, PLX_ITEMS_16, PLX_ITEMS_8, PLX_ITEMS_4, PLX_ITEMS_2

namespace {

// '#' matches a digit and '~' a sign; every other character itself.
bool MatchesShape(const std::string& text, const std::string& shape) {
    // Equal lengths are required first, which keeps shape[i] in range below.
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char t = text[i];
        char p = shape[i];
        bool ok = p == '#' ? (t >= '0' && t <= '9') : p == '~' ? (t == '+' || t == '-') : t == p;
        if (!ok) return false;
    }
    return true;
}

// The variable arguments are a typed list that callers end with 0. The caller owns the returned
// event; the tests hand it to an EventPtr.
PLxEvent* MakeEvent(int32_t level, const char* text, ...) {
    va_list args;
    va_start(args, text);
    PLxEvent* event = PLxVaAllocEvent(level, nullptr, 0, 0, text, args);
    va_end(args);
    return event;
}

struct EventDeleter {
    void operator()(PLxEvent* e) const { PLxFreeEvent(e); }
};
using EventPtr = std::unique_ptr<PLxEvent, EventDeleter>;

class EventFormatTest : public testing::Test {
protected:
    void SetUp() override {
        // Sends the toolkit's own errors to a file in the temporary directory, where Errors()
        // reads them back.
        std::string props = "plxlog.errorLogger.listenerNames = errors\n"
                            "errors.className = plx_filehandler\n"
                            "errors.fileName = " + VDir.File("errors.log") + "\n";
        VToolkit = std::make_unique<PlxToolkitSession>(VDir.Write("e.properties", props));
        ASSERT_TRUE(VToolkit->Opened());
        VFormatter = PLxGetObject("fmt", "plx_basicformatter");
        ASSERT_NE(VFormatter, nullptr);
    }
    void TearDown() override {
        // The formatter is released while the toolkit is still open; the reset after it closes the
        // toolkit.
        PLxReleaseObject(VFormatter);
        VToolkit.reset();
    }
    std::string Format(PLxEvent* event) {
        return PlxTake(PLxBasicFormatterFFormat(VFormatter, event));
    }
    std::string Errors() const { return PlxReadFile(VDir.File("errors.log")); }

    PlxTempDir VDir;
    std::unique_ptr<PlxToolkitSession> VToolkit;
    PLxObject* VFormatter = nullptr;
};

TEST_F(EventFormatTest, TypedListFillsParametersPropertiesAndLevel) {
    // The two property entries fill no format slot, so %s takes "n" and %d takes -4. The bare 6000
    // between typed items becomes the event's level, replacing PLX_LEVEL_NONE.
    EventPtr event(MakeEvent(PLX_LEVEL_NONE, "%s=%d/%ld/%c/%.1f/%.2f",
                             PLX_PARM_PROPERTY, "product", PLX_PARM_STRING, "Widget",
                             PLX_PARM_STRING, "n", PLX_PARM_INT, -4, 6000, PLX_PARM_LONG, 9L,
                             PLX_PARM_CHAR, 'z', PLX_PARM_FLOAT, 1.5, PLX_PARM_DOUBLE, 2.25,
                             PLX_PARM_PROPERTY, "client", PLX_PARM_INT, 12, 0));
    ASSERT_TRUE(event);
    EXPECT_EQ(PLxGetEventLevel(event.get()), 6000);
    EXPECT_FALSE(PLxGetEventIsMessage(event.get()));
    PLxBool found = 0;
    EXPECT_EQ(PlxTake(PLxGetEventProp(event.get(), "product", &found)), "Widget");
    EXPECT_EQ(PLxGetEventPropInt(event.get(), "client", &found), 12);
    EXPECT_EQ(PlxTake(PLxBindEventMsg(event.get(), plxIntlBindI18Msg)), "n=-4/9/z/1.5/2.25");

    // A date format without % codes prints as it stands, which makes the whole line predictable
    // without a clock.
    PLxSetObjProp(VFormatter, "dateTimeFormat", "D");
    EXPECT_EQ(Format(event.get()), "D Widget 12 n=-4/9/z/1.5/2.25\n");
}

TEST_F(EventFormatTest, ListLengthAndMissingTypeMarkers) {
    // 62 items and the terminator are read whole; with 63 the terminator
    // is never reached.
    EventPtr ok(MakeEvent(0, "t", PLX_ITEMS_62, 0));
    ASSERT_TRUE(ok);
    EXPECT_EQ(Errors(), "");
    EventPtr full(MakeEvent(0, "t", PLX_ITEMS_62, PLX_ITEM, 0));
    // The log was empty just before, so the warning stems from the 63-item list.
    EXPECT_NE(Errors().find("PLXBC0070W"), std::string::npos) << Errors();

    EventPtr bad(MakeEvent(0, "%s", PLX_PARM_STRING, "kept", 42, 502, 1, 0));
    EXPECT_NE(Errors().find("PLXBC0071W The logging method's parameter list is missing type "
                            "markers."),
              std::string::npos);
    // Parameters read before the unmarked values survive the warning, so %s still binds.
    EXPECT_EQ(PlxTake(PLxBindEventMsg(bad.get(), plxIntlBindI18Msg)), "kept");
}

TEST_F(EventFormatTest, LineLayoutWithSeparatorAndSourceLocation) {
    EventPtr event(MakeEvent(3000, "Engine started", 0));
    PLxSetEventProp(event.get(), PLX_PROP_SRCFILE, "engine.c");
    PLxSetEventProp(event.get(), PLX_PROP_SRCFUNCTION, "Start");
    PLxSetEventPropInt(event.get(), PLX_PROP_SRCLINE, 120);
    std::string line = Format(event.get());
    EXPECT_TRUE(MatchesShape(line, "####-##-## ##:##:##.###~##:## engine.c Start 120 Engine started\n"))
        << line;

    PLxSetObjProp(VFormatter, "separator", " | ");
    PLxSetObjProp(VFormatter, "dateTimeFormat", "%H:%M");
    // A line number that is not numeric drops out of the output together with its separator.
    PLxSetEventProp(event.get(), PLX_PROP_SRCLINE, "not a number");
    line = Format(event.get());
    EXPECT_TRUE(MatchesShape(line, "##:## | engine.c | Start | Engine started\n")) << line;
}

TEST_F(EventFormatTest, DateCarriesMillisecondsAndZone) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards saved serves only
    // as a flag.
    std::string old = saved ? saved : "";
    // POSIX zone strings count west as positive, so IST-5:30 prints as +05:30. The first three
    // instants fall on 09:11:51 UTC in August: CEST adds two hours, and NDT, one hour ahead of
    // NST, takes off 2:30. The value ending in 005 shows that milliseconds keep their leading
    // zeros.
    const struct {
        const char* tz;
        int64_t millis;
        const char* text;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1124010711123LL, "2005-08-14 11:11:51.123+02:00"},
        {"IST-5:30", 1124010711123LL, "2005-08-14 14:41:51.123+05:30"},
        {"NST3:30NDT,M3.2.0,M11.1.0", 1124010711005LL, "2005-08-14 06:41:51.005-02:30"},
        {"UTC0", 0, "1970-01-01 00:00:00.000+00:00"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take up the changed TZ before the date is formatted.
        tzset();
        EXPECT_EQ(PlxTake(PLxBasicFormatterFormatDate(VFormatter, c.millis)), c.text) << c.tz;
    }
    // Later tests in this process would otherwise run in the last case's zone. A variable that was
    // unset is removed again, since an empty TZ is not the same as none.
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
