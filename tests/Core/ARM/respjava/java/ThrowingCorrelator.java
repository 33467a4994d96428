import com.kestrana.vakt.respjava.Correlator;

/** A correlator holder that refuses the returned correlator. */
public class ThrowingCorrelator extends Correlator {
    public ThrowingCorrelator() { super(true, null); }

    @Override
    public void setOutputCorrelator(byte[] output) { throw new IllegalStateException("refused"); }
}
