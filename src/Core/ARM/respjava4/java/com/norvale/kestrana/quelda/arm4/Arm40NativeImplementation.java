package com.norvale.kestrana.quelda.arm4;

/**
 * The natives of the ARM 4.0 Java binding, implemented by librespjava4. IDs
 * are 16-byte arrays, texts byte arrays in the application's character set
 * (see stringToNative), optional sub-buffers the elements of an Object
 * array. Every method returns the ARM call's result or a binding code
 * (-5001 to -5004); none throws.
 */
public final class Arm40NativeImplementation {
    public static final int JNI_FAILED = -5001;
    public static final int NOTHING_DONE = -5002;
    public static final int BAD_ARGUMENT = -5003;
    public static final int NO_MEMORY = -5004;

    private Arm40NativeImplementation() {}

    public static void load() { System.loadLibrary("respjava4"); }

    public static native int armRegisterApplication(byte[] name, byte[] inputAppId, int flags, Object[] buffers,
                                                    byte[] outputAppId);
    public static native int armRegisterTransaction(byte[] appId, byte[] name, byte[] inputTranId, int flags,
                                                    Object[] buffers, byte[] outputTranId);
    public static native int armRegisterMetric(byte[] appId, byte[] name, byte format, short usage, byte[] unit,
                                               byte[] inputMetricId, int flags, int reserved, byte[] outputMetricId);
    public static native int armDestroyApplication(byte[] appId, int flags, int reserved);
    public static native int armStartApplication(byte[] appId, byte[] group, byte[] instance, int flags,
                                                 Object[] buffers);
    public static native int armStopApplication(long appHandle, int flags, int reserved);
    public static native int armStartTransaction(long appHandle, byte[] tranId, byte[] parentCorrelator,
                                                 int parentOffset, int flags, Object[] buffers,
                                                 byte[] outputCorrelator);
    public static native int armStopTransaction(long tranHandle, int status, int flags, Object[] buffers);
    public static native int armUpdateTransaction(long tranHandle, int flags, Object[] buffers);
    public static native int armDiscardTransaction(long tranHandle, int flags, int reserved);
    public static native int armReportTransaction(long appHandle, byte[] tranId, int status, long responseTime,
                                                  long stopTime, byte[] parentCorrelator, int parentOffset,
                                                  byte[] currentCorrelator, int currentOffset, int flags,
                                                  Object[] buffers);
    public static native int armGenerateCorrelator(long appHandle, byte[] tranId, byte[] parentCorrelator,
                                                   int parentOffset, int flags, Object[] buffers,
                                                   byte[] outputCorrelator);
    public static native int armGetArrivalTime(long[] time);
    public static native int armGetErrorMessage(int charset, int code, byte[] message);
    public static native String nativeToString(int charset, byte[] text);
    public static native byte[] stringToNative(int charset, String text);
    public static native boolean isLittleEndian();
}
