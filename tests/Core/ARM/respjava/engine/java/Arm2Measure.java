import com.kestrana.vakt.respjava.Correlator;
import com.kestrana.vakt.respjava.MetricData;
import com.kestrana.vakt.respjava.MetricInfo;
import com.kestrana.vakt.respjava.RespJava;

/**
 * A Java application measured through the ARM 2.0 binding: it registers
 * with metric descriptions, runs transactions that ask for correlators
 * (every fourth one failed), reports one, completes two more, and prints
 * "name value" lines of what the calls returned.
 */
public final class Arm2Measure {
    private Arm2Measure() {}

    private static void print(String name, long value) {
        System.out.println(name + " " + value);
    }

    public static void main(String[] args) {
        final int count = Integer.parseInt(args[0]);
        RespJava.load();

        int app = RespJava.armInit("JavaStore", "alice");
        print("init", app > 0 ? 1 : app);
        MetricInfo[] infos = {new MetricInfo(1, "  items\n"), null, new MetricInfo(10, "note")};
        int tran = RespJava.armGetId(app, "JavaPay", "card", infos);
        print("getid", tran > 0 ? 1 : tran);

        int started = 0, correlators = 0, updates = 0, stops = 0;
        for (int i = 0; i < count; ++i) {
            Correlator correlator = new Correlator(true, null);
            MetricData[] values = {new MetricData(1, i, 0), null, new MetricData(10, "n" + i)};
            int handle = RespJava.armStartWithCorrelatorI(tran, values, correlator);
            if (handle > 0) {
                ++started;
            }
            byte[] out = correlator.getOutputCorrelator();
            if (correlator.getARMCorrGenerated() && out != null && out.length > 2) {
                ++correlators;
            }
            if (RespJava.armUpdateI(handle, new MetricData[] {new MetricData(1, i + 1, 0)}) == 0) {
                ++updates;
            }
            if (RespJava.armStopI(handle, i % 4 == 0 ? 2 : 0, null) == 0) {
                ++stops;
            }
        }
        print("started", started);
        print("correlators", correlators);
        print("updates", updates);
        print("stops", stops);

        Correlator reported = new Correlator(true, null);
        print("report", RespJava.armTransactionReport(tran, null, reported, 1, 0, 5_000_000, 0) > 0 ? 1 : 0);
        print("report correlator", reported.getARMCorrGenerated() ? 1 : 0);
        print("complete", RespJava.armCompleteTransaction(tran, 1500, 0) > 0 ? 1 : 0);
        int handle = RespJava.armStart(tran, null);
        print("associate", RespJava.armAssociateMetricDataI(handle, new byte[] {1, 2, 3, 4}, 4));
        print("associate past the array", RespJava.armAssociateMetricDataI(handle, new byte[4], 10));
        print("complete instance", RespJava.armCompleteTransactionInstanceI(handle, 250, 1));
        print("null name", RespJava.armInit(null, "alice"));
        print("long parent", RespJava.armStartWithCorrelatorI(tran, null, new Correlator(false, new byte[200])));
        print("end", RespJava.armEnd(app));
    }
}
