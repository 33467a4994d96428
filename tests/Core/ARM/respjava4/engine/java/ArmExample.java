import com.norvale.kestrana.quelda.arm4.Arm40NativeImplementation;

public final class ArmExample {
    static final int UTF8 = 106;

    static byte[] text(String s) { return Arm40NativeImplementation.stringToNative(UTF8, s); }

    public static void main(String[] args) throws InterruptedException {
        Arm40NativeImplementation.load();
        byte[] app = new byte[16];
        int rc = Arm40NativeImplementation.armRegisterApplication(
            text("ExampleShop"), null, 0, new Object[] {null, new int[] {UTF8}}, app);
        byte[] tran = new byte[16];
        if (rc == 0) rc = Arm40NativeImplementation.armRegisterTransaction(app, text("checkout"), null, 0, null, tran);
        long[] appHandle = new long[1];
        if (rc == 0) rc = Arm40NativeImplementation.armStartApplication(
            app, null, null, 0, new Object[] {null, null, appHandle});
        for (int i = 0; rc == 0 && i < 3; ++i) {
            long[] handle = new long[1];
            rc = Arm40NativeImplementation.armStartTransaction(
                appHandle[0], tran, null, 0, 0, new Object[] {null, null, null, null, null, handle}, new byte[512]);
            Thread.sleep(20);  // the work being measured
            if (rc == 0) rc = Arm40NativeImplementation.armStopTransaction(handle[0], 0, 0, null);
        }
        Arm40NativeImplementation.armStopApplication(appHandle[0], 0, 0);
        Arm40NativeImplementation.armDestroyApplication(app, 0, 0);
        System.out.println("result " + rc);
    }
}
