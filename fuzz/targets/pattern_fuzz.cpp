// Transaction patterns with their regular expressions from fuzzed texts:
// the pattern record a command carries, and the application text with its
// group, instance and property rules, matched against fuzzed names.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/policies/CPattern.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/policies/PolicyRecords.h"
#include "engine/model/TArmName.h"
#include "engine/model/TArmTransUUID.h"

// Cuts the input into ten texts and a remaining record, then drives CPattern along two routes. The
// record route matches only if decoding returns 0. The text route runs on every input: it reads a
// pattern's expressions and properties, copies the pattern and matches through the copy.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) {
        std::string t = in.Text(200);
        // Ends each text at its first zero byte, as the calls below pass C strings: five bytes
        // "ab", zero, "cd" become "ab".
        texts.push_back(t.substr(0, std::strlen(t.c_str())));
    }
    const std::string record = in.Rest();

    TPatternFields fields;
    if (DecodeTransactionPattern(record.data(), record.size(), fields) == 0) {
        CPattern decoded(fields);
        decoded.match(texts[4].c_str(), texts[5].c_str(), texts[6].c_str(), texts[7].c_str());
    }

    CPattern pattern(1, 2, 2, TArmTransUUID(), texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                     texts[3].c_str());
    pattern.getAppExpression();
    pattern.getTransExpression();
    std::vector<std::pair<std::string, std::string>> properties;
    pattern.getAppProperties(properties);
    pattern.getTransProperties(properties);
    CPattern copy(&pattern);
    // Slot 0 is fuzzed and slot 1 is fixed, which gives the count of 2 passed with both property
    // lists below.
    const TArmName names[2] = {TArmName(texts[8].c_str()), TArmName("region")};
    const TArmName values[2] = {TArmName(texts[9].c_str()), TArmName("north")};
    copy.match(texts[4].c_str(), texts[5].c_str(), texts[6].c_str(), texts[7].c_str());
    copy.match(texts[4].c_str(), texts[5].c_str(), texts[8].c_str(), texts[9].c_str(), texts[6].c_str(),
               texts[7].c_str(), 2, names, values, 2, names, values);
    return 0;
}
