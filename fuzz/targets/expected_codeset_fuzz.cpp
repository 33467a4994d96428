// Names of any bytes through the ARM 2.0 client's expected-code-set
// conversion, as arm_init and arm_getid take them: ConvertStrUTF8 into a
// buffer of a fuzzed capacity, and BuildInit and BuildGetID with conversion
// on (the meta data in a buffer of exactly its size). The code set is the
// default, a multibyte or an EBCDIC one. Every result given as converted
// must be valid UTF-8, terminated within its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "librespmeter/core/CArm2Registration.h"
#include "librespmeter/core/ExpectedCodeset.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/model/TArmMessage.h"

namespace {

// nullptr is the converter the library opens by itself.
const char* const kCodesets[] = {nullptr, "Shift_JIS", "EUC-JP", "GB18030", "UTF-8", "cp037", "cp1047", "cp930"};
constexpr size_t kCodesetCount = sizeof kCodesets / sizeof kCodesets[0];

// Shortest forms only, no surrogates, nothing above U+10FFFF.
bool ValidUTF8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t more;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

// A converted field: terminated inside its capacity, UTF-8 up to there.
void CheckField(const char* field, size_t capacity) {
    const size_t n = ::strnlen(field, capacity);
    if (n >= capacity || !ValidUTF8(reinterpret_cast<const unsigned char*>(field), n)) std::abort();
}

void UseCodeset(size_t index) {
    static size_t current = kCodesetCount;
    if (index == current) return;
    FreeIntlICUConverter();
    current = index;
    if (kCodesets[index] != nullptr && SetExpectedCodeset(kCodesets[index]) != 0) std::abort();
}

// A terminated text, at most max bytes before its terminator.
std::string Name(FuzzBytes& in, size_t max) {
    std::string s = in.Block();
    if (s.size() > max) s.resize(max);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRoot::Get();  // the system root ICU_DATA points into
    FuzzBytes in(data, size);
    UseCodeset(in.U8() % kCodesetCount);
    switch (in.U8() % 3) {
    case 0: {
        size_t capacity = static_cast<size_t>(in.U8()) << 8;
        capacity = ((capacity | in.U8()) % 4096) + 1;
        const std::string text = Name(in, 4 * capacity + 16);
        std::vector<UChar> work(capacity);
        auto out = std::make_unique<char[]>(capacity);
        if (ConvertStrUTF8(text.c_str(), static_cast<int>(capacity), work.data(), out.get()) == 0)
            CheckField(out.get(), capacity);
        break;
    }
    case 1: {
        const int flags = static_cast<int>(in.U32());
        const std::string name = Name(in, 200);
        const bool nullUser = in.U8() == 0;
        const std::string user = Name(in, 200);
        auto message = std::make_unique<TArmMessage>();
        std::memset(message.get(), 0, sizeof *message);
        const int rc = CArm2Registration::BuildInit(true, name.c_str(), nullUser ? nullptr : user.c_str(), flags,
                                                    *message);
        if (rc == 0) {
            CheckField(message->messages.init.app_name, sizeof message->messages.init.app_name);
            CheckField(message->messages.init.app_user, sizeof message->messages.init.app_user);
        }
        break;
    }
    default: {
        const int appId = static_cast<int>(in.U32());
        const std::string name = Name(in, 4000);
        const std::string detail = Name(in, 200);
        const bool noData = in.U8() == 0;
        const std::string meta = in.Block();
        // The caller's buffer is exactly as long as it says.
        std::unique_ptr<char[]> buffer;
        if (!noData) {
            buffer = std::make_unique<char[]>(meta.size());
            std::memcpy(buffer.get(), meta.data(), meta.size());
        }
        auto message = std::make_unique<TArmMessage>();
        std::memset(message.get(), 0, sizeof *message);
        const int rc = CArm2Registration::BuildGetID(true, appId, name.c_str(), detail.c_str(), buffer.get(),
                                                     static_cast<int>(meta.size()), *message);
        if (rc == 0) {
            CheckField(message->messages.getid.tran_name, sizeof message->messages.getid.tran_name);
            CheckField(message->messages.getid.tran_detail, sizeof message->messages.getid.tran_detail);
            const int32_t sent = message->messages.getid.data_size;
            if (sent != 0 && (buffer == nullptr || static_cast<size_t>(sent) != meta.size() ||
                              std::memcmp(&message->messages.getid.meta_data, buffer.get(), 344) != 0))
                std::abort();
        }
        break;
    }
    }
    return 0;
}
