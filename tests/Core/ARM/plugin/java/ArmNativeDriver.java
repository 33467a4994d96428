import com.norvale.kestrana.quelda.arm.impl.ArmNative;

/**
 * Drives the ArmNative natives for the tests: one line "label result" per
 * call, in call order. Modes: "encode" (a stand-in server that records what
 * arrives), "setup" and "teardown" (a real engine; setup takes the
 * listener's port).
 */
public class ArmNativeDriver {
    private static final ArmNative NATIVE = new ArmNative();

    static void out(String label, int result) {
        DriverOutput.out(label, result);
    }

    static byte[] uuid(int first, int length) {
        return DriverOutput.uuid(first, length);
    }

    static String repeat(String s, int n) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < n; i++) b.append(s);
        return b.toString();
    }

    static int policy(int policyId, byte[] parent, String host, String user, int update) {
        int now = (int) (System.currentTimeMillis() / 1000);
        return NATIVE.addOrUpdateManagementPolicy(policyId, policyId * 10, policyId * 10, parent, host, user,
                ".*", ".*", true, (short) 0, (byte) 0x7F, now + 86400, 0, false, 100, 0, now - 86400,
                (byte) 1, 0, 0, 0, 23, 59, 0, update);
    }

    static void encode() {
        out("policyAdd", NATIVE.addOrUpdateManagementPolicy(7, 70, 71, uuid(0x40, 24), "h.*",
                repeat("u", 200), "a", "t", true, (short) 0x0405, (byte) 0x3E, 12, 0x06070809, false, 0x1FF,
                17, 11, (byte) 2, 0x103, 13, 14, 15, 16, 2, 0));
        out("policyUpdate", NATIVE.addOrUpdateManagementPolicy(7, 70, 71, uuid(0x40, 24), "h.*",
                repeat("u", 200), "a", "t", true, (short) 0x0405, (byte) 0x3E, 12, 0x06070809, false, 0x1FF,
                17, 11, (byte) 2, 0x103, 13, 14, 15, 16, 2, 5));
        // 2,500 two-byte characters into a field of 4,000 bytes.
        out("thresholdAdd", NATIVE.addOrUpdateThreshold(-3, 250, 5, (byte) 40, 7, 70, 70, uuid(0x40, 24),
                "h", "u", "a", repeat("\u00e9", 2500), (byte) 0x0D, 0));
        out("nullHost", policy(7, uuid(0, 24), null, "u", 0));
        out("nullUser", policy(7, uuid(0, 24), "h", null, 0));
        out("shortParent", policy(7, uuid(0, 10), "h", "u", 0));
        out("nullParent", NATIVE.addOrUpdateThreshold(0, 1, 0, (byte) 0, 7, 70, 70, null, "h", "u", "a",
                "t", (byte) 1, 0));
        out("removeThresholdNull", NATIVE.removeThreshold(70, null, 71));
        out("removeThresholdShort", NATIVE.removeThreshold(70, uuid(1, 23), 71));
        out("removeThreshold", NATIVE.removeThreshold(70, uuid(0x10, 24), 71));
        out("uploadShort", NATIVE.requestDataUpload(42, 9, uuid(1, 5), null, null, 1000, 2000, true, false));
        out("upload", NATIVE.requestDataUpload(42, 9, null, uuid(0x30, 24), null, 1000, 2000, true, false));
        out("schedule", NATIVE.setUploadSchedule((byte) 3, (byte) 6));
        out("violationState", NATIVE.setThresholdViolationState(9, null, 70, (byte) 5));
        out("suffixLong", NATIVE.setCorrelatorSuffix(uuid(0, 700)));
        out("suffixNull", NATIVE.setCorrelatorSuffix(null));
        out("register", NATIVE.registerListener((short) 0xABCD));
        out("filter", NATIVE.setListenerFilter(2, 1, 9, 0x21));
        out("removePolicy", NATIVE.removeManagementPolicy(7));
        out("running", NATIVE.isArmRunning() ? 1 : 0);
        out("stop", NATIVE.stop());
        out("realtime", NATIVE.setRealtimeSendInterval(120));

        int[] three = {7, 8, 9};
        out("timeOfThree", NATIVE.getAccurateCurrentTime(three));
        out("threeUnchanged", three[0] == 7 && three[1] == 8 && three[2] == 9 ? 1 : 0);
        out("timeOfNull", NATIVE.getAccurateCurrentTime(null));
        int[] two = new int[2];
        long before = System.currentTimeMillis() / 1000;
        out("time", NATIVE.getAccurateCurrentTime(two));
        long after = System.currentTimeMillis() / 1000;
        out("timeInRange", two[0] >= before - 1 && two[0] <= after + 1 ? 1 : 0);
        out("nanosOfMicros", two[1] >= 0 && two[1] < 1000000000 && two[1] % 1000 == 0 ? 1 : 0);
    }

    static void setup(short port) {
        out("running", NATIVE.isArmRunning() ? 1 : 0);
        out("register", NATIVE.registerListener(port));
        // Result-code violations of policy 7.
        out("filter", NATIVE.setListenerFilter(0, 1, 7, 1 << 1));
        out("policyAdd", policy(7, uuid(0, 24), ".*", ".*", 0));
        out("policyAddAgain", policy(7, uuid(0, 24), ".*", ".*", 0));
        out("policyUpdate", policy(7, uuid(0, 24), ".*", ".*", 1));
        out("thresholdAdd", NATIVE.addOrUpdateThreshold(0, 100000, 0, (byte) 0, 7, 70, 70, uuid(0, 24), ".*",
                ".*", ".*", ".*", (byte) 0x04, 0));
        out("thresholdUpdate", NATIVE.addOrUpdateThreshold(0, 100000, 0, (byte) 0, 7, 70, 70, uuid(0, 24),
                ".*", ".*", ".*", ".*", (byte) 0x04, 1));
    }

    static void teardown() {
        int now = (int) (System.currentTimeMillis() / 1000);
        out("violationState", NATIVE.setThresholdViolationState(7, null, 70, (byte) 4));
        out("removeThresholdShort", NATIVE.removeThreshold(70, uuid(0, 8), 70));
        out("removeThreshold", NATIVE.removeThreshold(70, uuid(0, 24), 70));
        out("removeThresholdAgain", NATIVE.removeThreshold(70, uuid(0, 24), 70));
        out("removePolicy", NATIVE.removeManagementPolicy(7));
        out("removePolicyAgain", NATIVE.removeManagementPolicy(7));
        // Texts over their fields are cut, not refused.
        out("policyLongTexts", policy(8, uuid(0, 24), repeat("h", 300), repeat("\u00fc", 100), 0));
        out("removeLongTexts", NATIVE.removeManagementPolicy(8));
        out("upload", NATIVE.requestDataUpload(42, 9, null, null, null, now - 3600, now, false, false));
        out("uploadPolicy0", NATIVE.requestDataUpload(42, 0, null, null, null, now - 3600, now, false, false));
        out("schedule", NATIVE.setUploadSchedule((byte) 3, (byte) 6));
        out("scheduleBad", NATIVE.setUploadSchedule((byte) 24, (byte) 12));
        out("realtime", NATIVE.setRealtimeSendInterval(120));
        out("suffix", NATIVE.setCorrelatorSuffix(uuid(0x41, 20)));
        out("suffixLong", NATIVE.setCorrelatorSuffix(uuid(0x41, 700)));
        out("suffixNull", NATIVE.setCorrelatorSuffix(null));
        out("stop", NATIVE.stop());
        out("runningAfterStop", NATIVE.isArmRunning() ? 1 : 0);
    }

    public static void main(String[] args) {
        switch (args[0]) {
            case "encode": encode(); break;
            case "setup": setup((short) Integer.parseInt(args[1])); break;
            case "teardown": teardown(); break;
            default: throw new IllegalArgumentException(args[0]);
        }
        System.out.println("done 1");
    }
}
