// Level and message-id filters: pass/drop tables by level and by
// identifier pattern, the modes, the repeat time, and a filter placed
// between a logger and its handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxMsgIdFilter.h"
#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

// A hand-made event; the time is set so repeat checks are exact.
struct Event {
    PLxEvent* e;
    // The memory is zeroed, so fields not set here are null or 0. A null id leaves messageId null,
    // which lets a test see the filter fill it in from the text.
    Event(int32_t level, const char* id, int64_t time = 1000, const char* text = "text") {
        e = static_cast<PLxEvent*>(std::calloc(1, sizeof(PLxEvent)));
        e->level = level;
        e->time = time;
        e->isMessage = 1;
        e->messageId = id ? strdup(id) : nullptr;
        e->message = PLxAllocI18Msg(nullptr, 0, 0, text);
    }
    ~Event() { PLxFreeEvent(e); }
    // A copy would hold the same pointer, and both destructors would pass it to PLxFreeEvent.
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

class FiltersTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(VToolkit.Opened()); }
    PlxToolkitSession VToolkit;
};

// The rows share one filter, so the level set by a row stays until the next one changes it. An
// event of level NONE passes even at OFF, where a FATAL one is dropped.
TEST_F(FiltersTest, LevelFilterPassesByLevel) {
    PlxRef f(PLxGetObject("lf", "plx_levelfilter"));
    ASSERT_TRUE(f);
    struct Case {
        const char* level;  // null: the level a new filter has
        int32_t event;
        bool pass;
    } cases[] = {
        {nullptr, PLX_LEVEL_DEBUG_MAX, true},
        {"INFO", PLX_LEVEL_INFO, true},
        {"INFO", PLX_LEVEL_DEBUG_MIN, false},
        {"INFO", PLX_LEVEL_FATAL, true},
        {"INFO", PLX_LEVEL_NONE, true},
        {"OFF", PLX_LEVEL_FATAL, false},
        {"OFF", PLX_LEVEL_NONE, true},
        {"ALL", PLX_LEVEL_DEBUG_MAX, true},
        // No level name: -9999, which lets everything pass.
        {"loud", PLX_LEVEL_DEBUG_MAX, true},
    };
    for (const Case& c : cases) {
        // The row with a null level has to come first, since it tests the level the filter was
        // made with and later rows overwrite that.
        if (c.level) PLxSetObjProp(f.get(), "level", c.level);
        Event ev(c.event, "X");
        EXPECT_EQ(PLxIsLoggableByFilter(f.get(), ev.e), c.pass ? 1 : 0)
            << (c.level ? c.level : "(initial)") << " " << c.event;
    }
}

// The pattern must cover the whole text, and a star stands for any run of characters, the empty
// one included. Two literals cannot share a character, so A*A fails on "A". A literal after the
// last star must sit at the end: *W on PLXWW0001W has to pass over the earlier W's and match the
// final one.
TEST(PatternMatch, Patterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*BC*", "PLXBC0020E", true},   {"PLX*", "PLX", true},          {"PLXBC0020E", "PLXBC0020E", true},
        {"PLXBC0020E", "PLXBC0020", false}, {"PLXBC0020", "PLXBC0020E", false},
        {"*", "", true},                {"", "", true},                 {"", "PLX", true},
        {"**", "abc", true},            {"*W", "PLXWW0001W", true},     {"*W", "PLXMP0072E", false},
        {"KQX*E", "KQX0001E", true},    {"KQX*E", "KQXE", true},        {"KQX*E", "KQX", false},
        {"A*A", "A", false},            {"A*B*C", "AxxBxxC", true},     {"A*B*C", "AxxCxxB", false},
        {"*B*B", "ABB", true},          {"*B*B", "AB", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PLxPatternMatch(c.pattern, c.text), c.match ? 1 : 0) << c.pattern << " ~ " << c.text;
    // A null on either side counts as no match, unlike an empty pattern against an empty text.
    EXPECT_EQ(PLxPatternMatch(nullptr, "a"), 0);
    EXPECT_EQ(PLxPatternMatch("a", nullptr), 0);
}

TEST_F(FiltersTest, MessageIdFilterModesAndPatterns) {
    PlxRef f(PLxGetObject("mf", "plx_msgidfilter"));
    ASSERT_TRUE(f);
    // Level and time are the same for each event, so the identifier alone decides. A fresh event
    // is built per call because the filter may write to it.
    auto passes = [&](const char* id) {
        Event ev(PLX_LEVEL_ERROR, id);
        return PLxIsLoggableByFilter(f.get(), ev.e) == 1;
    };
    // The default blocks warnings and informational messages.
    EXPECT_FALSE(passes("PLXMP0072W"));
    EXPECT_FALSE(passes("PLXTK0050I"));
    EXPECT_TRUE(passes("PLXBC0020E"));
    PLxSetObjProp(f.get(), "mode", "block");  // not a mode: ignored
    EXPECT_FALSE(passes("PLXMP0072W"));
    // Changing the mode keeps the pattern list and turns its meaning round: what matched was
    // dropped before and is now the part that passes.
    PLxSetObjProp(f.get(), "mode", "PASSTHRU");
    EXPECT_TRUE(passes("PLXMP0072W"));
    EXPECT_FALSE(passes("PLXBC0020E"));
    // Spaces, tabs and newlines separate patterns, also at either end. The new list replaces the
    // default one instead of adding to it, so PLXMP0072W no longer passes.
    PLxSetObjProp(f.get(), "msgIds", " PLXBC*\tKQX*E\n");
    EXPECT_TRUE(passes("PLXBC0020E"));
    EXPECT_TRUE(passes("KQX0001E"));
    EXPECT_FALSE(passes("PLXMP0072W"));
    PLxSetObjProp(f.get(), "mode", "BLOCK");
    EXPECT_FALSE(passes("PLXBC0020E"));
    EXPECT_TRUE(passes("PLXMP0072W"));
}

// The filter stores the identifier it finds in the event itself, even when it then drops the
// event.
TEST_F(FiltersTest, EventWithoutIdentifierGetsOneFromItsText) {
    PlxRef f(PLxGetObject("mf2", "plx_msgidfilter"));
    ASSERT_TRUE(f);
    // No identifier found: the empty one, which no suffix pattern matches.
    Event plain(PLX_LEVEL_ERROR, nullptr, 1000, "no identifier here");
    EXPECT_EQ(PLxIsLoggableByFilter(f.get(), plain.e), 1);
    ASSERT_NE(plain.e->messageId, nullptr);
    EXPECT_STREQ(plain.e->messageId, "");
    // The default list blocks warnings. This event has level ERROR and no identifier of its own,
    // so it can be dropped just because PLXMP0073W was read from the start of its text.
    Event warned(PLX_LEVEL_ERROR, nullptr, 1000, "PLXMP0073W Could not write.");
    EXPECT_EQ(PLxIsLoggableByFilter(f.get(), warned.e), 0);
    EXPECT_STREQ(warned.e->messageId, "PLXMP0073W");
}

// Times come from the events and not from a clock, so the edges of the 60000 ms window can be hit
// exactly.
TEST_F(FiltersTest, RepeatTimeDropsRepeatsOfOneIdentifier) {
    PlxRef f(PLxGetObject("mf3", "plx_msgidfilter"));
    ASSERT_TRUE(f);
    PLxSetObjProp(f.get(), "msgIdRepeatTime", "60000");
    PLxSetObjProp(f.get(), "msgIdRepeatTime", "soon");  // unreadable: kept
    const int64_t t = 1700000000000;
    struct Case {
        const char* id;
        int64_t time;
        bool pass;
    } cases[] = {
        {"PLXBC0020E", t, true},
        {"PLXBC0020E", t + 59999, false},
        {"PLXBC0021E", t + 59999, true},  // another identifier has its own time
        {"PLXBC0020E", t + 60000, true},  // becomes the stored time
        {"PLXBC0020E", t + 60001, false},
        {"PLXBC0020E", t + 120000, true},
        {"PLXMP0072W", t, false},          // blocked ones are not counted
        {"", t, true},                     // no identifier: never checked
        {"", t + 1, true},
    };
    // The rows build on each other through the times the filter has stored. The event at +59999 is
    // inside the window and dropped without moving it. The one at +60000 is exactly one window
    // after the first, passes and becomes the new start, so +60001 is dropped and +120000 passes
    // again.
    for (const Case& c : cases) {
        Event ev(PLX_LEVEL_ERROR, c.id, c.time);
        EXPECT_EQ(PLxIsLoggableByFilter(f.get(), ev.e), c.pass ? 1 : 0) << c.id << " at +" << (c.time - t);
    }
    // Zero turns the check off: this event comes 1 ms after the last one that passed and would
    // otherwise be dropped.
    PLxSetObjProp(f.get(), "msgIdRepeatTime", "0");
    Event again(PLX_LEVEL_ERROR, "PLXBC0020E", t + 120001);
    EXPECT_EQ(PLxIsLoggableByFilter(f.get(), again.e), 1);
}

// The logger passes each record to both filters, and each filter has its own file, so the two
// files show the decisions side by side. The logger's level is ALL, which leaves the choice to the
// filters.
TEST(FilterChain, FiltersSitBetweenLoggerAndHandler) {
    PlxTempDir dir;
    std::string props = "lg.className=plx_basiclogger\n"
                        "lg.level=ALL\n"
                        "lg.listenerNames=byLevel byId\n"
                        "byLevel.className=plx_levelfilter\n"
                        "byLevel.level=WARN\n"
                        "byLevel.listenerNames=fh1\n"
                        "byId.className=plx_msgidfilter\n"
                        "byId.listenerNames=fh2\n"
                        "fh1.className=plx_filehandler\n"
                        "fh1.fileName=" + dir.File("level.log") + "\n"
                        "fh1.formatterName=bare\n"
                        "fh2.className=plx_filehandler\n"
                        "fh2.fileName=" + dir.File("id.log") + "\n"
                        "fh2.formatterName=bare\n"
                        "bare.className=plx_basicformatter\n"
                        "bare.dateTimeFormat=X\n";
    {
        // The block ends the session before the files are read.
        PlxToolkitSession tk(dir.Write("chain.properties", props));
        ASSERT_TRUE(tk.Opened());
        PlxRef lg(PLxGetObject("lg", nullptr));
        ASSERT_TRUE(lg);
        PLxLogInfo(lg.get(), nullptr, 0, 0, "PLXAA0001I info", 0);
        PLxLogWarn(lg.get(), nullptr, 0, 0, "PLXAA0002W warn", 0);
        PLxLogError(lg.get(), nullptr, 0, 0, "PLXAA0003E error", 0);
        PLxLogDebugMin(lg.get(), nullptr, nullptr, 0, "debug", 0);
        PLxLogText(lg.get(), "text", 0);
    }
    // The level filter at WARN drops the info and debug records. The plain text passes, as it does
    // for loggers that are OFF.
    EXPECT_EQ(PlxReadFile(dir.File("level.log")), "X PLXAA0002W warn\nX PLXAA0003E error\nX text\n");
    EXPECT_EQ(PlxReadFile(dir.File("id.log")), "X PLXAA0003E error\nX debug\nX text\n");
}

}  // namespace
