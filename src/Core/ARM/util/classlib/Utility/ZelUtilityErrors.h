// Return codes of the containers, the directory and path helpers and the
// clock reads (the -3000 range of the base library).
#ifndef ZEL_UTILITY_ERRORS_H
#define ZEL_UTILITY_ERRORS_H

enum : long {
    ZEL_LIST_NO_ITERATION = -3000,   // no iteration under way
    ZEL_LIST_EMPTY = -3001,          // empty, iteration ran off the end, index out of range
    ZEL_LIST_NOT_FOUND = -3002,      // item not found, no current item, index out of range
    ZEL_CLOCK_READ_FAILED = -3006,   // the wall clock could not be read
    ZEL_HOSTNAME_FAILED = -3007,     // the host name cannot be read or resolved
    ZEL_CWD_FAILED = -3014,          // current directory unreadable, or directory missing
    ZEL_DIR_ACCESS_FAILED = -3016,   // directory cannot be opened or an entry examined
    ZEL_FILE_NOT_FOUND = -3017,      // the file does not exist
    ZEL_FILE_REMOVE_FAILED = -3018,  // the file cannot be removed for another reason
};

#endif
