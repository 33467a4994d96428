/*
 * Keeps two maps in step: the records themselves by ID, and for each name and user pair the set of
 * IDs that carry it. Put and Remove update both, and a lookup by name goes through the ID set to
 * the record.
 */
#include "engine/model/CArmApplicationIndex.h"

std::string CArmApplicationIndex::Key(const TArmName& name, const TArmName& user) {
    // Names come from C strings: a NUL never occurs inside one.
    std::string key(name.get_name(), static_cast<size_t>(name.get_length()));
    // The separator keeps pairs apart that would otherwise join to the same text, such as "ab"
    // with "c" and "a" with "bc".
    key += '\0';
    key.append(user.get_name(), static_cast<size_t>(user.get_length()));
    return key;
}

void CArmApplicationIndex::Unindex(const CArmApplication& record) {
    auto named = VByName.find(Key(record.VApplicationName, record.VUserName));
    if (named == VByName.end()) return;
    named->second.erase(record.VApplicationID);
    // Dropping the emptied set keeps names that are no longer in use from piling up in the map.
    if (named->second.empty()) VByName.erase(named);
}

void CArmApplicationIndex::Put(const CArmApplication& record) {
    auto found = VByID.find(record.VApplicationID);
    if (found == VByID.end()) {
        VByID.emplace(record.VApplicationID, record);
    } else {
        // Must come before the assignment, which overwrites the old names needed to find the old
        // index entry.
        Unindex(found->second);
        found->second = record;
    }
    VByName[Key(record.VApplicationName, record.VUserName)].insert(record.VApplicationID);
}

// The pointer stays valid until the record is removed, since map nodes do not move. Changing the
// ID or names through it would leave the index wrong.
CArmApplication* CArmApplicationIndex::Find(int32_t id) {
    auto found = VByID.find(id);
    return found == VByID.end() ? nullptr : &found->second;
}

CArmApplication* CArmApplicationIndex::Find(const TArmName& name, const TArmName& user) {
    auto named = VByName.find(Key(name, user));
    if (named == VByName.end() || named->second.empty()) return nullptr;
    return Find(*named->second.rbegin());
}

std::vector<int32_t> CArmApplicationIndex::IDsOf(const TArmName& name, const TArmName& user) const {
    auto named = VByName.find(Key(name, user));
    if (named == VByName.end()) return {};
    return std::vector<int32_t>(named->second.begin(), named->second.end());
}

bool CArmApplicationIndex::Remove(int32_t id) {
    auto found = VByID.find(id);
    if (found == VByID.end()) return false;
    // Comes before the erase because it still reads the names from the record.
    Unindex(found->second);
    VByID.erase(found);
    return true;
}

void CArmApplicationIndex::Clear() {
    VByID.clear();
    VByName.clear();
}
