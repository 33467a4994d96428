// The ARM call statistics as the request server logs them at shutdown.
#include "engine/server/CIDServerManager.h"
#include "util/log/CzelLog.h"
#include "engine/server/StartHandleOwner.h"

namespace {
// Given as the component of each line here, where the request loop gives VAKT_COMP_ARMSERVER.
constexpr int kAll = 127;

// The formats use %d, so the unsigned counter is cast to int to match; counts up to 2147483647
// print as they are. A format handed in here must hold exactly one %d.
void Count(const char* format, uint32_t value) {
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, format, static_cast<int>(value));
}

// Prints the value as it comes, with no conversion: the fields must already be in milliseconds.
// With %f, 12.5 shows as 12.500000ms.
void Ms(const char* format, double value) { CzelLog::LogMsg(kAll, VAKT_LOG_MIN, format, value); }

// Leaves the line out when nothing was counted, which also avoids a division by zero. A total of
// 12.5 over 4 calls prints 3.125000ms.
void Average(const char* format, double total, uint32_t count) {
    if (count > 0) Ms(format, total / static_cast<double>(count));
}
}  // namespace

// Reads the statistics without changing or resetting them. Counts and totals are printed even when
// they are zero; only the averages can be missing, so a reader of the log cannot rely on a fixed
// number of lines.
void CIDServerManager::LogStatistics(const TArmStatMsg& s) {
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "ARM API Statistics");
    Count("arm_inits                                           [%d]", s.init_calls);
    Count("arm_getids                                          [%d]", s.getid_calls);
    Count("arm_starts                                          [%d]", s.start_calls);
    Count("arm_starts Ignored                                  [%d]", s.ignored_start_calls);
    Count("arm_associateMetricData                             [%d]", s.associate_calls);
    Count("arm_updates                                         [%d]", s.update_calls);
    Count("arm_stops                                           [%d]", s.stop_calls);
    Count("arm_complete                                        [%d]", s.complete_calls);
    Count("arm_txreport                                        [%d]", s.report_calls);
    Count("arm_ends                                            [%d]", s.end_calls);
    // This number comes from ForeignHandleRequests() and not from the statistics passed in. It is
    // printed with %ld, which is why it does not go through Count().
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "start handles refused to another process      [%ld]",
                    ForeignHandleRequests());
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "ARM 4.0 API Statistics");
    Count("arm_register_application                            [%d]", s.register_application_calls);
    Count("arm_start_application                               [%d]", s.start_application_calls);
    Count("arm_register_transaction                            [%d]", s.register_transaction_calls);
    Count("arm_start_transaction Edges                         [%d]", s.edge_start_calls);
    Count("arm_start_transaction Subtransactions               [%d]", s.sub_start_calls);
    // Taken from a counter of its own, not added up here from the edge and subtransaction counts
    // above.
    Count("all arm_start_transaction calls                     [%d]", s.start_transaction_calls);
    Ms("total time processing arm_start_transaction edges   [%f]ms", s.edge_start_ms);
    Ms("total time processing arm_start_transaction sub     [%f]ms", s.sub_start_ms);
    Ms("total time processing for all arm_start_transaction [%f]ms", s.start_ms);
    // Each average divides its own total by its own count, so the overall one is weighted by
    // calls. Edges with 10 ms over 4 calls give 2.5, subtransactions with 2 ms over 8 calls give
    // 0.25, and 12 ms over all 12 calls gives 1.0, not the middle of the two.
    Average("average time processing arm_start_transaction edge  [%f]ms", s.edge_start_ms, s.edge_start_calls);
    Average("average time processing arm_start_transaction sub   [%f]ms", s.sub_start_ms, s.sub_start_calls);
    Average("average time processing for all arm_start_transaction [%f]ms", s.start_ms, s.start_transaction_calls);
    Count("arm_stop_transaction                                [%d]", s.stop_transaction_calls);
    Ms("total time processing for all arm_stop_transaction  [%f]ms", s.stop_transaction_ms);
    Average("average time processing for arm_stop_transaction  [%f]ms", s.stop_transaction_ms,
            s.stop_transaction_calls);
    // Discards and metric registrations are only counted; no time is printed for them.
    Count("arm_discard_transaction                             [%d]", s.discard_transaction_calls);
    Count("arm_register_metric                                 [%d]", s.register_metric_calls);
    Count("arm_stop_application                                [%d]", s.stop_application_calls);
    // From here on each call with a time follows the same pattern of count, total and average. The
    // total and the count given to Average() must belong to the same call.
    Ms("total time processing arm_stop_application          [%f]ms", s.stop_application_ms);
    Average("average time processing for all arm_stop_application [%f]ms", s.stop_application_ms,
            s.stop_application_calls);
    Count("arm_destroy_application                                [%d]", s.destroy_application_calls);
    Ms("total time processing arm_destroy_application          [%f]ms", s.destroy_application_ms);
    Average("average time processing for all arm_destroy_application [%f]ms", s.destroy_application_ms,
            s.destroy_application_calls);
    Count("arm_generate_correlator                             [%d]", s.generate_correlator_calls);
    Ms("total time processing arm_generate_correlator          [%f]ms", s.generate_correlator_ms);
    Average("avg time processing for all arm_generate_correlator  [%f]ms", s.generate_correlator_ms,
            s.generate_correlator_calls);
    Count("arm_report_transaction                                [%d]", s.report_transaction_calls);
    Ms("total time processing arm_report_transaction          [%f]ms", s.report_transaction_ms);
    Average("avg time processing for all arm_report_transaction     [%f]ms", s.report_transaction_ms,
            s.report_transaction_calls);
}
