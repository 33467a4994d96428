/*
 * Checks CzelErrorStack, a record with an error code and a ring of at most 50 function labels, by
 * filling it and reading it back in two ways. Walk goes through GetFirstFunction and
 * GetNextFunction until null, while Dump asks for the text with a newline after each label.
 * SetErrorCode empties the ring and puts its own label first; AddFunction then appends callers, so
 * reading runs from the oldest to the newest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/debug/CzelErrorStack.h"
#include "util/debug/VaktErrors.h"

namespace {

// Labels must outlive the stack: keep them in a static table.
const std::vector<std::string>& Labels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 200; ++i) v.push_back("CLabel::Op" + std::to_string(i) + "()");
        return v;
    }();
    return labels;
}

std::string Dump(CzelErrorStack& stack, int size = 8192) {
    // The 'x' fill makes a missing terminating NUL show up as stray text, where zeroed memory
    // would hide it.
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    stack.GetStackDump(buffer.data(), size);
    return buffer.data();
}

std::vector<std::string> Walk(CzelErrorStack& stack) {
    std::vector<std::string> out;
    for (const char* l = stack.GetFirstFunction(); l != nullptr; l = stack.GetNextFunction())
        out.push_back(l);
    return out;
}

TEST(ErrorStack, NewRecordHoldsThePlaceholder) {
    CzelErrorStack stack;
    EXPECT_EQ(stack.GetErrorCode(), 0);
    EXPECT_EQ(stack.GetStackSize(), 1);
    EXPECT_EQ(Dump(stack), "Error code not set.\n");
}

TEST(ErrorStack, SetErrorRestartsTheRingWithItsLabel) {
    CzelErrorStack stack;
    stack.AddFunction("CFoo::Stale()");
    stack.SetErrorCode(-122, "CzelMutex::Lock()");
    EXPECT_EQ(stack.AddFunction("CQueue::Put()"), 0);
    EXPECT_EQ(stack.AddFunction("CServer::Run()"), 0);
    EXPECT_EQ(stack.GetErrorCode(), -122);
    EXPECT_EQ(stack.GetStackSize(), 3);
    EXPECT_EQ(Dump(stack), "CzelMutex::Lock()\nCQueue::Put()\nCServer::Run()\n");
}

TEST(ErrorStack, FullRingDropsTheOldestAndReportsIt) {
    CzelErrorStack stack;
    stack.SetErrorCode(-1, "CFirst::Fail()");
    // With the label from SetErrorCode these 49 make 50, the last count at which AddFunction still
    // returns 0.
    for (int i = 0; i < 49; ++i) ASSERT_EQ(stack.AddFunction(Labels()[i].c_str()), 0) << i;
    EXPECT_EQ(stack.GetStackSize(), 50);
    EXPECT_EQ(Walk(stack).front(), "CFirst::Fail()");

    EXPECT_EQ(stack.AddFunction(Labels()[49].c_str()), ZEL_ERR_STACK_WRAPPED);
    EXPECT_EQ(stack.GetStackSize(), 50);
    EXPECT_EQ(Dump(stack).find("CFirst::Fail()"), std::string::npos);

    // Keep going well past index 49 so first and last have both wrapped.
    for (int i = 50; i < 137; ++i) ASSERT_EQ(stack.AddFunction(Labels()[i].c_str()), ZEL_ERR_STACK_WRAPPED);
    const std::vector<std::string> walked = Walk(stack);
    ASSERT_EQ(walked.size(), 50u);
    // Labels 0 to 136 went in and the newest 50 remain: 136 - 49 = 87, so walked[0] is label 87
    // and walked[49] is label 136.
    for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i], Labels()[87 + i]);
    // A second walk starts over at the oldest.
    EXPECT_EQ(Walk(stack), walked);
    EXPECT_EQ(stack.GetErrorCode(), -1);
}

TEST(ErrorStack, DumpStopsBeforeTheFirstLabelThatDoesNotFit) {
    CzelErrorStack stack;
    stack.SetErrorCode(-5, "AB");
    stack.AddFunction("CDE");
    struct Case {
        int size;
        const char* expected;
    };
    // "AB\n" needs 4 bytes with the NUL, "AB\nCDE\n" needs 8.
    const Case cases[] = {{1, ""}, {3, ""}, {4, "AB\n"}, {7, "AB\n"}, {8, "AB\nCDE\n"}, {64, "AB\nCDE\n"}};
    for (const Case& c : cases) EXPECT_EQ(Dump(stack, c.size), c.expected) << "size " << c.size;

    stack.GetStackDump(nullptr, 10);  // nothing to write into: no crash
    char one = 'x';
    // With size 0 there is no room even for a NUL, so the byte must keep its 'x'.
    stack.GetStackDump(&one, 0);
    EXPECT_EQ(one, 'x');
}

TEST(ErrorStack, NullLabelDoesNotCutTheWalk) {
    CzelErrorStack stack;
    stack.SetErrorCode(-3, nullptr);
    stack.AddFunction("CCaller::Op()");
    // A null returned for the missing label would end Walk at once, so the record has to hand out
    // a non-null text in its place.
    EXPECT_EQ(Walk(stack).size(), 2u);
    EXPECT_EQ(Walk(stack).back(), "CCaller::Op()");
}

}  // namespace
