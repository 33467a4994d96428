/*
 * Finds the library's path in the properties file, opens the library and looks up its calls,
 * filling one process-wide state. The first call of VELMArm4Table does this under a mutex; later
 * calls see the initialized flag and read the table without locking. The map is created in the
 * same step, so code that uses it must have gone through initialisation first.
 */
#include "bridge/loader/VELMArm4FuncTable.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "bridge/idmap/BridgeIDMap.h"
#include "util/synchro/CzelMutex.h"
#include "util/log/VAKTSysRoot.h"
#include "util/classlib/Utility/ZelScopedLock.h"

const char kVELMPropertiesFile[] = "/var/norvale/kestrana/velm53ma.properties";

namespace {

const char kTrimChars[] = " \t\r\n";
const char kLibrary[] = "bin/linux-ppc/librespmeter4.so";

CzelMutex& VELMArm4FuncTableMutex()
{
    // Built on first use, so it is ready even for a call made while other static objects are still
    // being constructed.
    static CzelMutex mutex;
    return mutex;
}

template <typename F>
void lookUp(void* library, const char* name, F& word)
{
    word = reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

void trimString(std::string& text)
{
    const size_t first = text.find_first_not_of(kTrimChars);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The text holds a character to keep, so the second search succeeds as well. For a blank, "ab"
    // and a line feed, the positions are 1 and 2, which keeps 2 characters.
    text = text.substr(first, text.find_last_not_of(kTrimChars) - first + 1);
}

std::string getVELM53Arm4LibPath()
{
    std::ifstream in(VAKTSysRootPath(kVELMPropertiesFile), std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is read as one text: it ends at its first NUL.
    content.resize(std::strlen(content.c_str()));
    const size_t equals = content.find('=');
    if (equals == std::string::npos) {
        return std::string();
    }
    // Everything after the first "=" counts as the directory: "key=/opt/wlm" becomes
    // /opt/wlm/bin/linux-ppc/librespmeter4.so.
    std::string path = content.substr(equals + 1);
    trimString(path);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path + kLibrary;
}

VELMArm4State& VELMArm4()
{
    static VELMArm4State state{};
    return state;
}

void initializeVELMArm4FunctionTable()
{
    VELMArm4State& s = VELMArm4();
    ZelScopedLock lock(VELMArm4FuncTableMutex());
    if (s.map == nullptr) {
        s.map = CreateBridgeIDMap();
    }
    // Checked again under the lock: a thread that waited while another did the loading must not
    // clear a table already in use.
    if (s.initialized.load(std::memory_order_acquire)) {
        return;
    }
    std::memset(&s.table, 0, sizeof s.table);
    const std::string path = getVELM53Arm4LibPath();
    if (!path.empty()) {
        void* library = dlopen(path.c_str(), RTLD_LAZY);
        if (library != nullptr) {
            s.loadSucceeded = true;
            VELMArm4FuncTable& t = s.table;
            // The handle stays open, since the addresses looked up below are valid only while the
            // library is loaded.
            t.library = library;
            lookUp(library, "arm_register_application", t.registerApplication);
            lookUp(library, "arm_start_application", t.startApplication);
            lookUp(library, "arm_register_transaction", t.registerTransaction);
            lookUp(library, "arm_start_transaction", t.startTransaction);
            lookUp(library, "arm_report_transaction", t.reportTransaction);
            lookUp(library, "arm_update_transaction", t.updateTransaction);
            lookUp(library, "arm_discard_transaction", t.discardTransaction);
            lookUp(library, "arm_stop_transaction", t.stopTransaction);
            lookUp(library, "arm_stop_application", t.stopApplication);
            lookUp(library, "arm_destroy_application", t.destroyApplication);
            lookUp(library, "arm_generate_correlator", t.generateCorrelator);
            lookUp(library, "arm_register_metric", t.registerMetric);
        }
    }
    // Set last, and also after a failed load. The release store pairs with the acquire load in
    // VELMArm4Table, so a thread that sees true also sees the finished table and the map.
    s.initialized.store(true, std::memory_order_release);
}

const VELMArm4FuncTable& VELMArm4Table()
{
    if (!VELMArm4().initialized.load(std::memory_order_acquire)) {
        initializeVELMArm4FunctionTable();
    }
    return VELMArm4().table;
}
