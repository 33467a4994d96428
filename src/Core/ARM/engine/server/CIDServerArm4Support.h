// Small helpers the ARM 4.0 handlers share: tree pins that are always
// released, hexadecimal renderings for log lines, bounded request strings
// and the elapsed-time clock of the statistics.
#ifndef CID_SERVER_ARM4_SUPPORT_H
#define CID_SERVER_ARM4_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "engine/model/CArm4ID.h"
#include "arm.h"

class CUUID;
class CIDServer;
class CArmTransactionInstance;

namespace arm4 {

// An ARM 4.0 instance's names and properties as its registries hold them.
struct Description {
    bool found = false;  // the application and the instance too
    TArmName app, group, instance, user, tran;
    std::vector<TArmName> appIdentityNames, appIdentityValues, appContextNames, appContextValues;
    std::vector<TArmName> tranIdentityNames, tranIdentityValues, tranContextNames, tranContextValues;
};
// *rc -50000 when the class is not registered; the lines of a missing
// application or instance are logged under fn.
Description Describe(CIDServer& ids, const CArmTransactionInstance& instance, const CUUID& classId,
                     long long instanceHandle, const char* fn, long* rc);

// A reference taken on a tree node, dropped when the pin goes; the release
// looks the node up again by its key.
template <typename T>
class Pin {
public:
    Pin(TSAVLTree& tree, T& key) : VTree(tree), VNode(static_cast<T*>(tree.AddRef(&key))) {}
    ~Pin() { reset(); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    T* get() const { return VNode; }
    T* operator->() const { return VNode; }
    explicit operator bool() const { return VNode != nullptr; }
    void reset() {
        if (VNode != nullptr) VTree.Release(VNode);
        VNode = nullptr;
    }

private:
    TSAVLTree& VTree;
    T* VNode;
};

// "0x" and 32 upper-case hexadecimal digits.
std::string HexID(const unsigned char* id16);
std::string HexID(const CUUID& id);
// "0x" and the correlator's bytes (its length field, at most 168).
std::string HexCorrelator(const char* bytes);

// The NUL-terminated text of a fixed field; a field without a NUL is
// read only up to its end.
TArmName FieldText(const char* field, size_t size);

arm_id_t ToArmID(const unsigned char* bytes);

// Reads up to want context values from a string area; fills out to want
// entries with empty names and returns how many the area held.
long ReadContextValues(const char* area, size_t size, long want, std::vector<TArmName>& out);

// A status word from a client becomes the enum only when it names one of
// the four ARM 4.0 statuses.
bool TranStatus(int32_t word, arm_tran_status_e& status);
// a * b - c, held at the limits of int64_t instead of overflowing.
int64_t ScaledMinus(int64_t a, int64_t b, int64_t c);

}  // namespace arm4

#endif
