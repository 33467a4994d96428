import com.kestrana.vakt.respjava.MetricInfo;

/** A metric description whose type cannot be read. */
public class ThrowingMetricInfo extends MetricInfo {
    public ThrowingMetricInfo() { super(1, "broken"); }

    @Override
    public int getType() { throw new IllegalStateException("no type"); }
}
