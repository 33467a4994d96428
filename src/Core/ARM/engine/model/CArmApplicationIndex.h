// The ARM 2.0 applications by ID (ascending, the order of their file) and
// by name and user, so that a lookup costs the same however many are
// registered. Names that repeat (only a damaged or old file holds such) are
// found by their highest ID. Not locked: the application list holds its
// own lock around it.
#ifndef CARM_APPLICATION_INDEX_H
#define CARM_APPLICATION_INDEX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/model/CArmApplication.h"
#include "engine/model/TArmName.h"

class CArmApplicationIndex {
public:
    // A new ID is stored by copy construction, a known one overwritten by
    // assignment, as the sorted list did.
    void Put(const CArmApplication& record);
    CArmApplication* Find(int32_t id);
    CArmApplication* Find(const TArmName& name, const TArmName& user);
    // The IDs of the records with exactly these names, ascending.
    std::vector<int32_t> IDsOf(const TArmName& name, const TArmName& user) const;
    bool Remove(int32_t id);
    void Clear();
    size_t Size() const { return VByID.size(); }

    template <class Visit>
    void ForEach(Visit visit) const {
        for (const auto& entry : VByID) visit(entry.second);
    }

private:
    static std::string Key(const TArmName& name, const TArmName& user);
    void Unindex(const CArmApplication& record);

    std::map<int32_t, CArmApplication> VByID;
    std::unordered_map<std::string, std::set<int32_t>> VByName;
};

#endif
