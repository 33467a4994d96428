// A time rule of any text: translated by the pre-parser, parsed into a week
// timetable, and added to a rule set that is copied and read back.
#include <cstdint>
#include <cstring>
#include <string>

#include "util/vakttime/scheduler/CTimeParser.h"
#include "util/vakttime/scheduler/CTimePreParser.h"
#include "util/vakttime/scheduler/CTimeRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, std::strlen(text.c_str()));
    for (bool translate : {false, true}) {
        CTimeParser parser;
        parser.Parse(text.c_str(), translate);
        parser.GetParsed();
        parser.GetErrorPosition();
    }
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    CTimePreParser::Translate(&copy);
    if (copy != nullptr) {
        CTimeParser parser;
        parser.Parse(copy, false);
    }
    delete[] copy;

    CTimeRules rules;
    rules.AddRule(text.c_str());
    rules.AddRule("");
    CTimeRules again(rules);
    for (int i = -1; i <= again.GetSize(); ++i) again.GetRule(i);
    return 0;
}
