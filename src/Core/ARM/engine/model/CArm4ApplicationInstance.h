// A started instance of an ARM 4.0 application, keyed by its 64-bit
// application start handle, with a UUID derived from everything it holds.
#ifndef CARM4_APPLICATION_INSTANCE_H
#define CARM4_APPLICATION_INSTANCE_H

#include <cstdint>

#include "engine/model/CArm4Application.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TreeNode.h"

class CArm4ApplicationInstance : public TreeNode {
public:
    // contextValueCount: how many values the caller read; the instance keeps
    // at most one per context name of the application, missing ones empty.
    // A negative count means one per context name (or none for a null array).
    CArm4ApplicationInstance(CArm4Application* application, const TArmName& instanceName,
                             const TArmName& groupName, long long startHandle,
                             const TArmName* contextValues,
                             const TArm4SubbufferSystemAddress& systemAddress,
                             long contextValueCount = -1);
    explicit CArm4ApplicationInstance(long long startHandle);
    CArm4ApplicationInstance(const CArm4ApplicationInstance&) = delete;
    CArm4ApplicationInstance& operator=(const CArm4ApplicationInstance&) = delete;
    ~CArm4ApplicationInstance() override;

    long long getApplicationStartHandle() const { return VStartHandle; }
    CArm4Application* getApplicationClass() const { return VApplication; }
    long getContextCount() const { return VApplication ? VApplication->getContextCount() : 0; }
    // As many as getContextCount; values that were not given are empty.
    void getContextValues(TArmName* out) const;
    TArm4SubbufferSystemAddress getSystemAddress() const { return VSystemAddress; }
    TArmName& getApplicationInstanceName() { return VInstanceName; }
    TArmName& getApplicationGroupName() { return VGroupName; }
    CUUID getUUID() const { return VUUID; }

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }
    void removingFromTree() override {}
    void addingToTree() override {}

    // The start-application payload into a cleared, prepared message.
    void createMessage(TArmMessage& message) const;

private:
    long long VStartHandle = 0;
    CArm4Application* VApplication = nullptr;
    TArmName* VContextValues = nullptr;
    long VContextValueCount = 0;
    TArm4SubbufferSystemAddress VSystemAddress{};
    TArmName VInstanceName;
    TArmName VGroupName;
    CUUID VUUID;
    bool VDeleteOnRemoval = true;
};

#endif
