// The bridge's entry points: each maps the workload manager's IDs and
// handles to ours and forwards the call to the ARM 4.0 client library.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "bridge/idmap/BridgeIDMap.h"
#include "bridge/format/CorrelatorSuffix.h"
#include "bridge/loader/VELMArm4FuncTable.h"
#include "bridge/qwelbridge.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// The workload manager's 32-bit record layouts.
static_assert(offsetof(adap_start_request, parent_correlator) == 12, "start parent");
// These checks exist in 32-bit builds only, where a moved, added or resized member stops the build
// instead of making the bridge read wrong fields from the caller's record.
static_assert(offsetof(adap_start_request, tran_handle) == 24, "start handle");
static_assert(offsetof(adap_start_request, flags) == 44, "start flags");
// The four bytes from 44 to 48 are taken up by the 32-bit flags, so the buffer pointer follows
// with no padding.
static_assert(offsetof(adap_start_request, buffer4) == 48, "start buffer");
static_assert(offsetof(adap_report_request, tran_status) == 12, "report status");
static_assert(offsetof(adap_report_request, stop_time) == 24, "report stop time");
static_assert(offsetof(adap_report_request, current_correlator) == 40, "report current");
static_assert(offsetof(adap_report_request, buffer4) == 52, "report buffer");
static_assert(offsetof(adap_correlator_request, flags) == 20, "correlator flags");
static_assert(offsetof(adap_correlator_request, buffer4) == 24, "correlator buffer");
static_assert(offsetof(adap_metric_request, metric_usage) == 10, "metric usage");
// Usage starts at 10 and unit at 12, which leaves exactly two bytes for the usage; a wider type
// there would shift the unit and all that follows.
static_assert(offsetof(adap_metric_request, metric_unit) == 12, "metric unit");
static_assert(offsetof(adap_metric_request, buffer4) == 24, "metric buffer");
#endif

namespace {

// The one map shared by all entry points. The pointer is not tested, so it must be set before the
// first call arrives.
CBridgeIDMap& Map()
{
    return *VELMArm4().map;
}

// Adds a mapping; a refused insertion (the key is mapped already) is
// ignored. -1032 when there is no memory for it.
arm_error_t Add(const SBridgeIDMapItem& item)
{
    try {
        // Running out of memory becomes a return code here, because the callers come in through C
        // entry points and cannot handle a C++ exception.
        AddBridgeIDMapping(Map(), item);
    } catch (const std::bad_alloc&) {
        return QWEL_NO_MEMORY;
    }
    return 0;
}

// Builds the key part through the same node constructor that IDRef uses for searching, so a stored
// item and a later lookup agree on the key. Our ID is then filled in as the value.
SBridgeIDMapItem IDItem(uint8_t kind, const arm_id_t& wlm, const arm_id_t& ours)
{
    SBridgeIDMapItem item = CBridgeIDNode(wlm, kind).getMapItem();
    item.ourID = ours;
    return item;
}

SBridgeIDMapItem HandleItem(uint8_t kind, int64_t wlm, int64_t ours)
{
    SBridgeIDMapItem item = CBridgeIDNode(wlm, kind).getMapItem();
    // For handles our value sits beside the workload manager's in wlm.handle, not in ourID; code
    // that forwards a handle must read it from there.
    item.wlm.handle.ours = ours;
    return item;
}

// The mapping of a workload manager's ID; a null ID finds nothing.
CBridgeIDRef IDRef(const arm_id_t* wlm, uint8_t kind)
{
    // An empty node stands in for a null ID, so callers can test found() alone and need no null
    // check of their own.
    return CBridgeIDRef(Map(), wlm != nullptr ? CBridgeIDNode(*wlm, kind) : CBridgeIDNode());
}

CBridgeIDRef HandleRef(int64_t wlm, uint8_t kind)
{
    return CBridgeIDRef(Map(), CBridgeIDNode(wlm, kind));
}

// The references a transaction call takes: the application handle, then
// the transaction ID. check() gives the code of the first one missing.
struct TransactionKeys {
    // Both lookups are made even if the first finds nothing; check() has to be called before
    // either item is used.
    TransactionKeys(int64_t appHandle, const arm_id_t* tranID)
        : app(HandleRef(appHandle, BRIDGE_APPLICATION_HANDLE)), tran(IDRef(tranID, BRIDGE_TRANSACTION_ID))
    {
    }
    arm_error_t check() const
    {
        // The application is tested first, so when both keys are unknown the caller gets the
        // application handle's code.
        if (!app.found()) {
            return QWEL_UNKNOWN_APP_HANDLE;
        }
        return tran.found() ? 0 : QWEL_UNKNOWN_TRAN_ID;
    }

    // Members are initialized in the order of their declaration, not of the initializer list: keep
    // app before tran, or the references are taken in the other order.
    CBridgeIDRef app;
    CBridgeIDRef tran;
};

// Forwards a call of one application: call(fn, our application ID) while
// its mapping is held.
template <typename Fn, typename Call>
arm_error_t ForwardApplication(Fn fn, const arm_id_t* wlmApp, Call call)
{
    // The missing function is reported before the ID is looked at, so a library without it gives
    // QWEL_NOT_FORWARDED even for an unknown application.
    if (fn == nullptr) {
        return QWEL_NOT_FORWARDED;
    }
    // This local reference lives until call() has returned, which is what holds the mapping for
    // the duration of the library call.
    const CBridgeIDRef app = IDRef(wlmApp, BRIDGE_APPLICATION_ID);
    if (!app.found()) {
        return QWEL_UNKNOWN_APP_ID;
    }
    // The library gets the address of this local copy, not of the item in the map.
    const arm_id_t ourApp = app.item().ourID;
    return call(fn, &ourApp);
}

// Forwards a call of one transaction: call(fn, our application handle, our
// transaction ID) while both mappings are held.
template <typename Fn, typename Request, typename Call>
arm_error_t ForwardTransaction(Fn fn, const Request* request, Call call)
{
    if (fn == nullptr) {
        return QWEL_NOT_FORWARDED;
    }
    // Must come before the keys are built, as they read the handle and the ID out of the request.
    if (request == nullptr) {
        return QWEL_NULL_REQUEST;
    }
    // Named so that it lasts to the end of the function; as a temporary it would let go of both
    // mappings before the library is called.
    const TransactionKeys keys(request->app_handle, request->tran_id);
    // Zero means both keys were found; any other code goes back to the caller and the library is
    // not called.
    if (const arm_error_t missing = keys.check()) {
        return missing;
    }
    const arm_id_t ourTran = keys.tran.item().ourID;
    return call(fn, keys.app.item().wlm.handle.ours, &ourTran);
}

// Forwards a call that ends a mapping: call(fn, stored item). The mapping
// goes whether or not the library has the function.
template <typename Fn, typename Call>
arm_error_t ForwardAndRemove(CBridgeIDRef ref, arm_error_t unknown, Fn fn, Call call)
{
    // The key is tested before the function here, the reverse of the other helpers: an unknown key
    // gives its own code even if the library lacks the function.
    if (!ref.found()) {
        return unknown;
    }
    // The call has to come before the removal, since it reads our handle or ID from the stored
    // item.
    const arm_error_t rc = fn == nullptr ? QWEL_NOT_FORWARDED : call(fn, ref.item());
    // Reached also when the library returned an error, so a call cannot be repeated with the same
    // key: stopping a transaction and then discarding it gives QWEL_UNKNOWN_TRAN_HANDLE for the
    // discard, unless the handle was started again in between.
    ref.remove();
    return rc;
}

}  // namespace

extern "C" {

// Works without ForwardApplication, which demands an existing mapping, while this call is the one
// that creates it. Registration must succeed before transactions or metrics can be registered or
// the application started under this ID.
arm_error_t adap_register_application(const arm_id_t* input_app_id, const arm_char_t* app_name,
                                      const arm_id_t* wlm_app_id, arm_int32_t flags, const arm_buffer4_t* buffer4)
{
    const VELMArm4FuncTable& t = VELMArm4Table();
    if (t.registerApplication == nullptr) {
        return QWEL_NOT_FORWARDED;
    }
    if (wlm_app_id == nullptr) {
        return QWEL_UNKNOWN_APP_ID;
    }
    // A repeated registration succeeds without reaching the library, so the name and flags of the
    // first one stay in force.
    if (IDRef(wlm_app_id, BRIDGE_APPLICATION_ID).found()) {
        return 0;
    }
    arm_id_t ours{};
    const arm_error_t rc = t.registerApplication(app_name, input_app_id, flags, buffer4, &ours);
    // Nothing is stored after a failure, so the workload manager may register the same ID again
    // and the library is asked anew.
    if (rc != 0) {
        return rc;
    }
    return Add(IDItem(BRIDGE_APPLICATION_ID, *wlm_app_id, ours));
}

// Needs a registered application, whose mapping is held while the library registers the
// transaction. The checks run in the order function, application ID, transaction ID, and the first
// that fails decides the code.
arm_error_t adap_register_transaction(const arm_id_t* input_tran_id, const arm_id_t* wlm_app_id,
                                      const arm_char_t* tran_name, const arm_id_t* wlm_tran_id, arm_int32_t flags,
                                      const arm_buffer4_t* buffer4)
{
    return ForwardApplication(VELMArm4Table().registerTransaction, wlm_app_id,
                              [&](auto registerTransaction, const arm_id_t* ourApp) -> arm_error_t {
                                  if (wlm_tran_id == nullptr) {
                                      return QWEL_UNKNOWN_TRAN_ID;
                                  }
                                  // The key is the transaction ID alone, without the application:
                                  // an ID already mapped returns 0 even when it comes with a
                                  // different application ID.
                                  if (IDRef(wlm_tran_id, BRIDGE_TRANSACTION_ID).found()) {
                                      return 0;
                                  }
                                  arm_id_t ours{};
                                  const arm_error_t rc =
                                      registerTransaction(ourApp, tran_name, input_tran_id, flags, buffer4, &ours);
                                  if (rc != 0) {
                                      return rc;
                                  }
                                  return Add(IDItem(BRIDGE_TRANSACTION_ID, *wlm_tran_id, ours));
                              });
}

// The workload manager chooses its handle and passes it in, while the library makes up another;
// the pair is stored so that later calls carrying the first can be forwarded with the second.
arm_error_t adap_start_application(const arm_id_t* wlm_app_id, arm_app_start_handle_t wlm_app_handle,
                                   const arm_char_t* app_group, const arm_char_t* app_instance, arm_int32_t flags,
                                   const arm_buffer4_t* buffer4)
{
    return ForwardApplication(VELMArm4Table().startApplication, wlm_app_id,
                              [&](auto startApplication, const arm_id_t* ourApp) -> arm_error_t {
                                  // A handle already mapped counts as started, so the library does
                                  // not start a second instance for it.
                                  if (HandleRef(wlm_app_handle, BRIDGE_APPLICATION_HANDLE).found()) {
                                      return 0;
                                  }
                                  arm_app_start_handle_t ours = 0;
                                  const arm_error_t rc =
                                      startApplication(ourApp, app_group, app_instance, flags, buffer4, &ours);
                                  if (rc != 0) {
                                      return rc;
                                  }
                                  return Add(HandleItem(BRIDGE_APPLICATION_HANDLE, wlm_app_handle, ours));
                              });
}

// Takes the application handle and the transaction ID from the request, so both the application
// start and the transaction registration must have gone through. On success the new transaction
// handle is mapped for update, stop and discard.
arm_error_t adap_start_transaction(const adap_start_request* request, arm_int32_t* flag, arm_uint8_t* length,
                                   qwel_correlator_suffix* suffix)
{
    return ForwardTransaction(VELMArm4Table().startTransaction, request,
                              [&](auto start, int64_t ourApp, const arm_id_t* ourTran) {
                                  arm_correlator_t current;
                                  std::memset(&current, 0, sizeof current);
                                  // Without a suffix to fill, the library gets a null pointer and
                                  // is not asked for a correlator.
                                  arm_correlator_t* wanted = suffix != nullptr ? &current : nullptr;
                                  arm_tran_start_handle_t ours = 0;
                                  const arm_error_t rc = start(ourApp, ourTran, request->parent_correlator,
                                                               request->flags, request->buffer4, &ours, wanted);
                                  // After a failed start the output parameters are left untouched
                                  // and no handle is mapped.
                                  if (rc != 0) {
                                      return rc;
                                  }
                                  reportStartedTrans(wanted, flag, length, suffix);
                                  // The mapping can only be stored now, when the library has
                                  // supplied its handle in ours; the result of storing it becomes
                                  // the result of the call.
                                  return Add(HandleItem(BRIDGE_TRANSACTION_HANDLE, request->tran_handle, ours));
                              });
}

// Reports a transaction that was measured elsewhere in a single call: status and times come ready
// in the request, and no transaction handle is looked up or mapped. The application must be
// started and the transaction registered all the same.
arm_error_t adap_report_transaction(const adap_report_request* request)
{
    return ForwardTransaction(VELMArm4Table().reportTransaction, request,
                              [&](auto report, int64_t ourApp, const arm_id_t* ourTran) {
                                  return report(ourApp, ourTran, request->tran_status, request->response_time,
                                                request->stop_time, request->parent_correlator,
                                                request->current_correlator, request->flags, request->buffer4);
                              });
}

// Leaves the mapping in place, as the transaction goes on running, and may therefore be called
// repeatedly between start and stop.
arm_error_t adap_update_transaction(arm_tran_start_handle_t wlm_tran_handle, arm_int32_t flags,
                                    const arm_buffer4_t* buffer4)
{
    const VELMArm4FuncTable& t = VELMArm4Table();
    if (t.updateTransaction == nullptr) {
        return QWEL_NOT_FORWARDED;
    }
    // The reference remains held across the library call below, which reads our handle from its
    // item.
    const CBridgeIDRef tran = HandleRef(wlm_tran_handle, BRIDGE_TRANSACTION_HANDLE);
    if (!tran.found()) {
        return QWEL_UNKNOWN_TRAN_HANDLE;
    }
    return t.updateTransaction(tran.item().wlm.handle.ours, flags, buffer4);
}

// The unnamed 64-bit argument is accepted but not forwarded; the library function is called
// without it. The handle's mapping is given up whatever the library returns.
arm_error_t adap_stop_transaction(arm_tran_start_handle_t wlm_tran_handle, arm_tran_status_t tran_status,
                                  arm_int64_t, arm_int32_t flags, const arm_buffer4_t* buffer4)
{
    return ForwardAndRemove(HandleRef(wlm_tran_handle, BRIDGE_TRANSACTION_HANDLE), QWEL_UNKNOWN_TRAN_HANDLE,
                            VELMArm4Table().stopTransaction, [&](auto stop, const SBridgeIDMapItem& ours) {
                                return stop(ours.wlm.handle.ours, tran_status, flags, buffer4);
                            });
}

// Ends a transaction like a stop, but passes no status. Use one or the other for a handle, since
// each removes the mapping that the other would need.
arm_error_t adap_discard_transaction(arm_tran_start_handle_t wlm_tran_handle, arm_int32_t flags,
                                     const arm_buffer4_t* buffer4)
{
    return ForwardAndRemove(HandleRef(wlm_tran_handle, BRIDGE_TRANSACTION_HANDLE), QWEL_UNKNOWN_TRAN_HANDLE,
                            VELMArm4Table().discardTransaction, [&](auto discard, const SBridgeIDMapItem& ours) {
                                return discard(ours.wlm.handle.ours, flags, buffer4);
                            });
}

// Ends one started instance, known by its handle. The mapping of the application ID is not
// touched, so the application can be started again without a new registration.
arm_error_t adap_stop_application(arm_app_start_handle_t wlm_app_handle, arm_int32_t flags,
                                  const arm_buffer4_t* buffer4)
{
    return ForwardAndRemove(HandleRef(wlm_app_handle, BRIDGE_APPLICATION_HANDLE), QWEL_UNKNOWN_APP_HANDLE,
                            VELMArm4Table().stopApplication, [&](auto stop, const SBridgeIDMapItem& ours) {
                                return stop(ours.wlm.handle.ours, flags, buffer4);
                            });
}

// Removes the mapping made by adap_register_application, and so works on the ID, not on a handle.
// Afterwards this ID gives QWEL_UNKNOWN_APP_ID until it is registered again.
arm_error_t adap_destroy_application(const arm_id_t* wlm_app_id, arm_int32_t flags, const arm_buffer4_t* buffer4)
{
    return ForwardAndRemove(IDRef(wlm_app_id, BRIDGE_APPLICATION_ID), QWEL_UNKNOWN_APP_ID,
                            VELMArm4Table().destroyApplication, [&](auto destroy, const SBridgeIDMapItem& ours) {
                                return destroy(&ours.ourID, flags, buffer4);
                            });
}

// Obtains a correlator without starting anything, so no handle is mapped and there is nothing to
// stop later. Unlike a start, it asks the library for the correlator even when suffix is null, as
// that is the whole purpose of the call.
arm_error_t adap_generate_correlator(const adap_correlator_request* request, arm_int32_t* flag, arm_uint8_t* length,
                                     qwel_correlator_suffix* suffix)
{
    return ForwardTransaction(VELMArm4Table().generateCorrelator, request,
                              [&](auto generate, int64_t ourApp, const arm_id_t* ourTran) {
                                  arm_correlator_t current;
                                  std::memset(&current, 0, sizeof current);
                                  const arm_error_t rc = generate(ourApp, ourTran, request->parent_correlator,
                                                                  request->flags, request->buffer4, &current);
                                  // The outputs are written only on success; on an error the
                                  // caller's variables keep their values.
                                  if (rc == 0) {
                                      reportStartedTrans(&current, flag, length, suffix);
                                  }
                                  return rc;
                              });
}

arm_error_t adap_register_metric(const adap_metric_request* request, arm_id_t* metric_id)
{
    const auto registerMetric = VELMArm4Table().registerMetric;
    // Keeps the order of codes used elsewhere: a missing function comes first, then a null
    // request. If both apply, this test is passed over and ForwardApplication returns
    // QWEL_NOT_FORWARDED.
    if (registerMetric != nullptr && request == nullptr) {
        return QWEL_NULL_REQUEST;
    }
    // The conditional matters when function and request are both null: the argument is evaluated
    // before ForwardApplication can return, so the request must not be dereferenced here.
    return ForwardApplication(registerMetric, request != nullptr ? request->app_id : nullptr,
                              [&](auto forward, const arm_id_t* ourApp) {
                                  // Only the application ID is translated. The library writes its
                                  // metric ID straight to the caller's metric_id, and no mapping
                                  // is kept for it.
                                  return forward(ourApp, request->metric_name, request->metric_format,
                                                 request->metric_usage, request->metric_unit,
                                                 request->input_metric_id, request->flags, request->buffer4,
                                                 metric_id);
                              });
}

// Blocking is answered with a fixed code without consulting the function table, and the block
// handle is not written, so the caller must not use it.
arm_error_t adap_block_transaction(arm_tran_start_handle_t, arm_int32_t, const arm_buffer4_t*,
                                   arm_tran_block_handle_t*)
{
    return QWEL_NOT_FORWARDED;
}

// Counterpart of the block call and equally fixed: no handle is looked up, so even an unknown one
// gives QWEL_NOT_FORWARDED.
arm_error_t adap_unblock_transaction(arm_tran_start_handle_t, arm_tran_block_handle_t, arm_int32_t,
                                     const arm_buffer4_t*)
{
    return QWEL_NOT_FORWARDED;
}

// Thread binding is not passed on; the transaction's mapping and state stay as they were.
arm_error_t adap_bind_thread(arm_tran_start_handle_t, arm_int32_t, const arm_buffer4_t*)
{
    return QWEL_NOT_FORWARDED;
}

// Gives the same fixed code as the bind call, whether or not a bind was tried before.
arm_error_t adap_unbind_thread(arm_tran_start_handle_t, arm_int32_t, const arm_buffer4_t*)
{
    return QWEL_NOT_FORWARDED;
}

}  // extern "C"
