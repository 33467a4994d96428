/*
 * Checks the arguments of a registration and writes them as terminated text into the payload of a
 * record. Both builders work in the same order: null checks, length checks, conversion field by
 * field, then the plain numbers. A failed conversion returns at once and can leave the payload
 * partly filled, so a record is fit to post only after 0. Fields that do not apply are left
 * untouched, which is why the record has to be zeroed beforehand.
 */
#include "librespmeter/core/CArm2Registration.h"

#include <cstring>
#include <vector>

#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"
#include "librespmeter/core/ExpectedCodeset.h"

namespace {

// These are used as the capacities of the payload arrays, so they must not exceed the arrays
// declared in TArmMessage. They count the terminator: 128 leaves room for 127 bytes of text.
constexpr int kInitField = 128;
constexpr int kNameField = 3620;
constexpr int kDetailField = 128;
constexpr int32_t kMetaFormat = 101;

// text into a field of capacity bytes: converted from the expected code
// set, or taken as UTF-8 and cut on a character boundary.
int ToField(bool convert, const char* text, int capacity, char* field)
{
    if (convert) {
        std::vector<UChar> work(static_cast<size_t>(capacity));
        return ConvertStrUTF8(text, capacity, work.data(), field);
    }
    const size_t length = ::strnlen(text, static_cast<size_t>(capacity));
    // Text that passed the builders' length checks fits whole: 127 bytes into a field of 128 are
    // all copied, and the terminator takes the last byte.
    const size_t n = CArmCharset::CutUTF8(text, static_cast<size_t>(capacity - 1), length);
    std::memcpy(field, text, n);
    field[n] = '\0';
    return 0;
}

void TraceConversionFailed(const char* what, const char* text, int rc)
{
    if (wcDebugOn()) {
        wcDebugf("Conversion of %s[%s] failed[%ld]\n", what, text, static_cast<long>(rc));
        wcDebug("  \aUTF-8 conversion failed\n");
    }
}

// "*" stands for the login name of the process's real user.
int LoginNameField(char* field)
{
    char login[kInitField];
    unsigned long length = sizeof login;
    // A failed lookup is not an error: the user goes out empty and the registration continues.
    if (!CClientIPC::GetUserName(login, length)) {
        field[0] = '\0';
        return 0;
    }
    // Converted whatever the caller chose for its own strings, because the login name does not
    // come from the caller.
    const int rc = ToField(true, login, kInitField, field);
    if (rc != 0) {
        TraceConversionFailed("appl_user_id", login, rc);
    }
    return rc;
}

}  // namespace

int CArm2Registration::BuildInit(bool convert, const char* name, const char* user, int flags, TArmMessage& message)
{
    if (name == nullptr) {
        if (wcDebugOn()) {
            wcDebug("  \aappl_name is NULL\n");
        }
        return -1;
    }
    if (user == nullptr) {
        user = "";
    }
    // The bounded scan reads at most 128 bytes, so 127 pass and 128 are refused without looking
    // for the end. An empty name is refused as well, while an empty user is accepted.
    const size_t nameLength = ::strnlen(name, kInitField);
    if (nameLength < 1 || nameLength >= kInitField || ::strnlen(user, kInitField) >= kInitField) {
        if (wcDebugOn()) {
            wcDebug("  \aSome param is too long\n");
        }
        return -1;
    }
    TArmInit& init = message.messages.init;
    int rc = ToField(convert, name, kInitField, init.app_name);
    if (rc != 0) {
        TraceConversionFailed("appl_name", name, rc);
        return rc;
    }
    // LoginNameField traces its own failure, so only the other branch traces here.
    if (std::strcmp(user, "*") == 0) {
        rc = LoginNameField(init.app_user);
    } else {
        rc = ToField(convert, user, kInitField, init.app_user);
        if (rc != 0) {
            TraceConversionFailed("appl_user_id", user, rc);
        }
    }
    if (rc != 0) {
        return rc;
    }
    init.flags = flags;
    if (wcDebugOn()) {
        wcDebugf("  app[%s]user[%s]\n", init.app_name, init.app_user);
    }
    return 0;
}

int CArm2Registration::BuildGetID(bool convert, int appId, const char* name, const char* detail, const char* data,
                                  int dataSize, TArmMessage& message)
{
    if (appId <= 0 || name == nullptr) {
        if (wcDebugOn()) {
            wcDebug("  \aappl_id or trans name is invalid\n");
        }
        return -1;
    }
    if (detail == nullptr) {
        detail = "";
    }
    const size_t nameLength = ::strnlen(name, kNameField);
    if (nameLength < 1 || nameLength >= kNameField || ::strnlen(detail, kDetailField) >= kDetailField) {
        if (wcDebugOn()) {
            wcDebug("  \aSome name is too long\n");
        }
        return -1;
    }
    TArmGetID& getid = message.messages.getid;
    int rc = ToField(convert, name, kNameField, getid.tran_name);
    if (rc != 0) {
        TraceConversionFailed("tran_name", name, rc);
        return rc;
    }
    rc = ToField(convert, detail, kDetailField, getid.tran_detail);
    if (rc != 0) {
        TraceConversionFailed("tran_detail", detail, rc);
        return rc;
    }
    // Only a buffer the caller says holds a whole record is read: a shorter
    // one travels as no meta data, as other formats do.
    int32_t format = 0;
    // The cast to int keeps the comparison signed: a negative dataSize is refused instead of
    // turning into a huge unsigned number. The format is copied out because data may have any
    // alignment.
    if (data != nullptr && dataSize >= static_cast<int>(sizeof getid.meta_data)) {
        std::memcpy(&format, data, sizeof format);
    }
    if (format == kMetaFormat) {
        std::memcpy(&getid.meta_data, data, sizeof getid.meta_data);
        getid.data_size = dataSize;
    }
    getid.app_id = appId;
    if (wcDebugOn()) {
        wcDebugf("  applID[%ld] transname[%s] transdetail[%s]\n", static_cast<long>(appId), getid.tran_name,
                 getid.tran_detail);
    }
    return 0;
}
