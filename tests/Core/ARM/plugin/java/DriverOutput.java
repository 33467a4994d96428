/** What both Java test drivers print and pass. */
final class DriverOutput {
    private DriverOutput() {}

    /** One result line: "label result". */
    static void out(String label, int result) {
        System.out.println(label + " " + result);
    }

    /** length bytes counting up from first. */
    static byte[] uuid(int first, int length) {
        byte[] u = new byte[length];
        for (int i = 0; i < length; i++) u[i] = (byte) (first + i);
        return u;
    }
}
