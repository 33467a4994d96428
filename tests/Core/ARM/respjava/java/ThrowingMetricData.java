import com.kestrana.vakt.respjava.MetricData;

/** A metric whose first value cannot be read. */
public class ThrowingMetricData extends MetricData {
    public ThrowingMetricData() { super(1, 1, 0); }

    @Override
    public long getValue1() { throw new IllegalStateException("no value"); }
}
