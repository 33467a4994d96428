/*
 * Remembers, in a fixed table of 64 places, which transaction class, application and application
 * instance a start found, and holds one reference to each in its own tree. Find() only reads the
 * table. Keep() replaces whatever its place held, and Release() gives the references back and
 * clears the place. VUsed counts the filled places, and nothing here takes a lock.
 */
#include "engine/server/CIDServerStartPins.h"

#include "engine/model/CArm4Application.h"
#include "engine/model/CArm4ApplicationInstance.h"
#include "engine/model/CArm4TransactionClass.h"
#include "util/classlib/Trees/TSAVLTree.h"

// Mixes the instance and the 16 class bytes with unsigned arithmetic, which may wrap, and picks
// the place from the upper half: an upper half of 130 gives place 130 % 64 = 2.
size_t CIDServerStartPins::PlaceOf(const unsigned char classId[16], int64_t instance) {
    uint64_t h = static_cast<uint64_t>(instance) * 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 16; ++i) h = (h ^ classId[i]) * 0x100000001B3ull;
    return static_cast<size_t>(h >> 32) % kPlaces;
}

// Different pairs can share a place, so the whole key is compared. The pointer leads into the
// table and holds good only until that place is released.
const CIDServerStartPins::TFound* CIDServerStartPins::Find(const unsigned char classId[16], int64_t instance) const {
    const TPlace& place = VPlaces[PlaceOf(classId, instance)];
    if (!place.used || place.instance != instance || std::memcmp(place.classId, classId, 16) != 0) return nullptr;
    return &place.found;
}

void CIDServerStartPins::Keep(const unsigned char classId[16], int64_t instance, const TFound& found) {
    if (found.tran == nullptr || found.app == nullptr || found.instance == nullptr) return;
    TPlace& place = VPlaces[PlaceOf(classId, instance)];
    Release(place);
    // The nodes serve as their own keys: the caller still pins them.
    place.found.tran = static_cast<CArm4TransactionClass*>(VTrans.AddRef(found.tran));
    place.found.app = static_cast<CArm4Application*>(VApps.AddRef(found.app));
    place.found.instance = static_cast<CArm4ApplicationInstance*>(VInstances.AddRef(found.instance));
    std::memcpy(place.classId, classId, 16);
    place.instance = instance;
    place.used = true;
    ++VUsed;
    // If a tree gave no reference, the others are returned. This works only because used and VUsed
    // are already set, as Release() skips an unused place.
    if (place.found.tran == nullptr || place.found.app == nullptr || place.found.instance == nullptr) Release(place);
}

void CIDServerStartPins::Release(TPlace& place) {
    if (!place.used) return;
    if (place.found.instance != nullptr) VInstances.Release(place.found.instance);
    if (place.found.app != nullptr) VApps.Release(place.found.app);
    if (place.found.tran != nullptr) VTrans.Release(place.found.tran);
    // Clearing the place makes a second Release() do nothing, so VUsed is not lowered twice.
    place = TPlace();
    --VUsed;
}

void CIDServerStartPins::Drop() {
    if (VUsed == 0) return;
    for (TPlace& place : VPlaces) Release(place);
}
