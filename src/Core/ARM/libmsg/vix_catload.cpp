// Reading a catalog file: header and set chain at open, a set's messages
// on first use.  Every count and offset read from the file is checked
// against the file before it is used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "libmsg/vix_msgcat.h"

vix_cat::~vix_cat() {
    if (fd >= 0) close(fd);
}

namespace vix {

namespace {

bool inside(off_t size, int64_t off, uint64_t n) {
    return off >= 0 && static_cast<uint64_t>(off) + n <= static_cast<uint64_t>(size);
}

bool read_at(int fd, off_t size, int64_t off, void* buf, size_t n) {
    if (!inside(size, off, n)) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(off + got));
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads the set's text block and message records; false leaves it unloaded.
bool load_set(const vix_cat& cat, cat_set& set) {
    const MCSetTDisk& r = set.rec;
    if (r.dataSize < 0 || r.numMsgs < 0) return false;
    // Sizes come from the file: nothing is allocated before the file is
    // known to hold what they announce.
    uint64_t recBytes = static_cast<uint64_t>(r.numMsgs) * sizeof(MCMsgTDisk);
    if (!inside(cat.file_size, r.dataOff, static_cast<uint64_t>(r.dataSize)) ||
        !inside(cat.file_size, r.msgs, recBytes))
        return false;
    std::vector<char> text(static_cast<size_t>(r.dataSize) + 1, '\0');
    if (!read_at(cat.fd, cat.file_size, r.dataOff, text.data(), static_cast<size_t>(r.dataSize))) return false;
    std::vector<MCMsgTDisk> recs(static_cast<size_t>(r.numMsgs));
    if (!read_at(cat.fd, cat.file_size, r.msgs, recs.data(), recs.size() * sizeof(MCMsgTDisk))) return false;

    std::vector<cat_msg> msgs;
    msgs.reserve(recs.size());
    for (MCMsgTDisk& m : recs) {
        ntoh_MCMsgTDisk(&m);
        if (m.msgOff < 0 || m.msgOff >= r.dataSize) continue;  // text outside the block
        cat_msg msg;
        msg.number = m.msgId;
        msg.offset = m.msgOff;
        msg.unused = m.unused;
        msg.utf8 = text.data() + m.msgOff;  // the block's own terminator bounds it
        msgs.push_back(msg);
    }
    std::stable_sort(msgs.begin(), msgs.end(), [](const cat_msg& a, const cat_msg& b) { return a.number < b.number; });
    set.text = std::move(text);  // moving a vector keeps its storage, so utf8 stays valid
    set.msgs = std::move(msgs);
    set.converted.clear();
    set.loaded = true;
    return true;
}

}  // namespace

std::unique_ptr<vix_cat> cat_read(const std::string& file) {
    auto cat = std::make_unique<vix_cat>();
    cat->fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (cat->fd < 0) return nullptr;
    struct stat st;
    if (fstat(cat->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    cat->file_size = st.st_size;

    MCHeaderT h;
    if (!read_at(cat->fd, cat->file_size, 0, &h, sizeof h)) return nullptr;
    ntoh_MCHeaderT(&h);
    if (memcmp(h.magic, kCatMagic, sizeof kCatMagic) != 0 || h.majorVer != 1 || h.numSets <= 0) return nullptr;
    if (static_cast<uint64_t>(h.numSets) * sizeof(MCSetTDisk) > static_cast<uint64_t>(cat->file_size)) return nullptr;

    std::set<int64_t> seen;  // a chain that comes back on itself ends
    int64_t off = h.firstSet;
    while (cat->sets.size() < static_cast<size_t>(h.numSets)) {
        if (!seen.insert(off).second) return nullptr;
        cat_set set;
        if (!read_at(cat->fd, cat->file_size, off, &set.rec, sizeof set.rec)) return nullptr;
        ntoh_MCSetTDisk(&set.rec);
        off = set.rec.nextSet;
        if (set.rec.invalid != 0) continue;
        cat->sets.push_back(std::move(set));
    }
    std::stable_sort(cat->sets.begin(), cat->sets.end(),
                     [](const cat_set& a, const cat_set& b) { return a.rec.setId < b.rec.setId; });
    return cat;
}

cat_set* cat_find_set(vix_cat* cat, int set) {
    if (set < 0) return nullptr;
    auto it = std::lower_bound(cat->sets.begin(), cat->sets.end(), set,
                               [](const cat_set& s, int n) { return s.rec.setId < n; });
    if (it == cat->sets.end() || it->rec.setId != set) return nullptr;
    if (!it->loaded && !load_set(*cat, *it)) return nullptr;  // tried again next time
    return &*it;
}

const cat_msg* cat_find_msg(const cat_set& set, int msg) {
    if (msg < 1) return nullptr;
    auto it = std::lower_bound(set.msgs.begin(), set.msgs.end(), msg,
                               [](const cat_msg& m, int n) { return m.number < n; });
    return (it != set.msgs.end() && it->number == msg) ? &*it : nullptr;
}

const char* cat_msg_text(cat_set& set, const cat_msg& msg, vix_cs_t* cs) {
    cat_text& t = set.converted[msg.offset];
    size_t size = 2 * strlen(msg.utf8) + 1;
    if (cs == nullptr) {
        if (t.text_def.empty()) {
            t.text_def.assign(size, '\0');
            vix_from_utf8(nullptr, msg.utf8, -1, t.text_def.data(), static_cast<int>(size));
        }
        return t.text_def.data();
    }
    t.conv.assign(size, '\0');
    vix_from_utf8(cs, msg.utf8, -1, t.conv.data(), static_cast<int>(size));
    return t.conv.data();
}

}  // namespace vix
