// The managers the engine starts and stops in order, one call each. The
// engine object and the health monitor own the order, the log lines and the
// codes; this class only reaches the managers, so a test can put parts of
// its own in their place.
#ifndef CENGINE_PARTS_H
#define CENGINE_PARTS_H

#include <vector>

struct CFG_Setting;

class CEngineParts {
public:
    virtual ~CEngineParts() = default;

    // The parts in use: the engine's own unless a test set others.
    static CEngineParts& Get();
    // Null restores the engine's own parts; the caller keeps ownership.
    static void Set(CEngineParts* parts);

    // The defaults of the parameters a settings file may lack.
    static std::vector<CFG_Setting> ParameterDefaults();

    // Start-up, in this order.
    virtual long WriteParameterDefaults();
    virtual long StartTimeScheduler();
    virtual long StartCleanupManager();
    virtual long LoadExistingAggregates();
    virtual long StartRequestServer();
    virtual long StartCollectionManager();
    virtual long StartCommandServer();
    virtual long StartDataFiles();
    // The PN= listener and the started-up event.
    virtual void AnnounceStartedUp();

    // Shutdown, in this order.
    virtual void StopTimeScheduler();
    virtual void StopRequestServer();
    virtual void StopCollectionManager();
    virtual void StopCleanupManager();
    virtual void CloseDataFiles();
    virtual void CloseRawFiles();
    virtual void StopCommandServer();
    virtual void StopEventBroadcaster(int code);
    virtual void DeletePoliciesAndThresholds();
};

#endif
