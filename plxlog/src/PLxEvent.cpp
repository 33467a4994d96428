// Log events and the parsing of the typed parameter lists.
#include "plxlog/src/PLxEvent.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/util/CxSystem.h"
#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxParm.h"
#include "plxlog/src/PLxProps.h"
#include "plxlog/src/util/PLxStringToStringMap.h"

namespace {

// At most this many items minus one are read from a typed list.
constexpr int kMaxListItems = 64;

// Looks without creating: an event that never had a property yields null, which the getters treat
// as not found.
PLxStringToStringMap* eventMap(PLxEvent* event) { return event ? event->properties : nullptr; }

void clearFound(PLxBool* found) {
    if (found) *found = 0;
}

// Reads the value of one typed item; false for an unknown type code.
bool readTypedItem(PLxEvent* event, int32_t code, const char* property, va_list& args) {
    // A property name sends the value to the event's property map; without one it becomes the next
    // positional parameter of the message. The map is fetched only in the first case.
    PLxStringToStringMap* props = property ? plxFetchEventPropMap(event) : nullptr;
    PLxI18Msg* msg = event->message;
    switch (code) {
        case PLX_PARM_BOOL: {
            // Variadic arguments narrower than int arrive as int, so the value is read as int and
            // then cut to one byte. Reading it as the narrow type would be undefined.
            auto v = static_cast<PLxBool>(va_arg(args, int) & 0xff);
            if (property) PLxSetMapPropBool(props, property, v);
            else plxIntlAddI18MsgParmBool(msg, v);
            return true;
        }
        case PLX_PARM_INT: {
            int32_t v = va_arg(args, int);
            if (property) PLxSetMapPropInt(props, property, v);
            else plxIntlAddI18MsgParmInt(msg, v);
            return true;
        }
        case PLX_PARM_LONG: {
            // Callers pass a C long; the toolkit keeps 32 bits of it.
            auto v = static_cast<int32_t>(va_arg(args, long));
            if (property) PLxSetMapPropLong(props, property, v);
            else plxIntlAddI18MsgParmLong(msg, v);
            return true;
        }
        case PLX_PARM_FLOAT: {
            // A float is promoted to double in a variadic call, so it must be taken off the list
            // as a double.
            auto v = static_cast<float>(va_arg(args, double));
            if (property) PLxSetMapPropFloat(props, property, v);
            else plxIntlAddI18MsgParmFloat(msg, v);
            return true;
        }
        case PLX_PARM_DOUBLE: {
            double v = va_arg(args, double);
            if (property) PLxSetMapPropDouble(props, property, v);
            else plxIntlAddI18MsgParmDouble(msg, v);
            return true;
        }
        case PLX_PARM_CHAR: {
            auto v = static_cast<char>(va_arg(args, int) & 0xff);
            if (property) PLxSetMapPropChar(props, property, v);
            else plxIntlAddI18MsgParmChar(msg, v);
            return true;
        }
        case PLX_PARM_STRING: {
            const char* v = va_arg(args, const char*);
            if (property) PLxSetMapProp(props, property, v);
            else plxIntlAddI18MsgParmString(msg, v);
            return true;
        }
        default:
            // Nothing is read for an unknown code, because the size of its value isn't known. The
            // caller has to stop here, as the position of the next item is lost.
            return false;
    }
}

}  // namespace

// Creates the event, then walks a zero-terminated list of items. An item is a type code with its
// value, the property marker with a name, type code and value, or a level that replaces the one
// passed in. The result is null only when the event or its message can't be allocated; a malformed
// list still yields an event with the items read so far. The caller releases it with PLxFreeEvent.
PLxEvent* PLxVaAllocEvent(int32_t level, const char* catalog, uint32_t set, uint32_t key,
                          const char* defaultText, va_list args) {
    auto* event = static_cast<PLxEvent*>(std::calloc(1, sizeof(PLxEvent)));
    if (!event) return nullptr;
    event->time = CxSystemGetTimestamp();
    event->message = plxIntlAllocI18Msg(catalog, set, key, defaultText ? defaultText : "");
    event->level = level;
    // Only an event with a catalog counts as a message at first; PLxSetEventIsMessage can change
    // that later.
    event->isMessage = catalog ? 1 : 0;
    if (!event->message) {
        std::free(event);
        return nullptr;
    }
    va_list list;
    // Walking a copy leaves the caller's list where it was. The local is also needed for passing
    // by reference: where va_list is an array type, the parameter has become a pointer and could
    // not bind to va_list&.
    va_copy(list, args);
    int count = 0;
    bool unterminated = false;
    for (;;) {
        // The terminator uses up a pass too. Passes 1 to 63 read the list, so 62 items and the
        // closing 0 fit, while a 63rd item leads to pass 64 and stops the walk. A property with
        // its name and value counts as one item.
        if (++count >= kMaxListItems) {
            unterminated = true;
            break;
        }
        int32_t code = va_arg(list, int);
        if (code == 0) break;
        const char* property = nullptr;
        if (code == PLX_PARM_PROPERTY) {
            plxFetchEventPropMap(event);
            property = va_arg(list, const char*);
            code = va_arg(list, int);
            // Directly after a property name, 0 is a level and not the end of the list, so the
            // walk goes on. The name is dropped.
            if (code == 0) {  // level 0 after a property name
                event->level = PLX_LEVEL_ALL;
                continue;
            }
        }
        // Levels are tested before type codes, so a code that is a level value is never read as a
        // typed item. With several levels in the list, the last one wins.
        if (plxIsLevelValue(code)) {
            event->level = code;
            continue;
        }
        if (!readTypedItem(event, code, property, list)) {
            plxIntlLogVA(PLX_LEVEL_ERROR, 71,
                         "PLXBC0071W The logging method's parameter list is missing type markers.",
                         0);
            break;
        }
    }
    va_end(list);
    // Reported only after the walk has ended and the list is released. The event is kept and
    // returned.
    if (unterminated)
        plxIntlLogVA(PLX_LEVEL_ERROR, 70,
                     "PLXBC0070W The logging method parameter list did not end with a NULL.", 0);
    return event;
}

// Releases the event with everything it owns: message, properties and message id. Neither the
// properties nor the id need ever have been set.
void PLxFreeEvent(PLxEvent* event) {
    if (!event) return;
    plxIntlFreeI18Msg(event->message);
    plxIntlFreeStringToStringMap(event->properties);
    std::free(event->messageId);
    std::free(event);
}

// A null event reads as time 0, and below as level PLX_LEVEL_NONE, so callers need no check of
// their own.
int64_t PLxGetEventTime(PLxEvent* event) { return event ? event->time : 0; }

int32_t PLxGetEventLevel(PLxEvent* event) { return event ? event->level : PLX_LEVEL_NONE; }

// The event supplies the message and the caller the way to render it, so the same event can be
// bound differently by different formatters.
char* PLxBindEventMsg(PLxEvent* event, PLxBindMsgFn bind) {
    if (!event || !bind) return nullptr;
    return bind(event->message);
}

// Returns a copy that the caller frees; null when no id is set.
char* PLxGetEventMessageId(PLxEvent* event) {
    return event && event->messageId ? strdup(event->messageId) : nullptr;
}

// Replaces the stored id with a copy of the text, so the caller keeps its own. A null text clears
// the id.
void PLxSetEventMessageId(PLxEvent* event, const char* text) {
    if (!event) return;
    std::free(event->messageId);
    event->messageId = text ? strdup(text) : nullptr;
}

PLxBool PLxGetEventIsMessage(PLxEvent* event) { return event && event->isMessage ? 1 : 0; }

void PLxSetEventIsMessage(PLxEvent* event, PLxBool isMessage) {
    if (event) event->isMessage = isMessage ? 1 : 0;
}

// Creates the map on first use, so events without properties don't carry one. The setters go
// through here; the getters don't, so reading never allocates a map.
PLxStringToStringMap* plxFetchEventPropMap(PLxEvent* event) {
    if (!event) return nullptr;
    if (!event->properties) event->properties = plxIntlAllocStringToStringMap();
    return event->properties;
}

// The found flag is cleared first, so a null event, a null name or an event without properties
// reports not found. The typed getters below follow the same pattern.
char* PLxGetEventProp(PLxEvent* event, const char* name, PLxBool* found) {
    clearFound(found);
    PLxStringToStringMap* map = eventMap(event);
    return map && name ? PLxGetMapProp(map, name, found) : nullptr;
}

PLxBool PLxGetEventPropBool(PLxEvent* event, const char* name, PLxBool* found) {
    clearFound(found);
    PLxStringToStringMap* map = eventMap(event);
    return map && name ? PLxGetMapPropBool(map, name, found) : 0;
}

// A missing property and a stored 0 both return 0; only the found flag tells them apart.
int32_t PLxGetEventPropInt(PLxEvent* event, const char* name, PLxBool* found) {
    clearFound(found);
    PLxStringToStringMap* map = eventMap(event);
    return map && name ? PLxGetMapPropInt(map, name, found) : 0;
}

int32_t PLxGetEventPropLong(PLxEvent* event, const char* name, PLxBool* found) {
    clearFound(found);
    PLxStringToStringMap* map = eventMap(event);
    return map && name ? static_cast<int32_t>(PLxGetMapPropLong(map, name, found)) : 0;
}

float PLxGetEventPropFloat(PLxEvent* event, const char* name, PLxBool* found) {
    clearFound(found);
    PLxStringToStringMap* map = eventMap(event);
    return map && name ? PLxGetMapPropFloat(map, name, found) : 0.0f;
}

double PLxGetEventPropDouble(PLxEvent* event, const char* name, PLxBool* found) {
    clearFound(found);
    PLxStringToStringMap* map = eventMap(event);
    return map && name ? PLxGetMapPropDouble(map, name, found) : 0.0;
}

// A null name is ignored before the map is fetched, so such a call doesn't create an empty map.
// The typed setters below do the same.
void PLxSetEventProp(PLxEvent* event, const char* name, const char* text) {
    if (name) PLxSetMapProp(plxFetchEventPropMap(event), name, text);
}

void PLxSetEventPropBool(PLxEvent* event, const char* name, PLxBool value) {
    if (name) PLxSetMapPropBool(plxFetchEventPropMap(event), name, value);
}

void PLxSetEventPropInt(PLxEvent* event, const char* name, int32_t value) {
    if (name) PLxSetMapPropInt(plxFetchEventPropMap(event), name, value);
}

void PLxSetEventPropLong(PLxEvent* event, const char* name, int32_t value) {
    if (name) PLxSetMapPropLong(plxFetchEventPropMap(event), name, value);
}

void PLxSetEventPropFloat(PLxEvent* event, const char* name, float value) {
    if (name) PLxSetMapPropFloat(plxFetchEventPropMap(event), name, value);
}

void PLxSetEventPropDouble(PLxEvent* event, const char* name, double value) {
    if (name) PLxSetMapPropDouble(plxFetchEventPropMap(event), name, value);
}
