// The one line a refused engine start writes to standard error:
// "respengine: <reason> (exit status <n>); log: <file>".
#ifndef REFUSED_START_H
#define REFUSED_START_H

#include <gtest/gtest.h>

#include <string>

inline void ExpectRefusedLine(const std::string& err, int status, const std::string& reason, const std::string& log)
{
    EXPECT_EQ(err.rfind("respengine: ", 0), 0u) << err;
    EXPECT_NE(err.find(reason), std::string::npos) << err;
    EXPECT_NE(err.find("(exit status " + std::to_string(status) + "); log: " + log + "\n"), std::string::npos) << err;
}

#endif
