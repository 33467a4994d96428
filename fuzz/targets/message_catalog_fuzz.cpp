// A message catalog file of any bytes: loaded, every set and message looked
// up and its text converted to the default code set.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/support/FuzzRoot.h"
#include "util/nls/vix.h"
#include "libmsg/vix_msgcat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzRoot::Get().Dir() + "/fuzz.cat";
    FuzzRoot::Write(path, data, size);
    std::unique_ptr<vix_cat> cat = vix::cat_read(path);
    if (!cat) return 0;
    vix_cs_t* cs = vix_get_def_cs();
    for (vix::cat_set& set : cat->sets) {
        vix::cat_set* found = vix::cat_find_set(cat.get(), set.rec.setId);
        if (found == nullptr) continue;
        for (size_t i = 0; i < found->msgs.size() && i < 64; ++i) {
            const vix::cat_msg* msg = vix::cat_find_msg(*found, found->msgs[i].number);
            if (msg != nullptr) vix::cat_msg_text(*found, *msg, cs);
        }
        vix::cat_find_msg(*found, -1);
    }
    vix::cat_find_set(cat.get(), 0);
    return 0;
}
