// The 24-byte key of one measured transaction kind within one edge policy:
// host ID (16 bytes), policy ID and transaction-class ID. The integers are
// held big-endian, so the bytewise order sorts non-negative IDs numerically
// and the bytes are the same in files and records on every host.
#ifndef TARM_TRANS_UUID_H
#define TARM_TRANS_UUID_H

#include <cstring>
#include <iosfwd>

#include "util/classlib/Trees/TreeNode.h"

class TArmTransUUID : public TreeNode {
public:
    static constexpr int kSize = 24;

    TArmTransUUID();
    TArmTransUUID(const TArmTransUUID& other) = default;
    explicit TArmTransUUID(const char* bytes);
    TArmTransUUID& operator=(const TArmTransUUID& other) = default;
    // Host and policy zero, transaction ID = id; -1 makes the none value.
    TArmTransUUID& operator=(const long& id);

    bool operator==(const TArmTransUUID& o) const { return Compare(o) == 0; }
    bool operator!=(const TArmTransUUID& o) const { return Compare(o) != 0; }
    bool operator<(const TArmTransUUID& o) const { return Compare(o) < 0; }
    bool operator<=(const TArmTransUUID& o) const { return Compare(o) <= 0; }
    bool operator>(const TArmTransUUID& o) const { return Compare(o) > 0; }
    bool operator>=(const TArmTransUUID& o) const { return Compare(o) >= 0; }
    // The transaction ID equals id.
    bool operator==(const long& id) const;

    void set_hostid(const char* host);
    // 16 bytes and a NUL: out needs 17 bytes.
    void get_hostid(char* out) const;
    void set_policyid(long id);
    long get_policyid() const;
    void set_transid(long id);
    long get_transid() const;
    void get_bytes(char* out, int n) const;
    const unsigned char* bytes() const { return VValue; }

    // One length byte (24, or 0 for the none value), then the 24 bytes.
    void ToFile(std::ostream& out) const;
    void FromFile(std::istream& in);

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

private:
    int Compare(const TArmTransUUID& o) const { return std::memcmp(VValue, o.VValue, kSize); }

    unsigned char VValue[kSize];
    bool VDeleteOnRemoval = true;
};

#endif
