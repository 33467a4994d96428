// A format of any bytes through the printf engine: parsed, then every slot
// it asks for given a harmless value of its type and the pieces emitted,
// narrow and wide; then the digit grouping with a fuzzed grouping list.
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "plxlog/src/util/CxStringBuff.h"
#include "fuzz/support/FuzzRoot.h"
#include "plxlog/src/PLxPrintf.h"
#include "util/nls/vix.h"

namespace {

const char kText[] = "text";
const uint16_t kWide[] = {'w', 0xE9, 0x4E2D, 0};

void Fill(CxPrintfArgList& args, int64_t& sink, uint64_t seed) {
    for (int32_t i = 0; i < args.count; ++i) {
        CxPrintfArg& a = args.args[i];
        switch (a.type) {
        case CX_ARG_DOUBLE:
        case CX_ARG_LONGDOUBLE: a.value.d = static_cast<long double>(static_cast<int64_t>(seed)) / 7; break;
        case CX_ARG_POINTER:
        case CX_ARG_PINT:
        case CX_ARG_PSHORT:
        case CX_ARG_PLONG:
        case CX_ARG_PLONGLONG: a.value.p = &sink; break;  // wide enough for every %n
        case CX_ARG_STRING: a.value.p = kText; break;
        case CX_ARG_WSTRING: a.value.p = kWide; break;
        // Also the type of '*' widths and precisions: kept small, negative too.
        case CX_ARG_INT: a.value.i = static_cast<int64_t>(seed % 2001) - 1000; break;
        default: a.value.u = seed; break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint64_t seed = static_cast<uint64_t>(in.U32()) << 32 | in.U32();
    const std::string grouping = in.Text(8);
    std::string format = in.Rest();
    format = format.substr(0, std::strlen(format.c_str()));

    for (int wide = 0; wide < 2; ++wide) {
        CxPrintfFmtList fmts{};
        CxPrintfArgList args{};
        if (!CxPrintfProcessFmts(format.c_str(), &fmts, &args)) {
            int64_t sink = 0;
            Fill(args, sink, seed);
            // A width in the millions is a valid request for that much
            // padding: only sizes a message could use are emitted.
            bool sane = true;
            for (int32_t i = 0; i < fmts.count; ++i)
                sane = sane && fmts.pieces[i].width <= 10000 && fmts.pieces[i].precision <= 10000;
            CxStringBuff buff{};
            PLxBool error = 0;
            if (sane) cxPrintfEmitAll(wide ? vix_get_def_cs() : nullptr, &buff, &fmts, &args, &error);
            CxStringBuffDiscard(&buff);
        }
        cxPrintfFreeLists(&fmts, &args);
    }

    std::string digits;
    for (char c : format)
        if (c >= '0' && c <= '9') digits += c;
    char out[64];
    cxPrintfDoThousandSep(digits.c_str(), static_cast<int32_t>(digits.size()), ",", grouping.c_str(), out,
                          sizeof out);
    return 0;
}
