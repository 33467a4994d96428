// What one native call obtains from the VM or allocates for the ARM call:
// copies, pinned byte-array elements and kept local references. The
// destructor gives everything back in every path, pinned elements without
// copy-back.
#ifndef CJNI_CALL_SCRATCH_H
#define CJNI_CALL_SCRATCH_H

#include <jni.h>

#include <cstddef>
#include <memory>
#include <vector>

class CJniCallScratch {
public:
    explicit CJniCallScratch(JNIEnv* env) : VEnv(env) {}
    ~CJniCallScratch();
    CJniCallScratch(const CJniCallScratch&) = delete;
    CJniCallScratch& operator=(const CJniCallScratch&) = delete;

    JNIEnv* Env() const { return VEnv; }

    // A zeroed block owned until the end of the call; null when no memory.
    void* Allocate(size_t bytes);
    template <class T>
    T* AllocateArray(size_t count)
    {
        return static_cast<T*>(Allocate(count * sizeof(T)));
    }

    // The elements of a byte array, released (JNI_ABORT) with the scratch;
    // with ownsRef the scratch takes the local reference (also on failure)
    // and deletes it after them. Null when the VM refuses them.
    jbyte* Pin(jbyteArray array, bool ownsRef);
    // A local reference deleted with the scratch.
    void Keep(jobject ref);

    // Counts, for the tests of the stack and allocated paths.
    size_t PinnedCount() const { return VPinned.size(); }
    size_t AllocatedCount() const { return VBlocks.size(); }

private:
    struct TPinned {
        jbyteArray array;
        jbyte* elements;
        bool ownsRef;
    };
    JNIEnv* VEnv;
    std::vector<std::unique_ptr<unsigned char[]>> VBlocks;
    std::vector<TPinned> VPinned;
    std::vector<jobject> VRefs;
};

#endif
