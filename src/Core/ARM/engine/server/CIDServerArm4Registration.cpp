// The ARM 4.0 registration handlers: applications, metrics, transaction
// classes and application instances, and what goes with an application
// instance or an application when it stops or is destroyed.
#include <atomic>
#include <memory>
#include <vector>

#include "engine/model/CArm4Application.h"
#include "engine/model/CArm4ApplicationInstance.h"
#include "engine/model/CArm4MetricMeta.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerArm4Support.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/model/CSubbuffer.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"

using arm4::FieldText;
using arm4::HexID;
using arm4::Pin;

namespace {

// Moves the registrations' change count once the call is done, whatever
// it changed: what was built from the lists before is then built again.
// Around every call that may change the registries: the starts' pins go
// first, so the call sees the trees as they are without them.
struct TChanged {
    // A handler must create this object before its first lookup, or the pins would still be there
    // when it looks at reference counts or removes nodes.
    explicit TChanged(CIDServer& ids) : VIds(ids) { VIds.VStartPins->Drop(); }
    // Runs on each return path, failures included. The release order pairs with the acquire load
    // in mergeProperties: a thread that reads the new count also sees the registry changes made
    // before it.
    ~TChanged() { VIds.VArm4Changes.fetch_add(1, std::memory_order_release); }
    // A copy would move the count once more when it is destroyed.
    TChanged(const TChanged&) = delete;
    TChanged& operator=(const TChanged&) = delete;
    CIDServer& VIds;
};

const char kRegApp[] = "CIDServer::arm_register_application(TArm4RegisterApplication&,TArmReplyMessage)";
const char kRegMetric[] = "CIDServer::arm_register_metric(TArm4RegisterMetric&,TArmReplyMessage)";
const char kRegTran[] = "CIDServer::arm_register_transaction(TArm4RegisterTransaction&,TArmReplyMessage)";
const char kStartApp[] = "CIDServer::arm_start_application(TArm4RegisterApplication&,TArmReplyMessage)";
const char kStopApp[] = "CIDServer::arm_stop_application(TArm4StopApplication&,TArmReplyMessage&)";
const char kDestroyApp[] = "CIDServer::arm_destroy_application(TArm4StopApplication&,TArmReplyMessage&)";
const char kRemoved[] = "CIDServer::handleApplicationRemoved()";
const char kAbort[] = "CIDServer::AbortAllTransactionsForApplication()";

// These bits of subbuffer_flags say which optional areas a message carries. A handler tests the
// bit before it reads the area; without it, the area's content is ignored.
constexpr uint32_t kAppIdentityPresent = 0x800;
constexpr uint32_t kContextValuesPresent = 0x1000;
constexpr uint32_t kTranIdentityPresent = 0x2000;
constexpr uint32_t kBindingsPresent = 0x200;
// Bindings read from one message at most; a larger count is logged and the rest passed over.
constexpr int kMaxBindings = 7;

// Compared exactly with the registered application name in fixupAppInstName, so another spelling
// or case turns the shortening off.
const char kPluginApplication[] = "Norvale Ostrel Plugin";

// The names an identity area holds; the reader's arrays are owned here.
struct IdentityArea {
    long identityCount = 0;
    long contextCount = 0;
    std::unique_ptr<TArmName[]> identityNames, identityValues, contextNames;

    // Parses the area into the arrays above and logs what it found. On a bad area it returns false
    // with both counts at 0. The registrations do not stop for that: they go on as if no identity
    // had been sent.
    bool Read(const char* area, size_t size, const char* fn) {
        // The parser is given writable pointers, so it gets a private copy and the const message
        // stays as it came.
        std::vector<char> copy(area, area + size);
        TArmName* names = nullptr;
        TArmName* values = nullptr;
        TArmName* context = nullptr;
        bool ok = CSubbuffer::extractAppIdentityNameKeyValues(copy.data(), copy.data() + copy.size(),
                                                              &identityCount, &names, &values, &contextCount,
                                                              &context);
        // Taken over before ok is tested, so whatever a failed parse has allocated is freed as
        // well.
        identityNames.reset(names);
        identityValues.reset(values);
        contextNames.reset(context);
        if (!ok) {
            // A parse that breaks off may have set a count already; the constructors that take
            // these counts must not be told of entries that were not read.
            identityCount = contextCount = 0;
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: identity area badly formed", fn);
            return false;
        }
        for (long i = 0; i < identityCount; ++i)
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, INFO: Identity [%s]=[%s]", fn,
                            identityNames[i].get_name(), identityValues[i].get_name());
        for (long i = 0; i < contextCount; ++i)
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, INFO: Context Name[%s]", fn,
                            contextNames[i].get_name());
        return true;
    }
};

void PutID(TArmReplyMessage& reply, const CUUID& id) { std::memcpy(reply.data.id, id.GetBytes(), 16); }

// The frame of the registrations that name an application: the reply's
// data cleared, then the body with the application pinned for its run, or
// the missing application logged under fn and its code in the reply.
template <class Body>
void WithApplication(TSAVLTree& applications, const unsigned char* appId, TArmReplyMessage& reply, const char* fn,
                     const char* missing, long missingRc, Body body) {
    // Cleared before the lookup because the callers' EXIT lines print the reply's data even on
    // failure; a missing application then shows as zeros.
    std::memset(reply.data.bytes, 0, sizeof reply.data.bytes);
    CArm4Application key{CUUID(appId)};
    Pin<CArm4Application> app(applications, key);
    if (!app) {
        // The text in missing is the format itself. It must take two strings, first the function
        // name and then the application's ID in hex.
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, missing, fn, HexID(appId).c_str());
        reply.rc = static_cast<int32_t>(missingRc);
        return;
    }
    // The pin lasts until the body returns, so the application reference must not be kept beyond
    // it. The frame sets no code for success: the body has to set reply.rc on each of its paths.
    body(*app.get());
}

// The start handles of an instance's started transactions, collected
// under the tree's lock and then removed one by one by key.
void AbortTransactionsOf(TSAVLTree& started, long long instanceHandle) {
    // Removing a node inside the walk would change the tree while it is being walked, so the pass
    // only notes handles.
    std::vector<int64_t> handles;
    started.walkInOrder([&](TreeNode& node) {
        auto& t = static_cast<CStartedTransaction&>(node);
        if (t.get_Arm4AppInstanceHandle() == instanceHandle) handles.push_back(t.get_Arm4StartHandle());
    });
    for (int64_t handle : handles) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, Aborting Transaction startHandle[%lld]", kAbort,
                        static_cast<long long>(handle));
        // The key carries the version and start handle the tree needs to find the node. The result
        // of the removal is not looked at, so a transaction that has ended since the walk does no
        // harm.
        CStartedTransaction key(4);
        key.set_Arm4StartHandle(handle);
        started.removeNode(&key);
    }
}

}  // namespace

// Shortens the instance name of the plugin application to the part before the first slash:
// "node7/worker/3" becomes "node7". Other applications, and names without a slash, are left alone.
// A null argument does nothing.
void fixupAppInstName(CArm4Application* app, const TArm4StartApplication& msg, TArmName* instanceName) {
    if (app == nullptr || instanceName == nullptr) return;
    if (std::strcmp(app->getApplicationName().get_name(), kPluginApplication) != 0) return;
    TArmName field = FieldText(msg.instance_name, sizeof msg.instance_name);
    const char* text = field.get_name();
    const char* slash = std::strchr(text, '/');
    if (slash != nullptr) *instanceName = TArmName(std::string(text, slash).c_str());
}

// Adds the application, or finds the one already registered under the same ID, and answers with
// its UUID in both cases. Each successful call takes one reference, which arm_destroy_application
// later gives back.
long CIDServer::arm_register_application(const TArm4RegisterApplication& msg, TArmReplyMessage& reply) {
    const TChanged changed(*this);
    TArmName name = FieldText(msg.app_name, sizeof msg.app_name);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER app_name[%s]", kRegApp, name.get_name());
    IdentityArea identity;
    if (msg.subbuffer_flags & kAppIdentityPresent) identity.Read(msg.identity, sizeof msg.identity, kRegApp);

    // Owned here until the list accepts it, so a refused duplicate is deleted on return.
    auto app = std::make_unique<CArm4Application>(name, identity.identityCount, identity.identityNames.get(),
                                                  identity.identityValues.get(), identity.contextCount,
                                                  identity.contextNames.get());
    app->setUUID(arm4::ToArmID(msg.app_id));
    // Made before the add: once the list owns the node, app is empty and its UUID can no longer be
    // read through it.
    CArm4Application key(app->getUUID());
    std::memset(reply.data.bytes, 0, sizeof reply.data.bytes);
    // True means the list now owns the node, so the pointer must be released at once or the node
    // would be deleted twice.
    if (VARM4ApplicationList->addNode(app.get())) {
        app.release();
        VARM4ApplicationList->AddRef(&key);
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, New Application [%s] added to list.", kRegApp,
                        name.get_name());
        reply.rc = 0;
        PutID(reply, key.getUUID());
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                        "%s, Application [%s] already exists, looking up and returning uuid.", kRegApp,
                        name.get_name());
        // Finds the earlier node and counts the reference in one call. Null means there is no such
        // node after all, for instance because it went away after addNode refused ours.
        if (auto* existing = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(&key))) {
            reply.rc = 0;
            PutID(reply, existing->getUUID());
        } else {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                            "%s, VARM4ApplicationList->addNode failed but could not add reference to app. "
                            "Returning VAKT_GENERIC_ERROR[%d].",
                            kRegApp, static_cast<int>(VAKT_GENERIC_ERROR));
            reply.rc = VAKT_GENERIC_ERROR;
        }
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT app_uuid[%s]", kRegApp,
                    HexID(reply.data.id).c_str());
    // Counts calls, not successes: the error path comes through here too.
    ++VStatistics.register_application_calls;
    return reply.rc;
}

// Adds a metric definition to an application that is already registered. It needs no TChanged for
// the kept texts, because Describe reads no metric definitions.
long CIDServer::arm_register_metric(const TArm4RegisterMetric& msg, TArmReplyMessage& reply) {
    TArmName name = FieldText(msg.metric_name, sizeof msg.metric_name);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER metric name[%s]", kRegMetric, name.get_name());
    WithApplication(*VARM4ApplicationList, msg.app_id, reply, kRegMetric, "%s, ERROR CANNOT FIND app_id [%s]", -1100,
                    [&](CArm4Application& app) {
        // The definition keeps its strings bounded by their fields.
        TArm4RegisterMetric record = msg;
        // The message's text may fill its field with no terminator. Overwriting the last byte ends
        // it inside the field, at the cost of that byte when the field is full. The edit is made
        // on the copy, not on the message.
        record.metric_name[sizeof record.metric_name - 1] = '\0';
        record.unit[sizeof record.unit - 1] = '\0';
        auto metric = std::make_unique<CArm4MetricMeta>(record);
        CUUID id = metric->getUUID();
        // An ID equal to a default CUUID counts as none: transactions could not bind to such a
        // metric by ID.
        if (id == CUUID()) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "%s, ERROR NO UUID for new metric. Returning VAKT_GENERIC_ERROR[%d].", kRegMetric,
                            static_cast<int>(VAKT_GENERIC_ERROR));
            reply.rc = VAKT_GENERIC_ERROR;
        } else {
            // The application owns the definition if it accepts it; a refused one is deleted at
            // the end of the body. The reply is 0 with the ID either way.
            if (app.addMetricMeta(metric.get())) metric.release();
            reply.rc = 0;
            reply.correlator_flag = 0;
            PutID(reply, id);
        }
    });
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT metric id[%s]", kRegMetric,
                    HexID(reply.data.id).c_str());
    ++VStatistics.register_metric_calls;
    return reply.rc;
}

// Registers a transaction class under an application, with its identity, context names and metric
// bindings. A class already known by that ID is answered with its UUID and stays as it was first
// registered: the newly built one is dropped.
long CIDServer::arm_register_transaction(const TArm4RegisterTransaction& msg, TArmReplyMessage& reply) {
    const TChanged changed(*this);
    TArmName name = FieldText(msg.tran_name, sizeof msg.tran_name);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER trans_name[%s]", kRegTran, name.get_name());
    WithApplication(*VARM4ApplicationList, msg.app_id, reply, kRegTran,
                    "%s, Can't find application uuid[%s], register transaction failed!!.", -50001,
                    [&](CArm4Application& app) {
        // Read inside the body, so a message for an unknown application costs no parsing.
        IdentityArea identity;
        if (msg.subbuffer_flags & kTranIdentityPresent) identity.Read(msg.identity, sizeof msg.identity, kRegTran);
        auto tran = std::make_unique<CArm4TransactionClass>(
            name, app.getUUID(), identity.identityCount, identity.identityNames.get(),
            identity.identityValues.get(), identity.contextCount, identity.contextNames.get(), TArmName(""));
        tran->setUUID(arm4::ToArmID(msg.tran_id));
        if (msg.subbuffer_flags & kBindingsPresent) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, INFO: Received %d metrics metadefs. ",
                            kRegTran, static_cast<int>(msg.binding_count));
            // Brings the count into 0 to 7 before it is used as a loop bound: -2 gives 0, and 9
            // gives 7 with an error logged.
            int count = msg.binding_count < 0 ? 0 : std::min<int>(msg.binding_count, kMaxBindings);
            if (msg.binding_count > kMaxBindings)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: %d metric bindings, at most %d read",
                                kRegTran, static_cast<int>(msg.binding_count), kMaxBindings);
            for (int i = 0; i < count; ++i) {
                const TArm4MetricBinding& binding = msg.bindings[i];
                // Looks among this application's own metrics, so arm_register_metric has to have
                // run for it first.
                CArm4MetricMeta* def = app.getMetricMeta(arm4::ToArmID(binding.metric_id));
                // An unknown metric or a slot outside the class's range costs just that binding;
                // the others and the registration go on. The slot must be tested before the cast
                // to char below.
                if (def == nullptr || binding.slot >= CArm4TransactionClass::kSlots) {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: Unable to find Metric uuid[%s]",
                                    kRegTran, HexID(binding.metric_id).c_str());
                    continue;
                }
                tran->addMetricMeta(static_cast<char>(binding.slot), def);
            }
        }
        // Taken while tran still owns the class, as both branches below need it.
        CUUID id = tran->getUUID();
        // Ownership moves as in arm_register_application: released if accepted, deleted with the
        // body if refused.
        if (VArm4TransactionList->addNode(tran.get())) {
            tran.release();
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, New Transaction trans_name[%s] added to list.",
                            kRegTran, name.get_name());
            reply.rc = 0;
            PutID(reply, id);
        } else {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                            "%s, Transaction trans_name[%s] already exists, looking up and returning uuid.",
                            kRegTran, name.get_name());
            CArm4TransactionClass tkey(id);
            // A plain lookup, not AddRef: registering a class again takes no reference, so it
            // needs no matching release.
            if (auto* existing = static_cast<CArm4TransactionClass*>(VArm4TransactionList->findNode(&tkey))) {
                reply.rc = 0;
                PutID(reply, existing->getUUID());
            } else {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                                "%s, VArm4TransactionList->addNode failed but could not find transaction class in "
                                "list. Returning VAKT_GENERIC_ERROR[%d].",
                                kRegTran, static_cast<int>(VAKT_GENERIC_ERROR));
                reply.rc = VAKT_GENERIC_ERROR;
            }
        }
    });
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT trans_uuid[%s]", kRegTran,
                    HexID(reply.data.id).c_str());
    ++VStatistics.register_transaction_calls;
    return reply.rc;
}

// Records a running instance of a registered application under the handle the message brings,
// together with its context values.
long CIDServer::arm_start_application(const TArm4StartApplication& msg, TArmReplyMessage& reply) {
    const TChanged changed(*this);
    TArmName instanceName = FieldText(msg.instance_name, sizeof msg.instance_name);
    TArmName groupName = FieldText(msg.group_name, sizeof msg.group_name);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER app_instance[%s] app_group[%s] app_uuid[%s]",
                    kStartApp, instanceName.get_name(), groupName.get_name(), HexID(msg.app_id).c_str());
    WithApplication(*VARM4ApplicationList, msg.app_id, reply, kStartApp,
                    "%s, Can't find application uuid[%s], start application failed!!.", -50001,
                    [&](CArm4Application& app) {
        // Needs the application's name, so it waits until the application is found, and it comes
        // before the instance is built. The ENTER line has therefore logged the name as it was
        // received.
        fixupAppInstName(&app, msg, &instanceName);
        long n = app.getContextCount();
        std::vector<TArmName> values;
        if (msg.subbuffer_flags & kContextValuesPresent) {
            // A wrong number of values is logged but does not refuse the start. The instance below
            // is built with as many values as the vector holds, not with n.
            long got = arm4::ReadContextValues(msg.context_values, sizeof msg.context_values, n, values);
            if (got != n)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "%s, ERROR: application uuid[%s], Was defined with %d context names, but %d "
                                "context values received in arm_start_application!",
                                kStartApp, HexID(msg.app_id).c_str(), static_cast<int>(n), static_cast<int>(got));
            for (long i = 0; i < got; ++i)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, INFO: Context Values[%s]", kStartApp,
                                values[static_cast<size_t>(i)].get_name());
        } else {
            // Without the area, each context name gets an empty value, so an application with 3
            // names starts with 3 empty values. With n at 0 the vector stays empty and nothing is
            // logged.
            values.assign(static_cast<size_t>(n), TArmName());
            if (n > 0)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "%s, ERROR: application uuid[%s], Was defined with %d context names, but no context "
                                "values received in arm_start_application!",
                                kStartApp, HexID(msg.app_id).c_str(), static_cast<int>(n));
        }
        // An empty vector's data() need not be null, so null is passed explicitly when there are
        // no values.
        auto instance = std::make_unique<CArm4ApplicationInstance>(
            &app, instanceName, groupName, msg.app_instance_handle, values.empty() ? nullptr : values.data(),
            msg.system_address, static_cast<long>(values.size()));
        // Refused when the handle is already in the list. The earlier instance stays with its
        // names and values, the new one is deleted, and the reply is the same as for a first
        // start, so a repeated start does not fail.
        if (VArm4ApplicationInstanceList->addNode(instance.get())) {
            instance.release();
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, New Application Instance added.", kStartApp);
        } else {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                            "%s, VArm4ApplicationInstanceList->addNode failed. App must already be started.",
                            kStartApp);
        }
        reply.rc = 0;
        reply.data.handle = msg.app_instance_handle;
    });
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT app_id[%lld]", kStartApp,
                    static_cast<long long>(reply.data.handle));
    ++VStatistics.start_application_calls;
    return reply.rc;
}

// Drops the instance's started transactions and then the instance itself. An unknown handle gives
// -50003. The application's registration and its references are not touched.
long CIDServer::arm_stop_application(const TArm4StopApplication& msg, TArmReplyMessage& reply) {
    const TChanged changed(*this);
    const int64_t t0 = CzelTimeUtil::MonotonicNs();
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER ", kStopApp);
    const long long handle = msg.app_instance_handle;
    bool found = false;
    {
        // The pin lives in this inner block alone, so it is gone before removeNode. Held any
        // longer, it would itself be a reference that defers the deletion.
        CArm4ApplicationInstance key(handle);
        Pin<CArm4ApplicationInstance> instance(*VArm4ApplicationInstanceList, key);
        found = static_cast<bool>(instance);
    }
    if (!found) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, AppStartHandle[%lld] NOT found!", kStopApp, handle);
        reply.rc = -50003;
    } else {
        // Transactions go before their instance. They name it by handle, and once it is gone
        // Describe can no longer find the texts for them.
        AbortTransactionsOf(*VArm4StartedTransactionList, handle);
        CArm4ApplicationInstance key(handle);
        // A false result is no error here: the node is still referenced and its deletion waits, so
        // the reply stays 0.
        if (!VArm4ApplicationInstanceList->removeNode(&key))
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED, "%s, Application instance[%lld] deletion deferred.",
                            kStopApp, handle);
        reply.rc = 0;
    }
    // Added for unknown handles as well, so the total time and the call count cover the same
    // calls.
    VStatistics.stop_application_ms += CzelTimeUtil::ElapsedMs(t0);
    ++VStatistics.stop_application_calls;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT rc[%d]", kStopApp, reply.rc);
    return reply.rc;
}

// Clears what hangs on an application: for each instance its started transactions and then the
// instance, and after those the transaction classes. The application's own node is left to
// arm_destroy_application. The result is 0 even if some removals are deferred.
long CIDServer::handleApplicationRemoved(const CUUID& appId) {
    // Nested inside the one in arm_destroy_application, so the change count moves twice for one
    // destroy. That does no harm, as a count that differs is enough to have the texts built again.
    const TChanged changed(*this);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "ENTER %s", kRemoved);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s -- removing app instances", kRemoved);
    // Handles are gathered first and removed after the walk, as in AbortTransactionsOf.
    std::vector<long long> instances;
    VArm4ApplicationInstanceList->walkInOrder([&](TreeNode& node) {
        auto& inst = static_cast<CArm4ApplicationInstance&>(node);
        // Matched by the application's UUID through the instance's pointer to it, which is why the
        // application must still exist at this point. An instance without an application is passed
        // over.
        if (inst.getApplicationClass() != nullptr && inst.getApplicationClass()->getUUID() == appId)
            instances.push_back(inst.getApplicationStartHandle());
    });
    for (long long handle : instances) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED, "%s, removing app instance [%lld]", kRemoved, handle);
        AbortTransactionsOf(*VArm4StartedTransactionList, handle);
        CArm4ApplicationInstance key(handle);
        // The result is not tested: an instance still referenced is left for its last holder, and
        // the loop goes on to the next.
        VArm4ApplicationInstanceList->removeNode(&key);
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s -- removing trans classes", kRemoved);
    // UUIDs are copied out, not node pointers, since the nodes may be gone by the time the second
    // loop runs.
    std::vector<CUUID> classes;
    VArm4TransactionList->walkInOrder([&](TreeNode& node) {
        auto& tran = static_cast<CArm4TransactionClass&>(node);
        if (tran.getAppUUID() == appId) classes.push_back(tran.getUUID());
    });
    for (const CUUID& id : classes) {
        CArm4TransactionClass key(id);
        VArm4TransactionList->removeNode(&key);
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "EXIT %s", kRemoved);
    return 0;
}

// Gives back one registration's reference and, when it is the last, clears the application's
// instances and classes before removing the node. An unknown ID gives -1100 and changes nothing in
// the lists.
long CIDServer::arm_destroy_application(const TArm4DestroyApplication& msg, TArmReplyMessage& reply) {
    const TChanged changed(*this);
    const int64_t t0 = CzelTimeUtil::MonotonicNs();
    reply.rc = 0;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "ENTER %s", kDestroyApp);
    CUUID id(msg.app_id);
    CArm4Application key(id);
    // Tests presence alone; the returned node is not used, and the steps below go by key.
    if (VARM4ApplicationList->findNode(&key) == nullptr) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: CANNOT FIND app_id [%s]", kDestroyApp,
                        HexID(msg.app_id).c_str());
        reply.rc = -1100;
    } else {
        // Read before Release, so it still includes the reference this call gives back. With two
        // registrations and no other holder, the first destroy sees 2 and skips the cleanup; the
        // second sees 1 and runs it.
        int refs = VARM4ApplicationList->getRefCount(&key);
        if (refs < 0) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: Reference count invalid.[%d]",
                            kDestroyApp, refs);
        } else if (refs <= 1) {
            // Runs while the application's node is still in the list, because the cleanup compares
            // the instances' application through their pointers to it.
            if (handleApplicationRemoved(id) != 0) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR COULD NOT shut down application [%s]",
                                kDestroyApp, HexID(msg.app_id).c_str());
                reply.rc = VAKT_GENERIC_ERROR;
            }
        } else {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                            "%s, INFO: %d references to application, app instance and tran reg cleanup delayed.",
                            kDestroyApp, refs);
        }
        // Comes before removeNode: with this call's own reference still counted, the node could
        // not go at once.
        VARM4ApplicationList->Release(&key);
        // True means the node was deleted now. False means others still hold it: it is marked, and
        // the log gives the references that remain. Neither case changes the reply.
        if (VARM4ApplicationList->removeNode(&key))
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED, "%s, INFO: AppNode deleted [%s], refCount[%d] ",
                            kDestroyApp, HexID(msg.app_id).c_str(), refs);
        else
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                            "%s, INFO: AppNode [%s] marked for deletion, has [%d] references.", kDestroyApp,
                            HexID(msg.app_id).c_str(), VARM4ApplicationList->getRefCount(&key));
    }
    // Covers the whole call, cleanup of instances and classes included, and is added for an
    // unknown application too.
    VStatistics.destroy_application_ms += CzelTimeUtil::ElapsedMs(t0);
    ++VStatistics.destroy_application_calls;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "EXIT %s rc[%d]", kDestroyApp, reply.rc);
    return reply.rc;
}
