/*
 * Splits the text at the first "[" and appends everything from there on to each comma-separated
 * piece before it; without a "[", or with no comma before it, the text comes out the same.
 */
#include "util/vakttime/scheduler/CTimePreParser.h"
#include "util/vakttime/scheduler/TimeSchedulerErrors.h"

#include <cstring>
#include <string>

long CTimePreParser::Translate(char** text)
{
    if (text == nullptr || *text == nullptr)
        return 0;
    const std::string whole(*text);
    const size_t bracket = whole.find('[');
    if (bracket == std::string::npos)
        return 0;
    const std::string days = whole.substr(0, bracket);
    const std::string range = whole.substr(bracket);
    if (!days.empty() && days.back() == ',')
        return TS_ERR_DANGLING_COMMA;
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t comma = days.find(',', from);
        if (from != 0)
            out += ',';
        out += days.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        out += range;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    // Allocated with new[], as the caller frees it with delete[]; *text is replaced only once the
    // copy is complete.
    char* fresh = new char[out.size() + 1];
    std::memcpy(fresh, out.c_str(), out.size() + 1);
    delete[] *text;
    *text = fresh;
    return 0;
}
