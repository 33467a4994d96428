/*
 * Moves arguments from Java arrays into C storage before an ARM call and results back after it.
 * The input steps return false with rc set on failure, so a native can stop at the first that
 * fails; the write steps return nothing and only change rc. ReadElements fills the table that
 * OutputHandle reads, and Add collects built sub-buffers into the list that Buffer hands out.
 */
#include "respjava4/CArm4NativeFrame.h"

#include <algorithm>
#include <cstring>

#include "respjava4/JavaArrays.h"

using namespace arm4java;

bool CArm4NativeFrame::Id(jbyteArray array, arm_id_t& storage, const arm_id_t*& id)
{
    bool absent = false;
    const int r = ReadId(VEnv, array, &storage, absent);
    if (r != 0) {
        rc = r;
        return false;
    }
    id = absent ? nullptr : &storage;
    return true;
}

bool CArm4NativeFrame::Text(jbyteArray array, const arm_char_t*& text)
{
    // Pins where it can and leaves the reference with the caller. An empty array gives an empty
    // text, not null.
    const int r = TextOf(VScratch, array, true, false, false, text);
    if (r != 0) {
        rc = r;
        return false;
    }
    return true;
}

bool CArm4NativeFrame::Correlator(jbyteArray array, jint offset, arm_correlator_t& storage,
                                  const arm_correlator_t*& corr)
{
    corr = nullptr;
    if (array == nullptr) {
        return true;
    }
    const jsize length = VEnv->GetArrayLength(array);
    if (offset < 0 || offset > length) {
        rc = kBadArgument;
        return false;
    }
    std::memset(&storage, 0, sizeof storage);
    // A longer tail is cut and a shorter one leaves the zeros set above: 600 bytes at offset 100
    // leave 500, so the last 12 of 512 stay zero.
    const jsize n = std::min<jsize>(length - offset, ARM_CORR_MAX_LENGTH);
    VEnv->GetByteArrayRegion(array, offset, n, reinterpret_cast<jbyte*>(storage.opaque));
    if (ClearException(VEnv) != 0) {
        rc = kJniFailed;
        return false;
    }
    corr = &storage;
    return true;
}

bool CArm4NativeFrame::Required(jarray array, jsize minLength)
{
    if (array == nullptr || VEnv->GetArrayLength(array) < minLength) {
        rc = kBadArgument;
        return false;
    }
    return true;
}

bool CArm4NativeFrame::OutputCorrelator(jbyteArray array, arm_correlator_t& storage)
{
    if (!Required(array, ARM_CORR_MAX_LENGTH)) {
        return false;
    }
    VEnv->GetByteArrayRegion(array, 0, ARM_CORR_MAX_LENGTH, reinterpret_cast<jbyte*>(storage.opaque));
    if (ClearException(VEnv) != 0) {
        rc = kJniFailed;
        return false;
    }
    return true;
}

bool CArm4NativeFrame::OutputHandle(int i, jlongArray& handle)
{
    // ReadElements must have run before. IsA refuses null, so an element that was not read ends as
    // kBadArgument.
    jobject e = VElements[i];
    if (!IsA(VEnv, e, EShape::Longs) || VEnv->GetArrayLength(static_cast<jarray>(e)) < 1) {
        rc = kBadArgument;
        return false;
    }
    handle = static_cast<jlongArray>(e);
    return true;
}

void CArm4NativeFrame::ReadElements(jobjectArray array, int count)
{
    if (array == nullptr) {
        return;
    }
    for (int i = 0; i < count && i < kMaxElements; ++i) {
        jobject e = nullptr;
        if (ReadElement(VEnv, array, i, e) != 0) {
            rc = kJniFailed;
            return;
        }
        VElements[i] = e;
        VScratch.Keep(e);
    }
}

// kNothingDone adds no entry yet returns true, so a skipped sub-buffer leaves no gap in the list.
// The list has kMaxElements places, which bounds the built sub-buffers of one frame.
bool CArm4NativeFrame::Add(int built, void* subbuffer)
{
    if (built == 0) {
        VList[VBuffer.count++] = static_cast<arm_subbuffer_t*>(subbuffer);
        return true;
    }
    if (built == kJniFailed || built == kBadArgument || built == kNoMemory) {
        rc = built;
        return false;
    }
    return true;
}

const arm_buffer4_t* CArm4NativeFrame::Buffer()
{
    // The result points into this frame, so it is good only while the frame lives.
    VBuffer.subbuffer_array = VList;
    return &VBuffer;
}

void CArm4NativeFrame::WriteId(jbyteArray array, const arm_id_t& id)
{
    WriteBytes(array, id.id_u.uint8, 16);
}

void CArm4NativeFrame::WriteLong(jlongArray array, jlong value)
{
    VEnv->SetLongArrayRegion(array, 0, 1, &value);
    if (ClearException(VEnv) != 0) {
        rc = kJniFailed;
    }
}

void CArm4NativeFrame::WriteBytes(jbyteArray array, const void* bytes, jsize length)
{
    VEnv->SetByteArrayRegion(array, 0, length, static_cast<const jbyte*>(bytes));
    if (ClearException(VEnv) != 0) {
        rc = kJniFailed;
    }
}
