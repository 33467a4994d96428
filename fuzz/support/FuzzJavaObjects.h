// Java objects made from fuzzed bytes, as a Java program could hand them to
// the natives: null, empty, short and over-long arrays of every primitive
// kind, texts with and without their two zero bytes, Object[] nested a few
// levels deep, arrays of texts with null elements, Strings of any UTF-16
// units and the ARM 2.0 binding's MetricData, MetricInfo and Correlator.
// Each input has a budget of array elements, so no input fills the heap.
#ifndef FUZZ_JAVA_OBJECTS_H
#define FUZZ_JAVA_OBJECTS_H

#include <jni.h>

#include <cstddef>
#include <string>

#include "fuzz/support/FuzzRoot.h"

class CFuzzJavaObjects {
public:
    CFuzzJavaObjects(JNIEnv* env, FuzzBytes& in);

    jint Int() { return static_cast<jint>(VIn.U32()); }
    jlong Long() { return (static_cast<jlong>(VIn.U32()) << 32) | VIn.U32(); }
    jclass AnyClass() const;

    jbyteArray Bytes();
    // Any element of a sub-buffer array (depth limits the nesting).
    jobject Object(int depth = 0);
    // Null or an Object[] of Objects.
    jobjectArray Objects();
    jlongArray Longs();
    jstring String();
    jobjectArray MetricDatas();
    jobjectArray MetricInfos();
    jobject Correlator();

private:
    bool Spend(size_t elements);
    // The new array, or null (its error cleared) when the VM refused it.
    template <class A>
    A Made(A array);
    jbyteArray BytesOf(const std::string& bytes, jsize length);
    jobjectArray ArrayOf(jclass component, jsize n);
    jobjectArray TextArray(jclass component, jsize n);
    template <class A, class E, class New, class Set>
    A Primitive(jsize n, New make, Set set);
    // Null or an array of up to 11 elements, some null, each made from a
    // metric type.
    template <class Make>
    jobjectArray Typed(jclass component, Make make);

    JNIEnv* VEnv;
    FuzzBytes& VIn;
    size_t VBudget = 1u << 20;
};

#endif
