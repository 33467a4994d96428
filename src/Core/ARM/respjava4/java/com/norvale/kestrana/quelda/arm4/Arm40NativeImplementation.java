package com.norvale.kestrana.quelda.arm4;

/**
 * The natives of the ARM 4.0 Java binding, implemented by librespjava4 over
 * librespmeter4; each calls the ARM 4.0 C function of its name (arm4.h) once.
 *
 * <p>Values. An ID is a {@code byte[16]} (null where the C call takes
 * {@code ARM_ID_NONE}); an output ID is a {@code byte[16]} the native fills.
 * A text (name, group, instance, unit, property, context value, URI,
 * diagnostic detail) is a {@code byte[]} in the character set the
 * application registered with, terminated: build it with
 * {@link #stringToNative} and that charset. A handle is a {@code long}; an
 * output handle comes back in element 0 of a {@code long[]} of at least one
 * element that the caller puts in the call's {@code Object[]}. A correlator
 * is a {@code byte[]} and an offset into it (up to 512 bytes from the offset
 * are read); an output correlator is a {@code byte[]} of at least 512 bytes.
 *
 * <p>Sub-buffers. The {@code Object[] buffers} of a call holds, at fixed
 * elements, the optional ARM 4.0 sub-buffers, each an element or null (an
 * array shorter than the list counts its missing elements as null):
 * <ul>
 * <li>charset (107): {@code int[]} {charset}, such as {106} for UTF-8</li>
 * <li>application identity (102): {@code Object[]} {property names, property
 *     values, context names}, each an {@code Object[]} of texts</li>
 * <li>application context (103): {@code Object[]} {context values (Object[] of texts)}</li>
 * <li>system address (6): {@code Object[]} {{@code short[]} {address format,
 *     id valid}, {@code byte[]} address, {@code byte[16]} id or null}</li>
 * <li>transaction identity (104): {@code Object[]} {property names, property
 *     values, context names, {@code byte[]} URI}</li>
 * <li>metric bindings (106): {@code Object[]} {{@code Object[]} of one metric
 *     ID ({@code byte[16]}) or null per slot 0 to 6}</li>
 * <li>transaction context (105): {@code Object[]} {context values (Object[]
 *     of texts), {@code byte[]} URI or null}</li>
 * <li>arrival time (4): {@code long[]} {the time of {@link #armGetArrivalTime}}</li>
 * <li>metric values (5): {@code Object[]} {{@code byte[]} formats, {@code
 *     short[]} usages or null, {@code boolean[]} valid flags, {@code Object[]}
 *     values}: entry i is slot i; its value is an {@code int[1]} (formats 1,
 *     4, 7), a {@code long[1]} (2, 5, 8), a {@code float[1]} (3, 6) or a text
 *     (10)</li>
 * <li>user (3): {@code Object[]} {any object when the id is valid else null,
 *     {@code byte[]} name, {@code byte[16]} id or null}</li>
 * <li>diagnostic detail (7): {@code Object[]} {{@code byte[]} text}</li>
 * </ul>
 * Each method below lists its elements in order.
 *
 * <p>Results: the ARM call's own result (0 success, the codes of arm4.h) or
 * one of the binding's codes {@link #JNI_FAILED}, {@link #NOTHING_DONE},
 * {@link #BAD_ARGUMENT}, {@link #NO_MEMORY}; no method throws. Flags the C
 * call does not take from the binding are sent as 0.
 */
public final class Arm40NativeImplementation {
    /** A JNI operation failed (an array could not be read or written). */
    public static final int JNI_FAILED = -5001;
    /** Nothing was done. */
    public static final int NOTHING_DONE = -5002;
    /** An argument is missing or has the wrong length (IDs not 16 bytes, no output array, a correlator shorter than 512). */
    public static final int BAD_ARGUMENT = -5003;
    /** No memory for a copy. */
    public static final int NO_MEMORY = -5004;

    private Arm40NativeImplementation() {}

    /** Loads librespjava4 from {@code java.library.path}. */
    public static void load() { System.loadLibrary("respjava4"); }

    /**
     * arm_register_application. buffers (required): [0] application identity
     * or null, [1] charset {@code int[]} (required: the charset of every
     * text of this application). outputAppId: {@code byte[16]}, written back
     * whatever the result.
     */
    public static native int armRegisterApplication(byte[] name, byte[] inputAppId, int flags, Object[] buffers,
                                                    byte[] outputAppId);
    /**
     * arm_register_transaction. buffers (or null): [0] transaction identity,
     * [1] metric bindings. outputTranId: {@code byte[16]}, written back
     * whatever the result.
     */
    public static native int armRegisterTransaction(byte[] appId, byte[] name, byte[] inputTranId, int flags,
                                                    Object[] buffers, byte[] outputTranId);
    /** arm_register_metric; outputMetricId: {@code byte[16]}, written back whatever the result. */
    public static native int armRegisterMetric(byte[] appId, byte[] name, byte format, short usage, byte[] unit,
                                               byte[] inputMetricId, int flags, int reserved, byte[] outputMetricId);
    /** arm_destroy_application. */
    public static native int armDestroyApplication(byte[] appId, int flags, int reserved);
    /**
     * arm_start_application. buffers (required): [0] application context or
     * null, [1] system address or null, [2] {@code long[]} (required): the
     * application handle comes back in element 0.
     */
    public static native int armStartApplication(byte[] appId, byte[] group, byte[] instance, int flags,
                                                 Object[] buffers);
    /** arm_stop_application. */
    public static native int armStopApplication(long appHandle, int flags, int reserved);
    /**
     * arm_start_transaction. buffers (required): [0] transaction context,
     * [1] arrival time, [2] metric values, [3] user, [4] not read, [5]
     * {@code long[]} (required): the transaction handle comes back in element
     * 0. outputCorrelator: at least 512 bytes (required).
     */
    public static native int armStartTransaction(long appHandle, byte[] tranId, byte[] parentCorrelator,
                                                 int parentOffset, int flags, Object[] buffers,
                                                 byte[] outputCorrelator);
    /** arm_stop_transaction. buffers (or null): [0] diagnostic detail, [1] metric values. */
    public static native int armStopTransaction(long tranHandle, int status, int flags, Object[] buffers);
    /** arm_update_transaction. buffers (or null): [0] metric values. */
    public static native int armUpdateTransaction(long tranHandle, int flags, Object[] buffers);
    /** arm_discard_transaction. */
    public static native int armDiscardTransaction(long tranHandle, int flags, int reserved);
    /**
     * arm_report_transaction (responseTime in nanoseconds, stopTime in
     * milliseconds since 1970 or -1 for now; flags are passed on). buffers
     * (or null): [0] transaction context, [1] metric values, [2] user, [3]
     * diagnostic detail.
     */
    public static native int armReportTransaction(long appHandle, byte[] tranId, int status, long responseTime,
                                                  long stopTime, byte[] parentCorrelator, int parentOffset,
                                                  byte[] currentCorrelator, int currentOffset, int flags,
                                                  Object[] buffers);
    /**
     * arm_generate_correlator (flags are passed on). buffers (or null): [0]
     * transaction context, [1] user. outputCorrelator: at least 512 bytes.
     */
    public static native int armGenerateCorrelator(long appHandle, byte[] tranId, byte[] parentCorrelator,
                                                   int parentOffset, int flags, Object[] buffers,
                                                   byte[] outputCorrelator);
    /** arm_get_arrival_time into element 0 of time (at least one element). */
    public static native int armGetArrivalTime(long[] time);
    /**
     * arm_get_error_message: the text of code in charset, its first
     * min(message.length, 766) bytes, terminated within the 766.
     */
    public static native int armGetErrorMessage(int charset, int code, byte[] message);
    /**
     * The text of bytes in charset: 106 (UTF-8) and 3 (ASCII) up to the
     * first zero byte; any other charset as UTF-16 ((length - 2) / 2 units:
     * 1013 big-endian, 1014 little-endian, others in the host's byte order,
     * see {@link #isLittleEndian}). Null for null.
     */
    public static native String nativeToString(int charset, byte[] text);
    /**
     * The bytes of text in charset, terminated, as the natives take texts:
     * 106 UTF-8 and one zero byte; 3 ASCII ('?' for what ASCII lacks) and
     * one zero byte; 1013 UTF-16BE, 1014 UTF-16LE, any other charset UTF-16
     * in the host's byte order, each with two zero bytes. Null for null.
     */
    public static native byte[] stringToNative(int charset, String text);
    /** Whether the host's byte order, that of the UTF-16 forms above, is little-endian. */
    public static native boolean isLittleEndian();
}
