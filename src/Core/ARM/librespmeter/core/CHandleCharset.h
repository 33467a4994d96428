// The charset of a started application or transaction, keyed by its
// 64-bit handle.
#ifndef CHANDLE_CHARSET_H
#define CHANDLE_CHARSET_H

#include <cstdint>

#include "util/classlib/Trees/TreeNode.h"

// VHandle alone is the key: equals and greater ignore VCharset, so two nodes with one handle and
// different charsets compare equal. Handle and charset are set once, at construction.
class CHandleCharset : public TreeNode {
public:
    CHandleCharset(int64_t handle, long charset) : VHandle(handle), VCharset(charset) {}

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

    int64_t getID() const { return VHandle; }
    long getCharset() const { return VCharset; }

private:
    int64_t VHandle;
    long VCharset;
    // The class stores this flag for its container and never acts on it.
    bool VDeleteOnRemoval = true;
};

#endif
