package com.kestrana.vakt.respjava;

/**
 * The natives of the ARM 2.0 Java binding, implemented by librespjava.
 * Results are the ARM 2.0 calls' own, or the binding's codes: -1 a null
 * required string or a bad correlator length, -3 a method missing, -4 a
 * class missing, a Java exception or characters unavailable, -6 metrics or
 * correlator unreadable. None throws.
 */
public final class RespJava {
    public static final int NULL_ARGUMENT = -1;
    public static final int NO_METHOD = -3;
    public static final int NO_CLASS = -4;
    public static final int UNREADABLE = -6;

    private RespJava() {}

    public static void load() { System.loadLibrary("respjava"); }

    public static native int armInit(String applicationName, String userId);
    public static native int armGetId(int applicationId, String transactionName, String detail, MetricInfo[] metrics);
    public static native int armStart(int transactionId, MetricData[] metrics);
    public static native int armUpdateI(int startHandle, MetricData[] metrics);
    public static native int armStopI(int startHandle, int status, MetricData[] metrics);
    public static native int armEnd(int applicationId);
    public static native int armStartWithCorrelatorI(int transactionId, MetricData[] metrics, Correlator correlator);
    public static native int armTransactionReport(int transactionId, MetricData[] metrics, Correlator correlator,
                                                  int stampStopTime, int responseSeconds, int responseNanoseconds,
                                                  int status);
    public static native int armTransactionInstanceReportI(int startHandle, MetricData[] metrics,
                                                           Correlator correlator, int stampStopTime,
                                                           int responseSeconds, int responseNanoseconds, int status);
    public static native int armCompleteTransaction(int startHandle, int responseMs, int status);
    public static native int armCompleteTransactionInstanceI(int startHandle, int responseMs, int status);
    public static native int armAssociateMetricDataI(int startHandle, byte[] data, int length);
}
