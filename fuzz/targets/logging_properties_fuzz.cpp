// A logging properties file of any bytes, read by the toolkit's reader into
// a property list and walked. The same bytes as the log manager's
// configuration, with the objects built from it, are log_config's.
#include <cstdint>
#include <string>

#include "plxlog/src/util/CxPropList.h"
#include "fuzz/support/FuzzRoot.h"
#include "plxlog/src/PLxReadProps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzRoot::Get().Dir() + "/fuzz-logging.properties";
    FuzzRoot::Write(path, data, size);
    CxPropList list{};
    plxDoReadProps(path.c_str(), &list);
    CxPropListIter it = CxPropListIterator(&list);
    while (CxPropListIterHasNext(&it)) CxPropListIterNext(&it);
    CxPropListDiscard(&list);
    return 0;
}
