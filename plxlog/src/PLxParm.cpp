// Typed message parameters.
#include "plxlog/src/PLxParm.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/util/PLxParmList.h"

namespace {

// Creates, copies, compares, frees and prints single typed values. Each value is a heap block with
// a type code that selects the union member, so every operation looks at the code before touching
// the value. A string is the one kind that owns further memory, and copying and freeing treat it
// apart. Printing wraps the value in a temporary one-entry list and hands it to the list
// formatter.
bool knownType(int32_t t) { return t >= PLX_PARM_BOOL && t <= PLX_PARM_STRING; }

PLxParm* alloc(int32_t type) {
    // Zeroing matters for strings: until a copy is stored the pointer is null, and freeing accepts
    // that.
    PLxParm* p = static_cast<PLxParm*>(std::calloc(1, sizeof(PLxParm)));
    if (p) p->type = type;
    return p;
}

const char* defaultFormat(int32_t type) {
    switch (type) {
        case PLX_PARM_BOOL: case PLX_PARM_CHAR: return "%c";
        case PLX_PARM_INT: case PLX_PARM_LONG: return "%d";
        case PLX_PARM_FLOAT: case PLX_PARM_DOUBLE: return "%f";
        case PLX_PARM_STRING: return "%s";
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

PLxParm* plxAllocParmBool(PLxBool value) {
    PLxParm* p = alloc(PLX_PARM_BOOL);
    if (p) p->value.b = value;
    return p;
}

PLxParm* plxAllocParmChar(char value) {
    PLxParm* p = alloc(PLX_PARM_CHAR);
    // Going through unsigned char keeps the byte in 0 to 255: a signed char of -1 is stored as
    // 255.
    if (p) p->value.b = static_cast<unsigned char>(value);
    return p;
}

PLxParm* plxAllocParmInt(int32_t value) {
    PLxParm* p = alloc(PLX_PARM_INT);
    if (p) p->value.i = value;
    return p;
}

PLxParm* plxAllocParmLong(int32_t value) {
    PLxParm* p = alloc(PLX_PARM_LONG);
    if (p) p->value.i = value;
    return p;
}

PLxParm* plxAllocParmFloat(float value) {
    PLxParm* p = alloc(PLX_PARM_FLOAT);
    if (p) p->value.f = value;
    return p;
}

PLxParm* plxAllocParmDouble(double value) {
    PLxParm* p = alloc(PLX_PARM_DOUBLE);
    if (p) p->value.d = value;
    return p;
}

PLxParm* plxAllocParmString(const char* value) {
    PLxParm* p = alloc(PLX_PARM_STRING);
    if (p && value) {
        p->value.s = strdup(value);
        if (!p->value.s) {
            // Without this, a failed copy would look like a parameter made from a null string.
            std::free(p);
            return nullptr;
        }
    }
    return p;
}

PLxParm* PLxCopyParm(const PLxParm* parm) {
    if (!parm) return nullptr;
    // For an unknown code such as 201 only the type is kept and the value stays zero, since
    // nothing tells which union member is in use.
    if (!knownType(parm->type)) return alloc(parm->type);
    if (parm->type == PLX_PARM_STRING) return plxAllocParmString(parm->value.s);
    PLxParm* p = alloc(parm->type);
    if (p) p->value = parm->value;
    return p;
}

void PLxFreeParm(PLxParm* parm) {
    if (!parm) return;
    if (parm->type == PLX_PARM_STRING) std::free(parm->value.s);
    std::free(parm);
}

int PLxCmpParms(const PLxParm* a, const PLxParm* b) {
    if (!a && !b) return 1;
    // Unknown types never compare equal, not even a parameter with itself.
    if (!a || !b || a->type != b->type || !knownType(a->type)) return 0;
    switch (a->type) {
        case PLX_PARM_BOOL: case PLX_PARM_CHAR: return a->value.b == b->value.b;
        case PLX_PARM_INT: case PLX_PARM_LONG: return a->value.i == b->value.i;
        // This is plain floating-point equality, so NaN differs from itself and 0.0 equals -0.0.
        case PLX_PARM_FLOAT: return a->value.f == b->value.f;
        case PLX_PARM_DOUBLE: return a->value.d == b->value.d;
        default:
            // Reached only for strings. Two null strings are equal, and a null one differs from an
            // empty one.
            if (!a->value.s || !b->value.s) return a->value.s == b->value.s;
            return std::strcmp(a->value.s, b->value.s) == 0;
    }
}

char* plxParmToUTF8Str(const char* format, const PLxParm* parm) {
    if (!parm || !knownType(parm->type)) return nullptr;
    if (!format) format = defaultFormat(parm->type);
    PLxParmList* list = plxIntlAllocParmList();
    if (!list) return nullptr;
    char* text = nullptr;
    // A failed append leaves the text null, and the list is freed either way.
    if (plxIntlParmListAppend(list, parm)) text = PLxAprintf(format, list);
    plxIntlFreeParmList(list);
    return text;
}

char* plxParmToLocalStr(const char* format, const PLxParm* parm) {
    return plxParmToUTF8Str(format, parm);
}

int plxPrintfParm(void) { return 0; }

}  // extern "C"
