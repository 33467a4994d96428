package com.kestrana.vakt.respcli;

/** The natives of librespcli, as the command-line tool declares them. */
public class RespCli {
    static {
        System.loadLibrary("respcli");
    }

    public native int stop();

    public native int removeEdgePolicy(long policyId);

    public native int removeThreshold(long rootPatternId, byte[] transUuid, long patternId);

    public native int addOrUpdateThresholdNative(int min, int max, int windowMinutes, byte windowFailPct,
            long policyId, long patternId, long rootPatternId, byte[] parentTransUuid, String user,
            String host, String app, String trans, byte type, int update);

    public native int addOrUpdateEdgePolicyNative(long policyId, long patternId, long rootPatternId,
            byte[] parentTransUuid, String user, String host, String app, String trans,
            boolean collectInstanceData, short collectOnFailureCount, byte daysOfWeekToMeasure,
            long endDateTime, int javaFlags, boolean measureByPattern, int percentSampleRate,
            int perMinuteSampleRate, long startDateTime, byte uploadInterval, long uploadStartTime,
            int startHourOfDay, int startMinOfDay, int endHourOfDay, int endMinOfDay, int update);

    public native int requestDataUpload(long requestId, long policyId, byte[] uuid1, byte[] uuid2,
            byte[] uuid3, long startTime, long endTime, boolean partial, boolean instance);

    public native int setUploadSchedule(byte startHour, byte interval);

    public native int setThresholdViolationState(int patternId, byte violations);
}
