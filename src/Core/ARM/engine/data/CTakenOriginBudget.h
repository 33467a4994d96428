// How many client origins one user keeps in the journal's table of taken
// frames: a user naming new origins (RESENT frames, or one connection after
// another) pushes out its own least recently used ones, never another
// user's. Only that user's own re-sends can then count twice.
#ifndef CTAKEN_ORIGIN_BUDGET_H
#define CTAKEN_ORIGIN_BUDGET_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

class CTakenOriginBudget {
public:
    static constexpr size_t kPerUser = 4096;

    explicit CTakenOriginBudget(size_t perUser = kPerUser) : VPerUser(perUser) {}

    // The origin was used by a request of uid: the origin to drop from the
    // table, or an empty string.
    std::string Touch(const std::string& origin, uint32_t uid)
    {
        auto found = VWhere.find(origin);
        if (found != VWhere.end()) {
            std::list<std::string>& mine = VByUser[found->second.first];
            mine.splice(mine.end(), mine, found->second.second);
            return std::string();
        }
        std::list<std::string>& mine = VByUser[uid];
        mine.push_back(origin);
        VWhere.emplace(origin, std::make_pair(uid, std::prev(mine.end())));
        if (mine.size() <= VPerUser) return std::string();
        std::string oldest = std::move(mine.front());
        mine.pop_front();
        VWhere.erase(oldest);
        return oldest;
    }
    // The table dropped the origin by itself.
    void Forget(const std::string& origin)
    {
        auto found = VWhere.find(origin);
        if (found == VWhere.end()) return;
        auto user = VByUser.find(found->second.first);
        user->second.erase(found->second.second);
        if (user->second.empty()) VByUser.erase(user);
        VWhere.erase(found);
    }
    void Clear()
    {
        VWhere.clear();
        VByUser.clear();
    }
    size_t Count() const { return VWhere.size(); }

private:
    size_t VPerUser;
    std::map<uint32_t, std::list<std::string>> VByUser;  // least recently used first
    std::unordered_map<std::string, std::pair<uint32_t, std::list<std::string>::iterator>> VWhere;
};

#endif
