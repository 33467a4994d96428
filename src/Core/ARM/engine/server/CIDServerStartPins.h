// The registrations that starts of a class and application instance find,
// pinned from one start to the next until an ARM 4.0 registration call
// begins: a start then finds them with no lock and no lookup in the three
// trees. Dropped before any registration runs, so that the trees, their
// reference counts and their least-recently-used order are what they would
// be without it. Used by the handlers, on the request thread only.
#ifndef CIDSERVER_START_PINS_H
#define CIDSERVER_START_PINS_H

#include <cstdint>
#include <cstring>

class TSAVLTree;
class CArm4TransactionClass;
class CArm4Application;
class CArm4ApplicationInstance;

class CIDServerStartPins {
public:
    struct TFound {
        CArm4TransactionClass* tran = nullptr;
        CArm4Application* app = nullptr;
        CArm4ApplicationInstance* instance = nullptr;
    };

    CIDServerStartPins(TSAVLTree& trans, TSAVLTree& apps, TSAVLTree& instances)
        : VTrans(trans), VApps(apps), VInstances(instances) {}
    ~CIDServerStartPins() { Drop(); }
    CIDServerStartPins(const CIDServerStartPins&) = delete;
    CIDServerStartPins& operator=(const CIDServerStartPins&) = delete;

    // What a start of the pair found before, or null.
    const TFound* Find(const unsigned char classId[16], int64_t instance) const;
    // Pins what a start found, all three present, in the pair's place.
    void Keep(const unsigned char classId[16], int64_t instance, const TFound& found);
    // Releases every pin.
    void Drop();

private:
    static constexpr size_t kPlaces = 64;
    struct TPlace {
        bool used = false;
        unsigned char classId[16] = {};
        int64_t instance = 0;
        TFound found;
    };
    static size_t PlaceOf(const unsigned char classId[16], int64_t instance);
    void Release(TPlace& place);

    TSAVLTree& VTrans;
    TSAVLTree& VApps;
    TSAVLTree& VInstances;
    TPlace VPlaces[kPlaces];
    size_t VUsed = 0;
};

#endif
