// The name of an hour's directory in the engine's data tree: YYYYMMDDHH, UTC.
#ifndef HOUR_STAMP_H
#define HOUR_STAMP_H

#include <ctime>
#include <string>

inline std::string HourStamp(long t)
{
    const time_t v = t;
    struct tm g;
    gmtime_r(&v, &g);
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%d%H", &g);
    return b;
}

#endif
