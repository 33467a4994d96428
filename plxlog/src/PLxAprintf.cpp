// Formatting a message text by position from typed parameters.
#include <cstring>

#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxPrintf.h"

namespace {

// All four types count as integers, so a boolean or a character can fill %d or %x and can also
// supply a width or precision.
bool isIntegerParm(int32_t t) {
    return t == PLX_PARM_BOOL || t == PLX_PARM_INT || t == PLX_PARM_LONG || t == PLX_PARM_CHAR;
}

bool isFloatConv(char c) {
    return std::strchr("efgEFGaA", c) != nullptr;
}

// Whether the parameter may fill the value slot of the conversion.
bool fitsValue(const CxPrintfPiece& c, const PLxParm* p) {
    switch (c.conv) {
        case 'd': case 'o': case 'u': case 'x': case 'X': case 'c': case 'C':
            return isIntegerParm(p->type);
        // With the l modifier, %s would ask for a wide string, and a string parameter holds narrow
        // text, so that pairing is refused.
        case 's': return c.lengthMod != CX_LEN_L && p->type == PLX_PARM_STRING;
        default:
            return isFloatConv(c.conv) && (p->type == PLX_PARM_FLOAT || p->type == PLX_PARM_DOUBLE);
    }
}

// One parameter can serve several conversions and also act as a width or precision, so it has to
// suit them all. With "%1$d %1$s" an int passes the first use and fails the second, which rejects
// the whole format.
bool fitsEveryUse(const CxPrintfFmtList& fmts, int32_t slot, const PLxParm* p) {
    for (int32_t i = 0; i < fmts.count; ++i) {
        const CxPrintfPiece& c = fmts.pieces[i];
        if (c.kind != 0) continue;
        if ((c.widthSlot == slot || c.precSlot == slot) && !isIntegerParm(p->type)) return false;
        if (c.valueSlot == slot && !fitsValue(c, p)) return false;
    }
    return true;
}

bool unsigned32(uint8_t t) {
    return t == CX_ARG_UINT || t == CX_ARG_USHORT || t == CX_ARG_UCHAR || t == CX_ARG_WCHAR;
}

void fill(CxPrintfArg* a, const PLxParm* p) {
    int64_t v = 0;
    switch (p->type) {
        case PLX_PARM_FLOAT: a->value.d = p->value.f; return;
        case PLX_PARM_DOUBLE: a->value.d = p->value.d; return;
        case PLX_PARM_STRING: a->value.p = p->value.s; return;
        case PLX_PARM_BOOL: case PLX_PARM_CHAR: v = p->value.b; break;
        default: v = p->value.i; break;
    }
    // A 32-bit -1 has been widened with its sign by now. Cutting it back to 32 bits makes %u print
    // 4294967295 instead of a 64-bit value. Other types keep the sign.
    if (unsigned32(a->type)) a->value.u = static_cast<uint32_t>(v);
    else a->value.i = v;
}

}  // namespace

// Works in two passes: every argument slot is first checked and filled from the parameter at the
// same index, and only then is any text emitted. A null format, a parse failure, a missing
// parameter or a type mismatch gives null, never partial text. Surplus parameters are ignored.
extern "C" char* PLxAprintf(const char* format, PLxParmList* parms) {
    if (!format) return nullptr;
    CxPrintfFmtList fmts{};
    CxPrintfArgList args{};
    char* text = nullptr;
    bool ok = !CxPrintfProcessFmts(format, &fmts, &args);
    for (int32_t i = 0; ok && i < args.count; ++i) {
        const PLxParm* p = PLxParmListGetIndex(parms, i);
        ok = p && fitsEveryUse(fmts, i, p);
        if (ok) fill(&args.args[i], p);
    }
    if (ok) {
        CxStringBuff out{};
        PLxBool error = 0;
        cxPrintfEmitAll(nullptr, &out, &fmts, &args, &error);
        text = CxStringBuffTakeStr(&out);
    }
    // Reached on failure too, so the lists of a partly parsed format are released as well.
    cxPrintfFreeLists(&fmts, &args);
    return text;
}
