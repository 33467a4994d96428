/* The machine-dependent part of the JNI header for Windows builds: the JDK's
 * jni.h is the same everywhere and includes this file for the types and the
 * calling convention a Windows VM uses. */
#ifndef VAKT_WINDOWS_JNI_MD_H
#define VAKT_WINDOWS_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
