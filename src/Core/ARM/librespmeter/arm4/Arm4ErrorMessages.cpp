/*
 * Turns ARM error codes into texts in the caller's charset and tells whether a charset is
 * supported. arm_get_error_message checks the charset, looks the code up through arm4ErrorText and
 * converts the UTF-8 text into the caller's buffer. A code without a text of its own still fills
 * the buffer, with a general sentence, but the return value then differs from ARM4_OK.
 */
#include <cstring>

#include "librespmeter/arm4/Arm4Errors.h"
#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/ExpectedCodeset.h"
#include "arm4.h"

// Kept out of the table, so that arm4ErrorText can answer null for an unknown code and its caller
// can tell the two cases apart.
const char* const ARM4_UNKNOWN_ERROR_TEXT = "An error occurred that was not predefined by arm.";

namespace {

struct TErrorText {
    int code;
    const char* text;
};

// The system's own texts, spelled as they always were.
const TErrorText kErrorTexts[] = {
    {ARM4_OK, "The arm call was successful."},
    {ARM4_GENERIC_ERROR, "An unspecific error occurred while processing an ARM call."},
    {ARM4_NULL_PARAMETER, "Invalid parameter passed to arm."},
    {ARM4_EMPTY_NAME, "Transaction name passed to arm was an empty string."},
    {ARM4_NAME_TOO_LONG, "Transaction Name passed to arm contains too many characters."},
    {ARM4_CONVERSION_ERROR, "Error performing character set conversion."},
    {ARM4_INVALID_APP_ID, "Application ID passed to arm is invalid."},
    {ARM4_INVALID_OUTPUT_APP_ID, "Output application ID passed to arm is not valid.  (may be null)"},
    {ARM4_INVALID_OUTPUT_APP_HANDLE, "Output application handle passed to arm is not valid.  (may be null)"},
    {ARM4_INVALID_TRAN_ID, "Transaction ID passed to arm is invalid."},
    {ARM4_INVALID_TRAN_ID_NULL, "Transaction ID passed to arm is not valid.  (may be null)"},
    {ARM4_INVALID_TRAN_STATUS, "Transaction status passed to arm is invalid."},
    {ARM4_INVALID_OUTPUT_TRAN_ID, "Output Transaction ID passed to arm is not valid.  (may be null)"},
    {ARM4_INVALID_OUTPUT_TRAN_HANDLE, "Output Transaction Handle passed to arm is not valid.  (may be null)"},
    {ARM4_INVALID_METRIC_ID, "Metric ID passed to arm is invalid."},
    {ARM4_INVALID_METRIC_FORMAT, "Metric Format passed to arm is invalid."},
    {ARM4_INVALID_METRIC_USAGE, "Metric Usage passed to arm is invalid."},
    {ARM4_INVALID_METRIC_UNIT, "Metric Unit passed to arm is invalid."},
    {ARM4_INVALID_OUTPUT_METRIC_ID, "Output Metric ID passed to arm is invalid.  (may be null)"},
    {ARM4_INVALID_METRIC_NAME, "Metric name is invalid, must not start with ARM:"},
    {ARM4_INVALID_CORRELATOR, "Correlator passed to arm is invalid."},
    {ARM4_FLAG_NUMBER_ZERO,
     "Flag number passed to arm is zero.  It should be 1 (app trace flag) or 2 (agent trace flag)."},
    {ARM4_INVALID_FLAG_NUMBER, "Flag number passed to arm is invalid."},
    {ARM4_CHARSET_NOT_SUPPORTED, "Charset passed in to arm is not supported."},
    {ARM4_ENGINE_NOT_RUNNING, "Arm engine is not currently running."},
    {ARM4_POST_FAILED, "Communication is not possible from librespmeter to the arm engine."},
    {ARM4_GET_FAILED, "Communication is not possible from the arm engine to librespmeter."},
    {ARM4_TRAN_NOT_REGISTERED, "Transaction is not registered."},
    {ARM4_APP_NOT_REGISTERED, "Application is not registered."},
    {ARM4_APP_INSTANCE_NOT_REGISTERED, "Registered application ID is not valid."},
    {ARM4_TRAN_HANDLE_NOT_VALID, "Started transaction handle is not valid."},
};

}  // namespace

// Searches the table from the top and returns the first match, or null when the code is not
// listed. The text is a string literal: callers must neither free nor change it.
const char* arm4ErrorText(int code)
{
    for (const TErrorText& entry : kErrorTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

extern "C" arm_error_t arm_get_error_message(const arm_charset_t charset, const arm_error_t code,
                                             arm_message_buffer_t msg)
{
    if (msg == nullptr) {
        return ARM4_NULL_PARAMETER;
    }
    ensure_ICU_DATA_EnvVarSet(true);
    // Two zero bytes end the string in a charset with two-byte characters as well. They are
    // written before the charset check, so a caller refused there finds an empty message instead
    // of old content.
    msg[0] = '\0';
    msg[1] = '\0';
    long target = charset;
    if (!CArmCharset::isCharsetSupportedWorker(target)) {
        return ARM4_CHARSET_NOT_SUPPORTED;
    }
    const char* text = arm4ErrorText(code);
    // The result is settled before the fallback text is put in; after that, text is no longer null
    // and an unknown code would look like a known one.
    const int rc = text != nullptr ? ARM4_OK : ARM4_NOT_PREPARED;
    if (text == nullptr) {
        text = ARM4_UNKNOWN_ERROR_TEXT;
    }
    // A failed conversion outranks the result chosen above, so it is reported for known and
    // unknown codes alike.
    if (CzelStringUtil::StringNCopy(target, msg, ARM_MSG_BUFFER_LENGTH, CHARSET_UTF8, text) == nullptr) {
        return ARM4_CONVERSION_ERROR;
    }
    return rc;
}

// An unsupported charset is an answer, not an error: the call returns ARM4_OK with ARM_FALSE in
// the output. Only a null output pointer fails.
extern "C" arm_error_t arm_is_charset_supported(const arm_charset_t charset, arm_boolean_t* supported)
{
    if (supported == nullptr) {
        return ARM4_NULL_PARAMETER;
    }
    long value = charset;
    *supported = CArmCharset::isCharsetSupportedWorker(value) ? ARM_TRUE : ARM_FALSE;
    return ARM4_OK;
}
