// Small blocking TCP client to a port on 127.0.0.1 (the event listeners).
// Writes never raise SIGPIPE and give up after a send timeout, so a dead or
// stalled listener cannot stop its writer.
#ifndef CZEL_SOCKET_H
#define CZEL_SOCKET_H

class CzelSocket {
public:
    // How long one send may block before the write fails.
    static constexpr int kSendTimeoutMs = 5000;
    // How long one connection attempt may wait for the listener's answer.
    static constexpr int kConnectTimeoutMs = 1000;

    // The send time-out of connections made from now on (tests shorten it);
    // a value <= 0 brings back kSendTimeoutMs.
    static void SetSendTimeoutMs(int milliseconds);
    static int GetSendTimeoutMs();

    explicit CzelSocket(unsigned short port);
    ~CzelSocket();

    CzelSocket(const CzelSocket&) = delete;
    CzelSocket& operator=(const CzelSocket&) = delete;

    bool Initialize();
    // Port 0 is refused.
    bool Connect();
    bool Connected() const { return VConnected; }
    bool Disconnect();

    bool WriteBlock(const void* data, unsigned long length);
    bool WriteBytes(const char* data, unsigned long length);
    bool WriteULong(unsigned long value);
    bool WriteUShort(unsigned short value);
    bool WriteString(const char* text);

    bool ReadBlock(void* buffer, unsigned long length);
    bool ReadBytes(char* buffer, unsigned long length);
    bool ReadULong(unsigned long* value);
    bool ReadUShort(unsigned short* value);
    // Refuses a string whose length plus its NUL does not fit in size.
    bool ReadString(char* buffer, unsigned long size);

    bool RealConnect();
    bool RealClose(int descriptor);

private:
    unsigned short VPort;
    int VSocket = -1;
    bool VInitialized = false;
    bool VConnected = false;
};

#endif
