package com.kestrana.vakt.respjava;

/**
 * The value of one metric slot. Counters, gauges and IDs use value 1; the
 * 64-bit types take their high word from value 2; the divisor types hold
 * value and divisor in values 1 and 2; the string types use the text.
 */
public class MetricData {
    private final int type;
    private final long value1;
    private final long value2;
    private final String stringValue;

    public MetricData(int type, long value1, long value2) {
        this(type, value1, value2, null);
    }

    public MetricData(int type, String stringValue) {
        this(type, 0, 0, stringValue);
    }

    public MetricData(int type, long value1, long value2, String stringValue) {
        this.type = type;
        this.value1 = value1;
        this.value2 = value2;
        this.stringValue = stringValue;
    }

    public int getType() { return type; }
    public long getValue1() { return value1; }
    public long getValue2() { return value2; }
    public String getStringValue() { return stringValue; }
}
