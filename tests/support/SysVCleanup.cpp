#include "tests/support/SysVCleanup.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

void RemoveSysVObjectsUnder(const std::string& ipcDir) {
    DIR* dir = ::opendir(ipcDir.c_str());
    if (dir == nullptr) return;
    while (struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' || entry->d_name[1] == '.'))
            continue;
        const std::string path = ipcDir + "/" + entry->d_name;
        // The project ids the IPC names are keyed with.
        for (int project : {1, 2, 3}) {
            key_t key = ::ftok(path.c_str(), project);
            if (key == -1) continue;
            int sem = ::semget(key, 0, 0);
            if (sem >= 0) ::semctl(sem, 0, IPC_RMID);
            int shm = ::shmget(key, 0, 0);
            if (shm >= 0) ::shmctl(shm, IPC_RMID, nullptr);
        }
    }
    ::closedir(dir);
}
