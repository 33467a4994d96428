package com.kestrana.vakt.respjava;

/**
 * A correlator exchange: what the caller passes (a parent's correlator, a
 * request for a new one) and what the agent hands back.
 */
public class Correlator {
    private boolean fromParent;
    private boolean requested;
    private byte[] input;
    private boolean generated;
    private byte[] output;

    public Correlator() {}

    public Correlator(boolean requested, byte[] parent) {
        this.requested = requested;
        this.fromParent = parent != null;
        this.input = parent;
    }

    public boolean getARMCorrFromParent() { return fromParent; }
    public boolean getARMCorrRequested() { return requested; }
    public byte[] getInputCorrelator() { return input; }
    public void setARMCorrGenerated(boolean generated) { this.generated = generated; }
    public void setOutputCorrelator(byte[] output) { this.output = output; }

    public void setARMCorrFromParent(boolean fromParent) { this.fromParent = fromParent; }
    public void setARMCorrRequested(boolean requested) { this.requested = requested; }
    public void setInputCorrelator(byte[] input) { this.input = input; }
    public boolean getARMCorrGenerated() { return generated; }
    public byte[] getOutputCorrelator() { return output; }
}
