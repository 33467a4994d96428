/*
 * Decodes instance files into flat records for tests to compare. It walks the data tree, picks
 * regular files under the policy's directory, reads each file's header once and copies it into
 * every record that follows. The formats have no index, so each field must be read or skipped in
 * order to reach the next one.
 */
#include "tests/support/InstanceRecords.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/BigEndianReader.h"

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::vector<TInstanceRecord> ReadInstanceRecords(const std::string& engineRoot, int32_t policy, bool& bad,
                                                 const std::string& dir)
{
    std::vector<TInstanceRecord> records;
    char policyDir[32];
    // Policy 26 gives "/Instance/0000001A/"; the slashes at both ends make it match a whole
    // directory name.
    std::snprintf(policyDir, sizeof policyDir, "/Instance/%08X/", static_cast<unsigned>(policy));
    std::error_code ec;
    const std::string dat = dir.empty() ? engineRoot + "/Zmr/.Dat" : dir;
    // With the error code overloads a missing directory yields no records instead of an exception,
    // and leaves bad as it was.
    for (auto it = std::filesystem::recursive_directory_iterator(dat, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if (!it->is_regular_file() || path.find(policyDir) == std::string::npos) continue;
        const std::string bytes = Slurp(path);
        BigEndianReader r{bytes};
        TInstanceRecord header;
        r.skip(2 + 4);
        header.application = r.text();
        header.user = r.text();
        header.transaction = r.text();
        header.detail = r.text();
        r.skip(r.u8());  // origin
        const uint32_t parent = r.u8();
        // A length byte of 0 means that the file has no parent.
        header.child = parent != 0;
        r.skip(parent);
        r.skip(r.u8());  // own
        header.file = path;
        const uint32_t defined = r.u8();
        for (int slot = 0; slot < 8; ++slot) {
            // Slot 0 is the highest bit: 0xA0 defines slots 0 and 2, whose type and name are
            // passed over to reach the first record.
            if ((defined & (0x80u >> slot)) == 0) continue;
            r.skip(4);  // type
            r.text();   // name
        }
        while (r.at < bytes.size() && !r.failed) {
            TInstanceRecord rec = header;
            rec.type = r.u8();
            // High word first: words 1 and 2 give 0x100000002. Separate statements fix the order
            // of the two reads.
            rec.sequence = static_cast<uint64_t>(r.u32()) << 32;
            rec.sequence |= r.u32();
            r.skip(1 + 1);
            rec.parentThread = r.u32();
            rec.ownThread = r.u32();
            rec.pattern = static_cast<int32_t>(r.u32());
            rec.startSeconds = r.u32();
            rec.startNanoseconds = r.u32();
            rec.status = r.u32();
            rec.responseMs = r.u32();
            r.skip(4);
            r.skip(r.u16());
            rec.metricMask = r.u8();
            for (int slot = 0; slot < 6; ++slot) {
                if ((rec.metricMask & (0x80u >> slot)) == 0) continue;
                rec.metrics[slot] = static_cast<uint64_t>(r.u32()) << 32;
                rec.metrics[slot] |= r.u32();
            }
            // 0x02 is slot 6, after the six value slots: mask 0xC2 means two 8-byte values, then
            // these 32 bytes.
            if (rec.metricMask & 0x02u) r.skip(32);  // the string slot
            // A record cut short is left out, while those before it are kept and bad is set.
            if (!r.failed) records.push_back(rec);
        }
        bad = bad || r.failed;
    }
    return records;
}
