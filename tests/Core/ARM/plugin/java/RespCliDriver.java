import com.kestrana.vakt.respcli.RespCli;

/**
 * Drives the RespCli natives for the tests: one line "label result" per
 * call, in call order. Modes: "encode" (a stand-in server that records what
 * arrives) and "engine" (a real engine).
 */
public class RespCliDriver {
    private static final RespCli NATIVE = new RespCli();
    private static final long HIGH = 1L << 32;

    static void out(String label, int result) {
        DriverOutput.out(label, result);
    }

    static byte[] uuid(int first, int length) {
        return DriverOutput.uuid(first, length);
    }

    static int policy(long policyId, String user, long start, long end, int update) {
        return NATIVE.addOrUpdateEdgePolicyNative(HIGH + policyId, HIGH + policyId * 10, policyId * 10,
                uuid(0, 24), user, ".*", ".*", ".*", true, (short) 1, (byte) 0x7F, HIGH + end, 3,
                true, 100, 17, HIGH + start, (byte) 1, 0x105L, 0, 0, 23, 59, update);
    }

    static int policy(long policyId, String user, int update) {
        long now = System.currentTimeMillis() / 1000;
        return policy(policyId, user, now - 86400, now + 86400, update);
    }

    static int threshold(int update) {
        return NATIVE.addOrUpdateThresholdNative(0, 100000, 0, (byte) 0, HIGH + 7, HIGH + 70, 70, uuid(0, 24),
                ".*", ".*", ".*", ".*", (byte) 0x04, update);
    }

    static void encode() {
        out("removePolicy", NATIVE.removeEdgePolicy(HIGH + 7));
        out("violationState", NATIVE.setThresholdViolationState(5, (byte) 1));
        out("policyAdd", policy(7, "u", 11, 12, 0));
        out("thresholdUpdate", threshold(1));
        out("nullUser", policy(7, null, 0));
        out("removeThresholdNull", NATIVE.removeThreshold(70, null, 70));
        out("removeThresholdShort", NATIVE.removeThreshold(70, uuid(0, 23), 70));
        out("removeThreshold", NATIVE.removeThreshold(HIGH + 70, uuid(0x10, 24), HIGH + 71));
        out("uploadShort", NATIVE.requestDataUpload(42, 9, null, uuid(0, 3), null, 1000, 2000, true, true));
        out("upload", NATIVE.requestDataUpload(HIGH + 42, HIGH + 9, null, null, uuid(0x50, 24), HIGH + 1000,
                2000, true, true));
        out("schedule", NATIVE.setUploadSchedule((byte) 3, (byte) 6));
        out("stop", NATIVE.stop());
    }

    static void engine() {
        long now = System.currentTimeMillis() / 1000;
        out("policyAdd", policy(7, ".*", 0));
        out("policyUpdate", policy(7, ".*", 1));
        out("thresholdAdd", threshold(0));
        out("thresholdUpdate", threshold(1));
        out("removeThreshold", NATIVE.removeThreshold(HIGH + 70, uuid(0, 24), 70));
        out("removeThresholdAgain", NATIVE.removeThreshold(70, uuid(0, 24), 70));
        // The low 32 bits name policy 7.
        out("removePolicy", NATIVE.removeEdgePolicy(HIGH + 7));
        out("removePolicyAgain", NATIVE.removeEdgePolicy(7));
        out("upload", NATIVE.requestDataUpload(42, 9, null, null, null, now - 3600, now, false, false));
        out("uploadPolicy0", NATIVE.requestDataUpload(42, HIGH, null, null, null, now - 3600, now, false, false));
        out("schedule", NATIVE.setUploadSchedule((byte) 3, (byte) 6));
        out("stop", NATIVE.stop());
    }

    public static void main(String[] args) {
        switch (args[0]) {
            case "encode": encode(); break;
            case "engine": engine(); break;
            default: throw new IllegalArgumentException(args[0]);
        }
        System.out.println("done 1");
    }
}
