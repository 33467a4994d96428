/*
 * Records each resource as it is obtained, so that the destructor can undo the JNI ones and the
 * member vectors then free the blocks.
 */
#include "respjava4/CJniCallScratch.h"

#include <new>

CJniCallScratch::~CJniCallScratch()
{
    // Elements go back before their reference is deleted, because the release needs the array;
    // that reference may also be one kept in VRefs.
    for (auto it = VPinned.rbegin(); it != VPinned.rend(); ++it) {
        VEnv->ReleaseByteArrayElements(it->array, it->elements, JNI_ABORT);
        if (it->ownsRef) {
            VEnv->DeleteLocalRef(it->array);
        }
    }
    for (jobject ref : VRefs) {
        VEnv->DeleteLocalRef(ref);
    }
}

void* CJniCallScratch::Allocate(size_t bytes)
{
    // At least one byte is asked for, so null means only that memory ran out.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]());
    if (!block) {
        return nullptr;
    }
    void* p = block.get();
    try {
        VBlocks.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return p;
}

jbyte* CJniCallScratch::Pin(jbyteArray array, bool ownsRef)
{
    jbyte* elements = VEnv->GetByteArrayElements(array, nullptr);
    if (elements == nullptr) {
        VEnv->ExceptionClear();
    } else {
        try {
            VPinned.push_back({array, elements, ownsRef});
            return elements;
        } catch (const std::bad_alloc&) {
            // Without a record the destructor could not release these elements, so they go back
            // now.
            VEnv->ReleaseByteArrayElements(array, elements, JNI_ABORT);
        }
    }
    if (ownsRef) {
        VEnv->DeleteLocalRef(array);
    }
    return nullptr;
}

void CJniCallScratch::Keep(jobject ref)
{
    if (ref == nullptr) {
        return;
    }
    try {
        VRefs.push_back(ref);
    } catch (const std::bad_alloc&) {
        VEnv->DeleteLocalRef(ref);
    }
}
