// Every argument error of every ARM 4.0 call with its code, as a table
// the call tests run against a fake engine and against a real one.
#ifndef ARM4_ARGUMENT_CASES_H
#define ARM4_ARGUMENT_CASES_H

#include <functional>
#include <string>

#include "tests/Core/ARM/librespmeter/arm4/SubbufferFixtures.h"
#include "arm4.h"

namespace arm4_cases {

// Pairs calls that carry a bad argument with the error code each must return. A test walks kCases,
// hands every entry the same application ID, class ID and application handle, and compares the
// result with expected. The entries take from these only what they need and fill the other places
// with literals or the shared globals below. Codes are grouped by subject: -10xx for strings and
// missing pointers, -11xx for applications, -12xx for transactions, -13xx for metrics, -14xx for
// correlators and -1500 for the character set.
struct TArgumentCase {
    const char* what;
    int expected;
    // The caller must pass a registered application, a class registered under it and a started
    // handle. A case such as "register metric: format 0" relies on app being good; with a bad one,
    // the call could be refused for the ID instead of the format.
    std::function<int(const arm_id_t& app, const arm_id_t& tran, arm_app_start_handle_t handle)> call;
};

// Differs from a null pointer where an input ID is optional: null means that none is given, while
// a pointer to sixteen zero bytes is an error. Where an ID is required, as in
// arm_destroy_application, both give -1100.
inline const arm_id_t kZeroID{};
// With the NUL this takes 129 bytes, too long for an application, a transaction or a metric's
// unit, which all answer -1002.
inline const std::string kName128(128, 'n');
// Group names may be longer than other names, so their length case needs a string of its own.
inline const std::string kName256(256, 'g');

// This and the variables below are valid places for output, so that a case about another argument
// is not refused for a missing one. No entry looks at what is stored in them, and sharing them
// between entries is therefore harmless.
inline arm_id_t gOut;
inline arm_app_start_handle_t gHandle;
inline arm_tran_start_handle_t gTranHandle;
// Serves as output for arm_generate_correlator and as input for the length and flags calls. Those
// input cases expect the code of a different argument, such as -1401 for flag 0, so they do not
// test its content.
inline arm_correlator_t gCorrelator;
inline arm_correlator_length_t gLength;
inline arm_boolean_t gBoolean;

// Ranges are tried just outside their ends: metric formats 0 and 11 around 1 to 10, usages -1 and
// 3 around 0 to 2, statuses -1 and 4 around 0 to 3. The stop cases use the made-up handle 12345
// and still expect -1202, so the status has to be refused whatever the handle is. Entries do not
// build on each other, as each one is expected to fail. The strings are read when an entry is
// called, not when the table is built.
inline const TArgumentCase kCases[] = {
    {"register app: input ID all zero", -1100,
     [](auto&, auto&, auto) { return arm_register_application("a", &kZeroID, 0, nullptr, &gOut); }},
    {"register app: no output", -1101,
     [](auto&, auto&, auto) { return arm_register_application("a", nullptr, 0, nullptr, nullptr); }},
    {"register app: null name", -1000,
     [](auto&, auto&, auto) { return arm_register_application(nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register app: empty name", -1001,
     [](auto&, auto&, auto) { return arm_register_application("", nullptr, 0, nullptr, &gOut); }},
    {"register app: 128 characters", -1002,
     [](auto&, auto&, auto) { return arm_register_application(kName128.c_str(), nullptr, 0, nullptr, &gOut); }},
    {"register app: unsupported charset", -1500,
     [](auto&, auto&, auto) {
         // The name and the output are good here, which leaves the character set in the buffer as
         // the only thing to refuse. The local outlives the call that reads it through the buffer.
         arm_subbuffer_charset_t charset{{ARM_SUBBUFFER_CHARSET}, 4, 0};
         TBuffer4 buffer({&charset});
         return arm_register_application("a", nullptr, 0, buffer.get(), &gOut);
     }},
    {"destroy app: null ID", -1100, [](auto&, auto&, auto) { return arm_destroy_application(nullptr, 0, nullptr); }},
    {"destroy app: zero ID", -1100,
     [](auto&, auto&, auto) { return arm_destroy_application(&kZeroID, 0, nullptr); }},
    {"register tran: zero app ID", -1100,
     [](auto&, auto&, auto) { return arm_register_transaction(&kZeroID, "t", nullptr, 0, nullptr, &gOut); }},
    {"register tran: input ID all zero", -1200,
     [](auto& app, auto&, auto) { return arm_register_transaction(&app, "t", &kZeroID, 0, nullptr, &gOut); }},
    {"register tran: no output", -1203,
     [](auto& app, auto&, auto) { return arm_register_transaction(&app, "t", nullptr, 0, nullptr, nullptr); }},
    {"register tran: null name", -1000,
     [](auto& app, auto&, auto) { return arm_register_transaction(&app, nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register tran: 128 characters", -1002,
     [](auto& app, auto&, auto) {
         // The limit is the same as for an application name, and so is the code.
         return arm_register_transaction(&app, kName128.c_str(), nullptr, 0, nullptr, &gOut);
     }},
    {"register metric: zero app ID", -1100,
     [](auto&, auto&, auto) { return arm_register_metric(&kZeroID, "m", 1, 0, nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register metric: format 0", -1301,
     [](auto& app, auto&, auto) { return arm_register_metric(&app, "m", 0, 0, nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register metric: format 11", -1301,
     [](auto& app, auto&, auto) { return arm_register_metric(&app, "m", 11, 0, nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register metric: usage 3", -1302,
     [](auto& app, auto&, auto) { return arm_register_metric(&app, "m", 1, 3, nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register metric: usage -1", -1302,
     [](auto& app, auto&, auto) { return arm_register_metric(&app, "m", 1, -1, nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register metric: input ID all zero", -1300,
     [](auto& app, auto&, auto) {
         // The sixth argument is the optional input ID. The neighbouring metric cases pass null
         // there and are refused for other reasons.
         return arm_register_metric(&app, "m", 1, 0, nullptr, &kZeroID, 0, nullptr, &gOut);
     }},
    {"register metric: no output", -1304,
     [](auto& app, auto&, auto) { return arm_register_metric(&app, "m", 1, 0, nullptr, nullptr, 0, nullptr, nullptr); }},
    {"register metric: name begins ARM:", -1305,
     [](auto& app, auto&, auto) {
         // Only the prefix is at fault: the other metric cases use plain "m" with the same format
         // and usage.
         return arm_register_metric(&app, "ARM:m", 1, 0, nullptr, nullptr, 0, nullptr, &gOut);
     }},
    {"register metric: empty name", -1001,
     [](auto& app, auto&, auto) { return arm_register_metric(&app, "", 1, 0, nullptr, nullptr, 0, nullptr, &gOut); }},
    {"register metric: unit of 128", -1002,
     [](auto& app, auto&, auto) {
         // The unit is optional and null elsewhere in the table, but once given it has to keep to
         // a length limit and shares the code of an overlong name.
         return arm_register_metric(&app, "m", 1, 0, kName128.c_str(), nullptr, 0, nullptr, &gOut);
     }},
    {"start app: zero ID", -1100,
     [](auto&, auto&, auto) { return arm_start_application(&kZeroID, nullptr, nullptr, 0, nullptr, &gHandle); }},
    {"start app: no output", -1102,
     [](auto& app, auto&, auto) { return arm_start_application(&app, nullptr, nullptr, 0, nullptr, nullptr); }},
    {"start app: group of 256", -1002,
     [](auto& app, auto&, auto) {
         // Group and instance may each be null, as in the cases above. A string that is given must
         // be neither too long, as here, nor empty, as in the next case with -1001.
         return arm_start_application(&app, kName256.c_str(), nullptr, 0, nullptr, &gHandle);
     }},
    {"start app: empty instance", -1001,
     [](auto& app, auto&, auto) { return arm_start_application(&app, nullptr, "", 0, nullptr, &gHandle); }},
    {"start tran: zero class ID", -1201,
     [](auto&, auto&, auto h) {
         // The null at the end is the place for a correlator, which a caller may leave out. The
         // handle's place may not be null, as the next case shows with -1204.
         return arm_start_transaction(h, &kZeroID, nullptr, 0, nullptr, &gTranHandle, nullptr);
     }},
    {"start tran: no output", -1204,
     [](auto&, auto& tran, auto h) { return arm_start_transaction(h, &tran, nullptr, 0, nullptr, nullptr, nullptr); }},
    {"stop tran: status 4", -1202, [](auto&, auto&, auto) { return arm_stop_transaction(12345, 4, 0, nullptr); }},
    {"stop tran: status -1", -1202, [](auto&, auto&, auto) { return arm_stop_transaction(12345, -1, 0, nullptr); }},
    {"report: zero class ID", -1201,
     [](auto&, auto&, auto h) { return arm_report_transaction(h, &kZeroID, 0, 1, -1, nullptr, nullptr, 0, nullptr); }},
    {"report: status 4", -1202,
     [](auto&, auto& tran, auto h) { return arm_report_transaction(h, &tran, 4, 1, -1, nullptr, nullptr, 0, nullptr); }},
    {"generate: zero class ID", -1201,
     [](auto&, auto&, auto h) { return arm_generate_correlator(h, &kZeroID, nullptr, 0, nullptr, &gCorrelator); }},
    {"generate: no output", -1000,
     [](auto&, auto& tran, auto h) { return arm_generate_correlator(h, &tran, nullptr, 0, nullptr, nullptr); }},
    {"block: no output", -1000, [](auto&, auto&, auto) { return arm_block_transaction(1, 0, nullptr, nullptr); }},
    {"correlator length: no output", -1000,
     [](auto&, auto&, auto) { return arm_get_correlator_length(&gCorrelator, nullptr); }},
    {"correlator length: no correlator", -1400,
     [](auto&, auto&, auto) { return arm_get_correlator_length(nullptr, &gLength); }},
    {"correlator flags: no output", -1000,
     [](auto&, auto&, auto) { return arm_get_correlator_flags(&gCorrelator, 1, nullptr); }},
    {"correlator flags: no correlator", -1400,
     [](auto&, auto&, auto) { return arm_get_correlator_flags(nullptr, 1, &gBoolean); }},
    {"correlator flags: flag 0", -1401,
     [](auto&, auto&, auto) { return arm_get_correlator_flags(&gCorrelator, 0, &gBoolean); }},
    {"correlator flags: flag 3", -1402,
     [](auto&, auto&, auto) { return arm_get_correlator_flags(&gCorrelator, 3, &gBoolean); }},
    {"arrival time: no output", -1000, [](auto&, auto&, auto) { return arm_get_arrival_time(nullptr); }},
    {"charset supported: no output", -1000, [](auto&, auto&, auto) { return arm_is_charset_supported(106, nullptr); }},
};

}  // namespace arm4_cases

#endif
