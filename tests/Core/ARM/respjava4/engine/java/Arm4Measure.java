import com.norvale.kestrana.quelda.arm4.Arm40NativeImplementation;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A Java application measured through the ARM 4.0 binding: it registers,
 * runs transactions (every fifth one failed) with a metric and a context
 * value, reports one more, and prints "name value" lines of what the calls
 * returned.
 */
public final class Arm4Measure {
    private Arm4Measure() {}

    private static byte[] text(String s) {
        byte[] b = s.getBytes(StandardCharsets.UTF_8);
        return Arrays.copyOf(b, b.length + 2);
    }

    private static void print(String name, long value) {
        System.out.println(name + " " + value);
    }

    public static void main(String[] args) {
        final int count = Integer.parseInt(args[0]);
        Arm40NativeImplementation.load();

        byte[] app = new byte[16];
        print("register application", Arm40NativeImplementation.armRegisterApplication(
            text("JavaShop"), null, 0, new Object[] {null, new int[] {106}}, app));
        byte[] metric = new byte[16];
        print("register metric", Arm40NativeImplementation.armRegisterMetric(
            app, text("items"), (byte) 1, (short) 0, text("count"), null, 0, 0, metric));
        byte[] tran = new byte[16];
        Object[] bindings = new Object[] {new Object[] {metric}};
        print("register transaction", Arm40NativeImplementation.armRegisterTransaction(
            app, text("JavaBuy"), null, 0, new Object[] {null, bindings}, tran));
        long[] appHandle = new long[1];
        print("start application", Arm40NativeImplementation.armStartApplication(
            app, text("group"), text("instance"), 0, new Object[] {null, null, appHandle}));

        int started = 0;
        int stopped = 0;
        for (int i = 0; i < count; ++i) {
            long[] handle = new long[1];
            byte[] correlator = new byte[512];
            Object[] values = new Object[] {new byte[] {1}, null, new boolean[] {true}, new Object[] {new int[] {i}}};
            Object[] context = new Object[] {new Object[] {text("web")}, null};
            Object[] start = new Object[] {context, null, values, null, null, handle};
            if (Arm40NativeImplementation.armStartTransaction(appHandle[0], tran, null, 0, 0, start, correlator) == 0) {
                ++started;
            }
            boolean failed = i % 5 == 0;
            Object[] stop = new Object[] {failed ? new Object[] {text("declined")} : null, values};
            if (Arm40NativeImplementation.armStopTransaction(handle[0], failed ? 2 : 0, 0, stop) == 0) {
                ++stopped;
            }
        }
        // One start with every sub-buffer, more context values than the
        // stack arrays hold and seven metric entries.
        Object[] many = new Object[25];
        for (int i = 0; i < many.length; ++i) {
            many[i] = text("value" + i);
        }
        byte[] formats = {1, 1, 1, 1, 1, 1, 1};
        boolean[] valid = {true, false, true, false, true, false, true};
        Object[] ints = {new int[] {1}, null, new int[] {3}, null, new int[] {5}, null, new int[] {7}};
        long[] bigHandle = new long[1];
        Object[] big = new Object[] {new Object[] {many, text("/all")}, new long[] {0},
                                     new Object[] {formats, new short[7], valid, ints},
                                     new Object[] {new Object(), text("carol"), new byte[16]}, null, bigHandle};
        if (Arm40NativeImplementation.armStartTransaction(appHandle[0], tran, null, 0, 0, big, new byte[512]) == 0
            && Arm40NativeImplementation.armStopTransaction(bigHandle[0], 0, 0, null) == 0) {
            ++started;
            ++stopped;
        }
        print("started", started);
        print("stopped", stopped);
        print("report", Arm40NativeImplementation.armReportTransaction(
            appHandle[0], tran, 0, 2_000_000L, -1L, null, 0, null, 0, 0, null));

        long[] time = new long[1];
        print("arrival", Arm40NativeImplementation.armGetArrivalTime(time));
        byte[] message = new byte[766];
        print("message", Arm40NativeImplementation.armGetErrorMessage(106, -1000, message));
        int end = 0;
        while (end < message.length && message[end] != 0) {
            ++end;
        }
        String text = new String(message, 0, end, StandardCharsets.UTF_8);
        print("message text", text.equals("Invalid parameter passed to arm.") ? 1 : 0);
        String back = Arm40NativeImplementation.nativeToString(0, Arm40NativeImplementation.stringToNative(0, "ab"));
        print("round trip", "ab".equals(back) ? 1 : 0);
        print("short id", Arm40NativeImplementation.armDestroyApplication(new byte[15], 0, 0));

        print("stop application", Arm40NativeImplementation.armStopApplication(appHandle[0], 0, 0));
        print("destroy application", Arm40NativeImplementation.armDestroyApplication(app, 0, 0));
    }
}
