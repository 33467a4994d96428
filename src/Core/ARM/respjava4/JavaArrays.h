// Checked access to the Java arrays the ARM 4.0 binding is given: the shape
// of every object is tested before it is read, so a wrong object gives a
// code instead of a crash of the VM.
#ifndef JAVA_ARRAYS_H
#define JAVA_ARRAYS_H

#include <jni.h>

#include <cstddef>

class CJniCallScratch;

namespace arm4java {

enum class EShape { Objects, Bytes, Shorts, Ints, Longs, Floats, Booleans };

// True when obj is an array of that kind (false for null).
bool IsA(JNIEnv* env, jobject obj, EShape shape);

// 1 when a Java exception was pending (now cleared), else 0.
int ClearException(JNIEnv* env);

// Element i of an object array into out (a new local reference or null):
// 0, or kJniFailed when the array is shorter or the read raised.
int ReadElement(JNIEnv* env, jobjectArray array, jsize i, jobject& out);

// The C text of a byte array, always ending in two zero bytes at an even
// offset (a UTF-16 terminator too): the pinned elements when pin is set and
// they already end so, else a copy with two zero bytes appended (three for
// an odd length). A null array gives null, an empty one null too when
// emptyIsNull. With ownsRef the scratch takes the array's local reference.
// 0, kJniFailed or kNoMemory.
int TextOf(CJniCallScratch& scratch, jbyteArray array, bool pin, bool emptyIsNull, bool ownsRef,
           const char*& out);

// A 16-byte ID: 0; kBadArgument for another length; for null, absent is
// set and nothing is read.
int ReadId(JNIEnv* env, jbyteArray array, void* id16, bool& absent);

}  // namespace arm4java

#endif
