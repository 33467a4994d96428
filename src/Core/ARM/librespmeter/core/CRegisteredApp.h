// A registered application's charset, keyed by its ID.
#ifndef CREGISTERED_APP_H
#define CREGISTERED_APP_H

#include "engine/model/CArm4ID.h"
#include "util/classlib/Trees/TreeNode.h"

// The comparisons cast the other TreeNode to CRegisteredApp without a check, so a tree that holds
// these nodes must hold no other node class.
class CRegisteredApp : public TreeNode {
public:
    CRegisteredApp(const arm_id_t& id, long charset) : VID(id), VCharset(charset) {}

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

    const CArm4ID& getID() const { return VID; }
    long getCharset() const { return VCharset; }

private:
    CArm4ID VID;
    long VCharset;
    // Stays true unless setDeleteOnRemoval changes it, so a new node reports itself as one to
    // delete.
    bool VDeleteOnRemoval = true;
};

#endif
