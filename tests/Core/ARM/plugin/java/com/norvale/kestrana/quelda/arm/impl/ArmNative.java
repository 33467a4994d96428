package com.norvale.kestrana.quelda.arm.impl;

/** The natives of librespcontrol, as the management component declares them. */
public class ArmNative {
    static {
        System.loadLibrary("respcontrol");
    }

    public native int setCorrelatorSuffix(byte[] suffix);

    public native boolean isArmRunning();

    public native int addOrUpdateManagementPolicy(int policyId, int patternId, int rootPatternId,
            byte[] parentTransUuid, String host, String user, String app, String trans,
            boolean collectInstanceData, short collectOnFailureCount, byte daysOfWeekToMeasure,
            int endDateTime, int javaFlags, boolean measureByPattern, int percentSampleRate,
            int perMinuteSampleRate, int startDateTime, byte uploadInterval, int uploadStartTime,
            int startHourOfDay, int startMinOfDay, int endHourOfDay, int endMinOfDay, int controlFlags,
            int update);

    public native int removeManagementPolicy(int policyId);

    public native int addOrUpdateThreshold(int min, int max, int windowMinutes, byte windowFailPct,
            int policyId, int patternId, int rootPatternId, byte[] parentTransUuid, String host,
            String user, String app, String trans, byte type, int update);

    public native int removeThreshold(int rootPatternId, byte[] transUuid, int patternId);

    public native int requestDataUpload(int requestId, int policyId, byte[] uuid1, byte[] uuid2,
            byte[] uuid3, int startTime, int endTime, boolean partial, boolean instance);

    public native int setUploadSchedule(byte startHour, byte interval);

    public native int setThresholdViolationState(int policyId, byte[] transUuid, int patternId,
            byte violations);

    public native int stop();

    public native int registerListener(short port);

    public native int setListenerFilter(int sessionId, int policyApplies, int policyId, int filter);

    public native int getAccurateCurrentTime(int[] time);

    public native int setRealtimeSendInterval(int interval);
}
