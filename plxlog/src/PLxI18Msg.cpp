// Internationalised messages: fields, parameters and binding.
#include "plxlog/src/PLxI18Msg.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/PLxToolkitState.h"

namespace {

// Builds, copies, changes and binds translatable messages. A message owns its catalog name,
// default text and parameter list, and the list comes into being with the first parameter. Each
// typed add call wraps its value in a temporary parameter, appends that to the list and frees the
// temporary. Binding looks the format up in the catalog, or takes the default text without one,
// and fills it from the list. The PLx forms that allocate, copy, free, add or bind run the plxIntl
// forms under the API lock, while the PLxSet calls write the fields directly.
char* dup(const char* s) { return s ? strdup(s) : nullptr; }

// Replaces an owned text with a copy; the old one stays when copying fails.
void replaceText(char** field, const char* text) {
    // The copy is made before the old text is freed, so text may even point into the field being
    // replaced.
    char* t = dup(text);
    // A null text is no failure: it clears the field.
    if (text && !t) return;
    std::free(*field);
    *field = t;
}

void addParm(PLxI18Msg* msg, PLxParm* parm) {
    if (parm) {
        PLxParmList* list = plxGetI18MsgParmList(msg);
        if (list) plxIntlParmListAppend(list, parm);
    }
    // The list holds its own copy, so the temporary is freed whether or not it was appended.
    PLxFreeParm(parm);
}

}  // namespace

extern "C" {

PLxI18Msg* plxIntlAllocI18Msg(const char* catalog, uint32_t set, uint32_t key,
                              const char* defaultText) {
    // Zeroed memory lets plxIntlFreeI18Msg clean up a message that is only partly built.
    PLxI18Msg* m = static_cast<PLxI18Msg*>(std::calloc(1, sizeof(PLxI18Msg)));
    if (!m) return nullptr;
    m->catalog = dup(catalog);
    // The default text is never left null: binding uses it as a format and as the last resort.
    m->defaultText = dup(defaultText ? defaultText : "");
    m->set = set;
    m->key = key;
    if ((catalog && !m->catalog) || !m->defaultText) {
        plxIntlFreeI18Msg(m);
        return nullptr;
    }
    return m;
}

PLxI18Msg* plxIntlCopyI18Msg(const PLxI18Msg* msg) {
    if (!msg) return nullptr;
    PLxI18Msg* m = plxIntlAllocI18Msg(msg->catalog, msg->set, msg->key, msg->defaultText);
    if (m && msg->parms) {
        m->parms = plxIntlCopyParmList(msg->parms);
        // A copy without its parameters would bind to a different text, so the whole copy fails
        // instead.
        if (!m->parms) {
            plxIntlFreeI18Msg(m);
            return nullptr;
        }
    }
    return m;
}

void plxIntlFreeI18Msg(PLxI18Msg* msg) {
    if (!msg) return;
    std::free(msg->catalog);
    std::free(msg->defaultText);
    plxIntlFreeParmList(msg->parms);
    std::free(msg);
}

PLxParmList* plxGetI18MsgParmList(PLxI18Msg* msg) {
    if (!msg) return nullptr;
    // Reading the list also creates it, so the result is null only for a null message or when the
    // allocation fails.
    if (!msg->parms) msg->parms = plxIntlAllocParmList();
    return msg->parms;
}

void plxIntlAddI18MsgParm(PLxI18Msg* msg, const PLxParm* parm) {
    if (!msg || !parm) return;
    PLxParmList* list = plxGetI18MsgParmList(msg);
    if (list) plxIntlParmListAppend(list, parm);
}

void plxIntlAddI18MsgParmBool(PLxI18Msg* msg, PLxBool v) { if (msg) addParm(msg, plxAllocParmBool(v)); }
void plxIntlAddI18MsgParmChar(PLxI18Msg* msg, char v) { if (msg) addParm(msg, plxAllocParmChar(v)); }
void plxIntlAddI18MsgParmInt(PLxI18Msg* msg, int32_t v) { if (msg) addParm(msg, plxAllocParmInt(v)); }
void plxIntlAddI18MsgParmLong(PLxI18Msg* msg, int32_t v) { if (msg) addParm(msg, plxAllocParmLong(v)); }
void plxIntlAddI18MsgParmFloat(PLxI18Msg* msg, float v) { if (msg) addParm(msg, plxAllocParmFloat(v)); }
void plxIntlAddI18MsgParmDouble(PLxI18Msg* msg, double v) { if (msg) addParm(msg, plxAllocParmDouble(v)); }
void plxIntlAddI18MsgParmString(PLxI18Msg* msg, const char* v) {
    if (msg) addParm(msg, plxAllocParmString(v));
}

char* plxIntlBindI18Msg(PLxI18Msg* msg) {
    if (!msg) return nullptr;
    char* text = nullptr;
    if (msg->catalog) {
        vix_cat_t* cat = vix_catopen(msg->catalog, 0, nullptr);
        vix_cs_t* cs = plxI18GetCsUTF8();
        // A message missing from the catalog yields the default text as format; the toolkit's
        // UTF-8 set is preferred over the library's own handle.
        const char* format = vix_catgets(cat, static_cast<int>(msg->set), static_cast<int>(msg->key),
                                         msg->defaultText, cs ? cs : utf8_cs);
        text = PLxAprintf(format, msg->parms);
        // Closed only after formatting, since the format may lie in the open catalog's memory.
        if (cat) vix_catclose(cat);
    } else {
        text = PLxAprintf(msg->defaultText, msg->parms);
    }
    // When formatting fails, the default text is returned unfilled: "%d files" with a string
    // parameter comes back as "%d files". The result is a new string in both cases.
    return text ? text : dup(msg->defaultText);
}

// Public forms.
PLxI18Msg* PLxAllocI18Msg(const char* catalog, uint32_t set, uint32_t key, const char* text) {
    PLxI18Msg* m = nullptr;
    plxLockedVoid([&] { m = plxIntlAllocI18Msg(catalog, set, key, text); });
    return m;
}

PLxI18Msg* PLxCopyI18Msg(const PLxI18Msg* msg) {
    PLxI18Msg* m = nullptr;
    plxLockedVoid([&] { m = plxIntlCopyI18Msg(msg); });
    return m;
}

void PLxFreeI18Msg(PLxI18Msg* msg) {
    plxLockedVoid([&] { plxIntlFreeI18Msg(msg); });
}

void PLxAddI18MsgParmBool(PLxI18Msg* m, PLxBool v) { plxLockedVoid([&] { plxIntlAddI18MsgParmBool(m, v); }); }
void PLxAddI18MsgParmChar(PLxI18Msg* m, char v) { plxLockedVoid([&] { plxIntlAddI18MsgParmChar(m, v); }); }
void PLxAddI18MsgParmInt(PLxI18Msg* m, int32_t v) { plxLockedVoid([&] { plxIntlAddI18MsgParmInt(m, v); }); }
void PLxAddI18MsgParmLong(PLxI18Msg* m, int32_t v) { plxLockedVoid([&] { plxIntlAddI18MsgParmLong(m, v); }); }
void PLxAddI18MsgParmFloat(PLxI18Msg* m, float v) { plxLockedVoid([&] { plxIntlAddI18MsgParmFloat(m, v); }); }
void PLxAddI18MsgParmDouble(PLxI18Msg* m, double v) {
    plxLockedVoid([&] { plxIntlAddI18MsgParmDouble(m, v); });
}
void PLxAddI18MsgParmString(PLxI18Msg* m, const char* v) {
    plxLockedVoid([&] { plxIntlAddI18MsgParmString(m, v); });
}

void PLxSetI18MsgCat(PLxI18Msg* msg, const char* catalog) {
    if (msg) replaceText(&msg->catalog, catalog);
}

void PLxSetI18MsgSet(PLxI18Msg* msg, uint32_t set) {
    if (msg) msg->set = set;
}

void PLxSetI18MsgKey(PLxI18Msg* msg, uint32_t key) {
    if (msg) msg->key = key;
}

void PLxSetI18MsgTxt(PLxI18Msg* msg, const char* text) {
    // Null becomes an empty text, which keeps the default text usable as a format.
    if (msg) replaceText(&msg->defaultText, text ? text : "");
}

char* PLxBindI18Msg(PLxI18Msg* msg) {
    char* t = nullptr;
    plxLockedVoid([&] { t = plxIntlBindI18Msg(msg); });
    return t;
}

}  // extern "C"
