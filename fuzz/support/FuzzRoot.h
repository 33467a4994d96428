// A private tree for one fuzz process, made on first use and removed at
// exit with the System V objects keyed under it:
//   T/root (the engine root, with wvd/ and Zmr/.Dat/), T/config,
//   T/sys (VAKT_SYSROOT), a unique ARM_AGENT_PREFIX, TZ=UTC.
#ifndef FUZZ_ROOT_H
#define FUZZ_ROOT_H

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzRoot {
public:
    static const FuzzRoot& Get();

    const std::string& Dir() const { return VDir; }
    std::string Root() const { return VDir + "/root"; }
    std::string Dat(const std::string& name) const { return Root() + "/Zmr/.Dat/" + name; }
    std::string PropertyFile() const { return Root() + "/wvd/vakt_ep.cfg"; }
    std::string IPCDir() const { return VDir + "/sys/var/vakt"; }

    static void Write(const std::string& path, const uint8_t* data, size_t size);
    static void Write(const std::string& path, const std::string& bytes);
    // The folder name of the tree, made and entered on the first call (one
    // per process) and emptied on every call, for targets whose files name
    // others relative to it.
    static std::string EmptyWorkDir(const std::string& name);
    // The bytes without slashes, backslashes and "..", so that a file name
    // in them stays inside the working folder.
    static std::string Confined(const uint8_t* data, size_t size);

private:
    FuzzRoot();
    std::string VDir;
};

// Splits fuzzed bytes into fields without reading past them.
class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : VData(data), VSize(size) {}
    size_t Left() const { return VSize - VPos; }
    uint8_t U8() { return Left() > 0 ? VData[VPos++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
        return v;
    }
    // At most max bytes, as a string (may hold NULs).
    std::string Text(size_t max) {
        size_t n = U8();
        if (n > max) n = max;
        if (n > Left()) n = Left();
        std::string s(reinterpret_cast<const char*>(VData + VPos), n);
        VPos += n;
        return s;
    }
    // A block with a two-byte length, cut to what is left.
    std::string Block() {
        size_t n = static_cast<size_t>(U8()) << 8;
        n |= U8();
        if (n > Left()) n = Left();
        std::string s(reinterpret_cast<const char*>(VData + VPos), n);
        VPos += n;
        return s;
    }
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(VData + VPos), Left());
        VPos = VSize;
        return s;
    }
    // Copies up to n bytes into out; the rest of out is zero.
    void Fill(void* out, size_t n) {
        unsigned char* o = static_cast<unsigned char*>(out);
        size_t k = n < Left() ? n : Left();
        for (size_t i = 0; i < n; ++i) o[i] = i < k ? VData[VPos + i] : 0;
        VPos += k;
    }

private:
    const uint8_t* VData;
    size_t VSize;
    size_t VPos = 0;
};

#endif
