/*
 * Keeps the library's own copy of applications with their metrics, transaction classes and started
 * instances in three trees, and uses it to tell the engine again when the engine answers that it
 * lacks one. The arm_ methods change the copy and fill a reply; the resend methods turn stored
 * nodes back into messages and post them through CClientIPC. Registration, start and re-sending
 * run under a shared guard on Mutex(), while stop and destroy take the write guard. Metrics,
 * classes and instances refer to an application, so re-sends put the application first.
 */
#include "librespmeter/arm4/CArm4APIProcessor.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "librespmeter/arm4/Arm4Errors.h"
#include "librespmeter/core/CClientIPC.h"
#include "engine/model/CSubbuffer.h"
#include "librespmeter/core/ClientTrace.h"
#include "librespmeter/core/ExpectedCodeset.h"

namespace {

// Owns the arrays the packed-area readers allocate.
struct TNameArrays {
    // Both counts stay 0 until a read succeeds, so an object that was not read hands the node
    // constructors no entries and null arrays.
    long identityCount = 0;
    long contextCount = 0;
    TArmName* identityNames = nullptr;
    TArmName* identityValues = nullptr;
    TArmName* contextNames = nullptr;
    TNameArrays() = default;
    // A copy would delete the same arrays twice, so copying is ruled out.
    TNameArrays(const TNameArrays&) = delete;
    TNameArrays& operator=(const TNameArrays&) = delete;
    ~TNameArrays()
    {
        delete[] identityNames;
        delete[] identityValues;
        delete[] contextNames;
    }
    // Call this once per object: a second read would overwrite the pointers without freeing the
    // first arrays.
    void read(const char* area, size_t size)
    {
        // The reader takes a writable area; it is a copy of the payload's.
        std::vector<char> copy(area, area + size);
        if (!CSubbuffer::extractAppIdentityNameKeyValues(copy.data(), copy.data() + copy.size(), &identityCount,
                                                         &identityNames, &identityValues, &contextCount,
                                                         &contextNames)) {
            // With the counts back at 0, loops and constructors see no entries; arrays the reader
            // has handed over before failing are still freed by the destructor.
            identityCount = 0;
            contextCount = 0;
        }
    }
};

arm_id_t ToArmID(const unsigned char* bytes)
{
    arm_id_t id;
    std::memcpy(id.id_u.uint8, bytes, sizeof id.id_u.uint8);
    return id;
}

// Unbounded: see the constructor.
std::unique_ptr<TSAVLTree> MakeTree()
{
    auto tree = std::make_unique<TSAVLTree>(0, false);
    tree->setMaxSize(0);
    tree->setRemoveCount(1);
    return tree;
}

// The metric definitions an application holds.
std::vector<CArm4MetricMeta*> MetricDefinitions(CArm4Application& application)
{
    // The pointers belong to the application, so the caller must hold a reference to it while
    // using them. A count outside 1 to 254 gives an empty list.
    std::vector<CArm4MetricMeta*> definitions;
    const long count = application.getMetricDefCount();
    if (count > 0 && count < 255) {
        // Filled with nulls first, so an entry the getter leaves alone is dropped by the erase
        // below: a count of 3 with one entry unset gives 2 definitions.
        definitions.assign(static_cast<size_t>(count), nullptr);
        application.getMetricMetaDefinitions(definitions.data(), 0, static_cast<int>(count));
        definitions.erase(std::remove(definitions.begin(), definitions.end(), nullptr), definitions.end());
    }
    return definitions;
}

// A metric's registration as the engine is told it again.
void MetricMessage(const CUUID& applicationID, const CArm4MetricMeta& definition, TArmMessage& m)
{
    // This fills the payload alone; type and sender are set through Resend or Registration. The
    // name and unit are copied at their full field size, not up to a terminator.
    TArm4RegisterMetric& r = m.messages.registerMetric;
    const TArm4RegisterMetric& stored = definition.getDefinition();
    std::memcpy(r.app_id, applicationID.GetBytes(), sizeof r.app_id);
    r.format = stored.format;
    std::memcpy(r.metric_id, definition.getUUID().GetBytes(), sizeof r.metric_id);
    std::memcpy(r.metric_name, stored.metric_name, sizeof r.metric_name);
    std::memcpy(r.unit, stored.unit, sizeof r.unit);
    r.usage = stored.usage;
}

// Used as a temporary in log calls: text lives until the end of the full expression, so the
// pointer must not be kept. 16 bytes need 2 + 32 + 1 = 35 characters.
struct THex {
    char text[2 + 2 * 16 + 1];
    explicit THex(const unsigned char* bytes) { ToHex(bytes, text, 16); }
};

}  // namespace

int CArm4APIProcessor::PostAndGet(const TArmMessage& message, const _TIPCIdentifier& identifier)
{
    TArmReplyMessage reply;
    std::memset(&reply, 0, sizeof reply);
    return CClientIPC::ipcPostAndGet(message, identifier, reply);
}

// The message is posted a second time only when the application could be sent again; otherwise the
// engine's first answer is returned. There is one retry at most. The re-send takes a shared guard
// on Mutex(), so call this without holding the write guard.
int CArm4APIProcessor::PostResendingApplication(const TArmMessage& message, const _TIPCIdentifier& identifier,
                                                const arm_id_t& applicationID)
{
    int rc = PostAndGet(message, identifier);
    if (rc == ARM4_APP_NOT_REGISTERED && GetInstance()->resendApplicationRegistration(applicationID, identifier) == 0) {
        rc = PostAndGet(message, identifier);
    }
    return rc;
}

// fill writes the payload after prepEngine has run. The caller keeps the filled message, so it can
// post it again unchanged once a missing registration has been sent.
int CArm4APIProcessor::Resend(int type, TArmMessage& message, const _TIPCIdentifier& identifier,
                              const std::function<void(TArmMessage&)>& fill)
{
    // The replies of a re-send come back to the calling thread's head.
    _TIPCIdentifier prepared = identifier;
    const int rc = CClientIPC::prepEngine(type, message, prepared);
    // An unreachable engine does not end the re-send here: the message is still filled, and
    // PostAndGet decides the result.
    if (rc != 0 && rc != ARM_IPC_ENGINE_NOT_REACHABLE) {
        return rc;
    }
    // The message carries the caller's identifier, not the prepared copy, and gets it after
    // prepEngine so that nothing written there replaces it.
    message.sender_id = identifier;
    fill(message);
    return PostAndGet(message, identifier);
}

// Writes 2 + 2 * count + 1 characters, which text must have room for: the bytes 0A FF with a count
// of 2 become "0x0AFF".
void ToHex(const unsigned char* bytes, char* text, int count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    *text++ = '0';
    *text++ = 'x';
    for (int i = 0; i < count; ++i) {
        *text++ = kDigits[bytes[i] >> 4];
        *text++ = kDigits[bytes[i] & 0xF];
    }
    *text = '\0';
}

CzelRWMutex& CArm4APIProcessor::Mutex()
{
    static CzelRWMutex mutex;
    return mutex;
}

CArm4APIProcessor* CArm4APIProcessor::GetInstance()
{
    // Never deleted while the library is loaded: calls may come from any
    // thread until the very end of the process.
    static CArm4APIProcessor* instance = [] {
        CzelWriteGuard guard(Mutex());
        return new CArm4APIProcessor();
    }();
    return instance;
}

CArm4APIProcessor::CArm4APIProcessor()
    // Every application here holds a reference for each registration until
    // its last destroy, and its instances and classes point at it: a trim
    // would have to take out an application in use, which no lookup finds
    // afterwards (its instances could no longer be re-sent, its next start
    // would fail). Unreferenced applications leave at their last release,
    // so the tree never holds one to trim: it is left without a bound.
    // Instances leave at their stop and classes with their application, so
    // what those trees hold is in use too: the engine trims its own caches
    // and asks for what it lacks, and only these copies can answer.
    : VARM4ApplicationList(MakeTree()),
      VArm4ApplicationInstanceList(MakeTree()),
      VArm4TransactionList(MakeTree())
{
}

CArm4APIProcessor::~CArm4APIProcessor()
{
    CzelWriteGuard guard(Mutex());
    // Instances point at their applications: they go first.
    VArm4TransactionList.reset();
    VArm4ApplicationInstanceList.reset();
    VARM4ApplicationList.reset();
}

int64_t CArm4APIProcessor::NextInstanceNumber()
{
    // The counter has its own mutex because arm_start_application holds Mutex() shared, so two
    // starts can get here at the same time.
    std::lock_guard<std::mutex> lock(VCounterMutex);
    return GetID();
}

// A repeated registration ends at the node stored already: addNode refuses the new one, which is
// deleted, and the stored one gets another reference. Both paths reply with the stored node's ID.
// The reference taken here outlives the call; arm_destroy_application gives it back.
int CArm4APIProcessor::arm_register_application(const TArm4RegisterApplication& payload, TArmReplyMessage& reply)
{
    static const char* const where = "CArm4APIProcessor::arm_register_application";
    CzelReadGuard guard(Mutex());
    TNameArrays names;
    if (payload.subbuffer_flags & ARM4_SB_APP_IDENTITY) {
        names.read(payload.identity, sizeof payload.identity);
    }
    char name[sizeof payload.app_name];
    CSubbuffer::copyField(name, sizeof name, payload.app_name);
    auto* application = new CArm4Application(TArmName(name), names.identityCount, names.identityNames,
                                              names.identityValues, names.contextCount, names.contextNames);
    // The ID is derived from the application itself and must be set before addNode, because later
    // lookups find the node by it.
    const CUUID id = application->deriveID();
    application->setUUID(ToArmID(id.GetBytes()));
    CArm4Application* stored = nullptr;
    if (VARM4ApplicationList->addNode(application)) {
        stored = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(application));
        if (stored == nullptr) {
            reply.rc = ARM4_GENERIC_ERROR;
            return ARM4_GENERIC_ERROR;
        }
    } else {
        delete application;
        CArm4Application key(id);
        stored = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(&key));
        if (stored == nullptr) {
            wcDebugf("%s, VARM4ApplicationList->addNode failed but could not add reference to app. Returning "
                     "VAKT_GENERIC_ERROR[%ld].",
                     where, static_cast<long>(ARM4_GENERIC_ERROR));
            reply.rc = ARM4_GENERIC_ERROR;
            return ARM4_GENERIC_ERROR;
        }
    }
    std::memcpy(reply.data.id, stored->getUUID().GetBytes(), CUUID::kSize);
    reply.rc = ARM4_OK;
    if (wcDebugOn()) {
        wcDebugf("%s, app_uuid[%s] added.\n", where, THex(reply.data.id).text);
    }
    return ARM4_OK;
}

int CArm4APIProcessor::arm_start_application(const TArm4StartApplication& payload, TArmReplyMessage& reply)
{
    static const char* const where = "CArm4APIProcessor::arm_start_application";
    CzelReadGuard guard(Mutex());
    CArm4Application key{CUUID(payload.app_id)};
    // The reference keeps the application in place while its context count is read and the
    // instance is built; the Release at the end gives it back.
    auto* application = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(&key));
    if (application == nullptr) {
        wcDebugf("%s, Can't find application uuid[%s], start application failed!!.\n", where,
                 THex(payload.app_id).text);
        reply.rc = ARM4_APP_NOT_REGISTERED;
        return ARM4_APP_NOT_REGISTERED;
    }
    const long names = application->getContextCount();
    // Holds one value per defined context name, in the order of the names. With 3 names and 2
    // values the third entry stays default-built; with 2 names and 5 values the last three are
    // dropped. Either mismatch is logged but does not stop the start.
    std::vector<TArmName> values(static_cast<size_t>(names));
    if (payload.subbuffer_flags & ARM4_SB_APP_CONTEXT) {
        std::vector<char> area(payload.context_values, payload.context_values + sizeof payload.context_values);
        // count goes in as the room in the array and comes back as the number of strings found.
        long count = CSubbuffer::kMaxEntries;
        std::vector<TArmName> read(CSubbuffer::kMaxEntries);
        TArmName* out = read.data();
        if (CSubbuffer::extractSingleStrings(area.data(), area.data() + area.size(), &count, &out, false) ==
            nullptr) {
            count = 0;
        }
        if (count != names) {
            wcDebugf("%s, ERROR: application uuid[%s], Was defined with %ld context names, but %ld context values "
                     "received in arm_start_application!",
                     where, THex(payload.app_id).text, names, count);
        }
        for (long i = 0; i < names && i < count; ++i) {
            values[static_cast<size_t>(i)] = read[static_cast<size_t>(i)];
        }
    } else if (names > 0) {
        wcDebugf("%s, ERROR: application uuid[%s], Was defined with %ld context names, but no context values "
                 "received in arm_start_application!",
                 where, THex(payload.app_id).text, names);
    }
    // The number is merged into the handle the payload brought: 0x500000000 and number 7 give
    // 0x500000007. Two starts get different handles as long as the number falls on bits that are
    // clear there.
    const int64_t handle = payload.app_instance_handle | NextInstanceNumber();
    auto* instance = new CArm4ApplicationInstance(application, TArmName(payload.instance_name),
                                                  TArmName(payload.group_name), handle,
                                                  values.empty() ? nullptr : values.data(), payload.system_address,
                                                  names);
    int rc = ARM4_OK;
    if (VArm4ApplicationInstanceList->addNode(instance)) {
        reply.data.handle = handle;
        wcDebugf("%s, Application StartHandl[%lld].\n", where, static_cast<long long>(handle));
    } else {
        delete instance;
        wcDebugf("%s, VArm4ApplicationInstanceList->addNode failed. Returning VAKT_GENERIC_ERROR[%ld].\n", where,
                 static_cast<long>(ARM4_GENERIC_ERROR));
        rc = ARM4_GENERIC_ERROR;
    }
    reply.rc = rc;
    VARM4ApplicationList->Release(application);
    return rc;
}

int CArm4APIProcessor::arm_register_transaction(const TArm4RegisterTransaction& payload, TArmReplyMessage& reply)
{
    static const char* const where = "CArm4APIProcessor::arm_register_transaction";
    CzelReadGuard guard(Mutex());
    CArm4Application key{CUUID(payload.app_id)};
    auto* application = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(&key));
    if (application == nullptr) {
        wcDebugf("%s, Can't find application uuid[%s], register transaction failed!!.", where,
                 THex(payload.app_id).text);
        reply.rc = ARM4_APP_NOT_REGISTERED;
        return ARM4_APP_NOT_REGISTERED;
    }
    TNameArrays names;
    if (payload.subbuffer_flags & ARM4_SB_TRAN_IDENTITY) {
        names.read(payload.identity, sizeof payload.identity);
        if (wcDebugOn()) {
            for (long i = 0; i < names.identityCount; ++i) {
                wcDebugf("%s, INFO: Identity [%s]=[%s]\n", where, names.identityNames[i].get_name(),
                         names.identityValues[i].get_name());
            }
            for (long i = 0; i < names.contextCount; ++i) {
                wcDebugf("%s, INFO: Context Name[%s]\n", where, names.contextNames[i].get_name());
            }
        }
    }
    char name[sizeof payload.tran_name];
    CSubbuffer::copyField(name, sizeof name, payload.tran_name);
    auto* transaction =
        new CArm4TransactionClass(TArmName(name), application->getUUID(), names.identityCount, names.identityNames,
                                  names.identityValues, names.contextCount, names.contextNames, TArmName(""));
    if (payload.subbuffer_flags & ARM4_SB_METRIC_BINDINGS) {
        const int count = payload.binding_count < 0 ? 0 : payload.binding_count > 7 ? 7 : payload.binding_count;
        for (int i = 0; i < count; ++i) {
            const TArm4MetricBinding& binding = payload.bindings[i];
            // Metrics are looked up in the application, so they must be registered before the
            // class that binds them. An unknown metric is logged and left out, and the class is
            // registered with the others.
            CArm4MetricMeta* definition = application->getMetricMeta(ToArmID(binding.metric_id));
            if (definition == nullptr) {
                wcDebugf("%s, ERROR: Unable to find Metric uuid[%s]", where, THex(binding.metric_id).text);
                continue;
            }
            transaction->addMetricMeta(static_cast<char>(binding.slot), definition);
        }
    }
    // The ID is copied first, because the transaction is deleted when addNode refuses it and the
    // ID is then needed to find the stored class.
    const CUUID id = transaction->getUUID();
    int rc = ARM4_OK;
    if (VArm4TransactionList->addNode(transaction)) {
        std::memcpy(reply.data.id, id.GetBytes(), CUUID::kSize);
    } else {
        delete transaction;
        CArm4TransactionClass classKey(id);
        // No reference is taken here: classes are removed in arm_destroy_application under the
        // write guard, which cannot be held while this shared guard is.
        auto* stored = static_cast<CArm4TransactionClass*>(VArm4TransactionList->findNode(&classKey));
        if (stored != nullptr) {
            std::memcpy(reply.data.id, stored->getUUID().GetBytes(), CUUID::kSize);
        } else {
            wcDebugf("%s, VArm4TransactionList->addNode failed but could not find transaction class in list. "
                     "Returning VAKT_GENERIC_ERROR[%ld].",
                     where, static_cast<long>(ARM4_GENERIC_ERROR));
            rc = ARM4_GENERIC_ERROR;
        }
    }
    reply.rc = rc;
    VARM4ApplicationList->Release(application);
    return rc;
}

int CArm4APIProcessor::arm_register_metric(const TArm4RegisterMetric& payload, TArmReplyMessage& reply)
{
    static const char* const where = "CArm4APIProcessor::arm_register_metric";
    CzelReadGuard guard(Mutex());
    CArm4Application key{CUUID(payload.app_id)};
    auto* application = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(&key));
    if (application == nullptr) {
        wcDebugf("%s, ERROR CANNOT FIND app_id [%s]", where, THex(payload.app_id).text);
        reply.rc = ARM4_INVALID_APP_ID;
        return ARM4_INVALID_APP_ID;
    }
    auto* definition = new CArm4MetricMeta(payload);
    const CUUID id = definition->getUUID();
    static const unsigned char kZero[CUUID::kSize] = {};
    int rc = ARM4_OK;
    // A definition with an all-zero ID is refused before it reaches the application, and the reply
    // then carries the error without an ID.
    if (std::memcmp(id.GetBytes(), kZero, CUUID::kSize) == 0) {
        wcDebugf("%s, ERROR NO UUID for new metric. Returning VAKT_GENERIC_ERROR[%ld].", where,
                 static_cast<long>(ARM4_GENERIC_ERROR));
        delete definition;
        rc = ARM4_GENERIC_ERROR;
    } else {
        // The application takes the definition over when it adds it. A repeated metric gets the
        // same reply as a new one, since id was copied before the duplicate is deleted.
        if (!application->addMetricMeta(definition)) {
            delete definition;  // the same definition is stored already
        }
        std::memset(reply.request_number, 0, sizeof reply.request_number);
        reply.correlator_flag = 0;
        std::memcpy(reply.data.id, id.GetBytes(), CUUID::kSize);
    }
    reply.rc = rc;
    VARM4ApplicationList->Release(application);
    return rc;
}

int CArm4APIProcessor::arm_stop_application(const TArm4StopApplication& payload, TArmReplyMessage& reply)
{
    static const char* const where = "CArm4APIProcessor::arm_stop_application";
    // findNode below takes no reference, so the write guard has to keep other calls away from the
    // instance.
    CzelWriteGuard guard(Mutex());
    CArm4ApplicationInstance key(payload.app_instance_handle);
    // An unknown handle is reported in reply.rc, while the return value stays ARM4_OK.
    if (VArm4ApplicationInstanceList->findNode(&key) == nullptr) {
        wcDebugf("%s, AppStartHandle[%lld] NOT found!", where, static_cast<long long>(payload.app_instance_handle));
        reply.rc = ARM4_TRAN_HANDLE_NOT_VALID;
        return ARM4_OK;
    }
    // False means that the node is still referenced and goes later, so the stop counts as done
    // either way.
    if (!VArm4ApplicationInstanceList->removeNode(&key)) {
        wcDebugf("%s, Application instance[%lld] deletion deferred.", where,
                 static_cast<long long>(payload.app_instance_handle));
    }
    reply.rc = ARM4_OK;
    return ARM4_OK;
}

// Runs under the write guard of arm_destroy_application, and must run before the application is
// removed, because instances are matched through their pointer to it.
void CArm4APIProcessor::removeInstancesOf(const CUUID& applicationID)
{
    // Keys first, removal afterwards: the walk holds the tree's lock.
    std::vector<long long> handles;
    VArm4ApplicationInstanceList->walkInOrder([&](TreeNode& node) {
        auto& instance = static_cast<CArm4ApplicationInstance&>(node);
        if (instance.getApplicationClass() != nullptr && instance.getApplicationClass()->getUUID() == applicationID) {
            handles.push_back(instance.getApplicationStartHandle());
        }
    });
    for (long long handle : handles) {
        CArm4ApplicationInstance key(handle);
        VArm4ApplicationInstanceList->removeNode(&key);
    }
}

// Works in two passes like removeInstancesOf. A class stores its application's ID itself, so no
// application node is needed for the match.
void CArm4APIProcessor::removeTransactionsOf(const CUUID& applicationID)
{
    std::vector<CUUID> ids;
    VArm4TransactionList->walkInOrder([&](TreeNode& node) {
        auto& transaction = static_cast<CArm4TransactionClass&>(node);
        if (transaction.getAppUUID() == applicationID) {
            ids.push_back(transaction.getUUID());
        }
    });
    for (const CUUID& id : ids) {
        CArm4TransactionClass key(id);
        VArm4TransactionList->removeNode(&key);
    }
}

int CArm4APIProcessor::arm_destroy_application(const TArm4DestroyApplication& payload, TArmReplyMessage& reply)
{
    static const char* const where = "CArm4APIProcessor::arm_destroy_application";
    CzelWriteGuard guard(Mutex());
    const CUUID id(payload.app_id);
    CArm4Application key(id);
    if (VARM4ApplicationList->findNode(&key) == nullptr) {
        wcDebugf("%s, ERROR: CANNOT FIND app_id [%s]", where, THex(payload.app_id).text);
        reply.rc = ARM4_INVALID_APP_ID;
        return ARM4_INVALID_APP_ID;
    }
    // The count is read before this call's own Release, so 1 means that the last registration is
    // being given up and the instances and classes can go. With 3, two references remain, and the
    // cleanup waits for a later destroy.
    const int references = VARM4ApplicationList->getRefCount(&key);
    if (references < 0) {
        wcDebugf("%s, ERROR: Reference count invalid.[%d]", where, references);
    } else if (references <= 1) {
        removeInstancesOf(id);
        removeTransactionsOf(id);
    } else {
        wcDebugf("%s, INFO: %d references to application, app instance and tran reg cleanup delayed.", where,
                 references);
    }
    // The registration's reference has to be given back before removeNode, which would otherwise
    // find the node still in use and just mark it for deletion.
    VARM4ApplicationList->Release(&key);
    if (VARM4ApplicationList->removeNode(&key)) {
        wcDebugf("%s, INFO: AppNode deleted [%s], refCount[%d] ", where, THex(payload.app_id).text, 0);
    } else {
        wcDebugf("%s, INFO: AppNode [%s] marked for deletion, has [%d] references.", where,
                 THex(payload.app_id).text, VARM4ApplicationList->getRefCount(&key));
    }
    reply.rc = ARM4_OK;
    return ARM4_OK;
}

// The engine gets the application first and its metrics after, since a metric names its
// application by ID. The first metric that fails ends the loop and its code is returned, so 0
// means that the listed metrics were accepted too. The caller must hold a guard on Mutex().
int CArm4APIProcessor::resendApplicationUnlocked(const arm_id_t& applicationID, const _TIPCIdentifier& identifier)
{
    CArm4Application key{CUUID(applicationID.id_u.uint8)};
    auto* application = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(&key));
    if (application == nullptr) {
        return ARM4_APP_NOT_REGISTERED;
    }
    TArmMessage message;
    int rc = Resend(ARM_REGISTERAPPLICATION, message, identifier,
                    [application](TArmMessage& m) { application->createMessage(m); });
    if (rc == 0) {
        for (CArm4MetricMeta* definition : MetricDefinitions(*application)) {
            rc = resendMetricUnlocked(application->getUUID(), *definition, identifier);
            if (rc != 0) {
                wcDebugf("register metric failed[%d], breaking out.\n", rc);
                break;
            }
        }
    }
    VARM4ApplicationList->Release(application);
    return rc;
}

int CArm4APIProcessor::resendMetricUnlocked(const CUUID& applicationID, const CArm4MetricMeta& definition,
                                            const _TIPCIdentifier& identifier)
{
    TArmMessage message;
    return Resend(ARM_REGISTERMETRIC, message, identifier,
                  [&](TArmMessage& m) { MetricMessage(applicationID, definition, m); });
}

// ARM4_OK here means that the application was found and a send was tried, not that the engine took
// it: results other than ARM4_APP_NOT_REGISTERED are turned into it.
int CArm4APIProcessor::resendApplicationByHandleUnlocked(int64_t startHandle, const _TIPCIdentifier& identifier)
{
    CArm4ApplicationInstance key(startHandle);
    auto* instance = static_cast<CArm4ApplicationInstance*>(VArm4ApplicationInstanceList->AddRef(&key));
    if (instance == nullptr) {
        return ARM4_APP_NOT_REGISTERED;
    }
    int rc = ARM4_APP_NOT_REGISTERED;
    if (instance->getApplicationClass() != nullptr) {
        const arm_id_t id = ToArmID(instance->getApplicationClass()->getUUID().GetBytes());
        if (resendApplicationUnlocked(id, identifier) != ARM4_APP_NOT_REGISTERED) {
            rc = ARM4_OK;
        }
    }
    VArm4ApplicationInstanceList->Release(instance);
    return rc;
}

// When the engine lacks the application, that is sent first and the same filled message is posted
// once more. If the application cannot be sent, the engine's first answer is returned. An unknown
// handle gives ARM4_APP_INSTANCE_NOT_REGISTERED without a post.
int CArm4APIProcessor::resendInstanceUnlocked(int64_t startHandle, const _TIPCIdentifier& identifier)
{
    CArm4ApplicationInstance key(startHandle);
    auto* instance = static_cast<CArm4ApplicationInstance*>(VArm4ApplicationInstanceList->AddRef(&key));
    if (instance == nullptr) {
        return ARM4_APP_INSTANCE_NOT_REGISTERED;
    }
    TArmMessage message;
    int rc = Resend(ARM_STARTAPPLICATION, message, identifier,
                    [instance](TArmMessage& m) { instance->createMessage(m); });
    if (rc == ARM4_APP_NOT_REGISTERED && instance->getApplicationClass() != nullptr) {
        const arm_id_t appID = ToArmID(instance->getApplicationClass()->getUUID().GetBytes());
        if (resendApplicationUnlocked(appID, identifier) == 0) {
            rc = PostAndGet(message, identifier);
        }
    }
    VArm4ApplicationInstanceList->Release(instance);
    return rc;
}

int CArm4APIProcessor::resendTransactionUnlocked(const arm_id_t& transactionID, int64_t startHandle,
                                                 const _TIPCIdentifier& identifier)
{
    CArm4TransactionClass key{CUUID(transactionID.id_u.uint8)};
    auto* transaction = static_cast<CArm4TransactionClass*>(VArm4TransactionList->AddRef(&key));
    if (transaction == nullptr) {
        return ARM4_TRAN_NOT_REGISTERED;
    }
    // The engine binds only the metrics it knows when the class comes, and
    // another thread may have sent the application again without them yet:
    // the class's metrics go first, with their application when it lacks it.
    for (char slot = 0; slot < CArm4TransactionClass::kSlots; ++slot) {
        // A slot without a binding gives null and is skipped. On the first metric that fails, the
        // application goes again with its metrics, so the remaining slots need no send of their
        // own.
        const CArm4MetricMeta* definition = transaction->getMetricMeta(slot);
        if (definition != nullptr && resendMetricUnlocked(transaction->getAppUUID(), *definition, identifier) != 0) {
            resendApplicationUnlocked(ToArmID(transaction->getAppUUID().GetBytes()), identifier);
            break;
        }
    }
    TArmMessage message;
    int rc = Resend(ARM_REGISTERTRANSACTION, message, identifier,
                    [transaction](TArmMessage& m) { transaction->createMessage(m); });
    // An engine that lacks the class's application answers either code.
    if (rc == ARM4_APP_NOT_REGISTERED || rc == ARM4_INVALID_APP_ID) {
        const arm_id_t appID = ToArmID(transaction->getAppUUID().GetBytes());
        // The class refers to the application, and its transactions run in the instance, so both
        // are sent before the class is posted again. If either fails, rc keeps the engine's
        // refusal.
        const int app = resendApplicationUnlocked(appID, identifier);
        const int instance = resendInstanceUnlocked(startHandle, identifier);
        if (app == 0 && instance == 0) {
            rc = PostAndGet(message, identifier);
        }
    } else if (rc == ARM4_APP_INSTANCE_NOT_REGISTERED) {
        resendInstanceUnlocked(startHandle, identifier);
    }
    VArm4TransactionList->Release(transaction);
    return rc;
}

// The public entries take the guard once and pass on to the Unlocked forms, which call one another
// and therefore do not lock. The guard is held during the exchange with the engine, so a stop or
// destroy waits for it.
int CArm4APIProcessor::resendApplicationRegistration(const arm_id_t& applicationID,
                                                     const _TIPCIdentifier& identifier)
{
    CzelReadGuard guard(Mutex());
    return resendApplicationUnlocked(applicationID, identifier);
}

int CArm4APIProcessor::resendApplicationRegistration(int64_t startHandle, const _TIPCIdentifier& identifier)
{
    CzelReadGuard guard(Mutex());
    return resendApplicationByHandleUnlocked(startHandle, identifier);
}

int CArm4APIProcessor::resendApplicationInstance(int64_t startHandle, const _TIPCIdentifier& identifier)
{
    CzelReadGuard guard(Mutex());
    return resendInstanceUnlocked(startHandle, identifier);
}

int CArm4APIProcessor::resendTransactionRegistration(const arm_id_t& transactionID, int64_t startHandle,
                                                     const _TIPCIdentifier& identifier)
{
    CzelReadGuard guard(Mutex());
    return resendTransactionUnlocked(transactionID, startHandle, identifier);
}

// Sends again from the level the engine lacks downwards: application, instance, class. For
// ARM4_APP_INSTANCE_NOT_REGISTERED that is the instance and the class. Results of the earlier
// steps are dropped, since the re-send of the class gives the final one; a code not handled here
// comes back unchanged.
int CArm4APIProcessor::resendForTransaction(int engineResult, const arm_id_t& transactionID, int64_t startHandle,
                                            const _TIPCIdentifier& identifier)
{
    // One guard spans the steps, so the instance and the class cannot be removed between them.
    CzelReadGuard guard(Mutex());
    switch (engineResult) {
    case ARM4_APP_NOT_REGISTERED:
        resendApplicationByHandleUnlocked(startHandle, identifier);
        resendInstanceUnlocked(startHandle, identifier);
        return resendTransactionUnlocked(transactionID, startHandle, identifier);
    case ARM4_APP_INSTANCE_NOT_REGISTERED:
        resendInstanceUnlocked(startHandle, identifier);
        return resendTransactionUnlocked(transactionID, startHandle, identifier);
    case ARM4_TRAN_NOT_REGISTERED:
        return resendTransactionUnlocked(transactionID, startHandle, identifier);
    default:
        return engineResult;
    }
}

namespace {

TArmMessage Registration(int type)
{
    TArmMessage message;
    // Zeroed first, so a field that is not filled in later goes out as 0.
    std::memset(&message, 0, sizeof message);
    message.sender_id = CClientIPC::GetIpcIdentifier();
    message.msg_type = type;
    return message;
}

}  // namespace

void CArm4APIProcessor::registrationsFor(int64_t startHandle, const arm_id_t& transactionID,
                                         std::vector<TArmMessage>& out)
{
    // The messages are built but not sent, and are appended to out in the order application,
    // metrics, instance, class. A part that is not found is left out: an unknown handle with a
    // known class gives the class message alone. An application with 2 metrics, its instance and a
    // class give 5 messages.
    CzelReadGuard guard(Mutex());
    CArm4ApplicationInstance instanceKey(startHandle);
    auto* instance = static_cast<CArm4ApplicationInstance*>(VArm4ApplicationInstanceList->AddRef(&instanceKey));
    CArm4TransactionClass classKey{CUUID(transactionID.id_u.uint8)};
    auto* transaction = static_cast<CArm4TransactionClass*>(VArm4TransactionList->AddRef(&classKey));
    CArm4Application* application = nullptr;
    if (instance != nullptr && instance->getApplicationClass() != nullptr) {
        CArm4Application appKey{instance->getApplicationClass()->getUUID()};
        // Looked up by ID instead of being used through the instance's pointer, so that the tree
        // counts a reference while the messages are built.
        application = static_cast<CArm4Application*>(VARM4ApplicationList->AddRef(&appKey));
    }
    if (application != nullptr) {
        out.push_back(Registration(ARM_REGISTERAPPLICATION));
        // push_back may move the stored messages, so each one is filled through a fresh back() and
        // no reference to an earlier one is kept.
        application->createMessage(out.back());
        for (CArm4MetricMeta* definition : MetricDefinitions(*application)) {
            out.push_back(Registration(ARM_REGISTERMETRIC));
            MetricMessage(application->getUUID(), *definition, out.back());
        }
        VARM4ApplicationList->Release(application);
    }
    if (instance != nullptr) {
        out.push_back(Registration(ARM_STARTAPPLICATION));
        instance->createMessage(out.back());
        VArm4ApplicationInstanceList->Release(instance);
    }
    if (transaction != nullptr) {
        out.push_back(Registration(ARM_REGISTERTRANSACTION));
        transaction->createMessage(out.back());
        VArm4TransactionList->Release(transaction);
    }
}

bool CArm4APIProcessor::isXJTApp(int64_t startHandle)
{
    // findNode gives no reference, so the write guard keeps the instance and its application in
    // place until the name has been checked.
    CzelWriteGuard guard(Mutex());
    CArm4ApplicationInstance key(startHandle);
    auto* instance = static_cast<CArm4ApplicationInstance*>(VArm4ApplicationInstanceList->findNode(&key));
    if (instance == nullptr || instance->getApplicationClass() == nullptr) {
        wcDebugf("isXJTApp ERROR, can't find started app and it SHOULD exist.");
        return false;
    }
    return isXJTAppName(instance->getApplicationClass()->getApplicationName().get_name());
}
