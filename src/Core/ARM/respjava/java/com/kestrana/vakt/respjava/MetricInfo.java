package com.kestrana.vakt.respjava;

/** The description of one metric slot: its ARM 2.0 type (1 to 10) and name. */
public class MetricInfo {
    private final int type;
    private final String desc;

    public MetricInfo(int type, String desc) {
        this.type = type;
        this.desc = desc;
    }

    public int getType() { return type; }
    public String getDesc() { return desc; }
}
