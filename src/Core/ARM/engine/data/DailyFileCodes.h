// Result codes of the daily data files and their records.
#ifndef DAILY_FILE_CODES_H
#define DAILY_FILE_CODES_H

inline constexpr long DAILY_ENCODE_FAILED = -302;     // an encoder left the stream in error
inline constexpr long DAILY_READ_FAILED = -303;       // a decoder met a stream error other than end of file
inline constexpr long DAILY_NOT_OPEN = -1200;         // the stream is not open, or an open failed
inline constexpr long DAILY_REMOVE_FAILED = -1203;    // a file of a day could not be removed
inline constexpr long DAILY_STREAM_READ = -1232;      // a read ended with the stream in error
inline constexpr long DAILY_STREAM_WRITE = -1233;     // a write ended with the stream in error
inline constexpr long DAILY_NOT_FOUND = -1236;        // no record with the wanted key
inline constexpr long DAILY_DAY_OPEN = -1237;         // the day asked for is the open one
inline constexpr long DAILY_POSITION_UNKNOWN = -1248; // update of a record never read or written
inline constexpr long DAILY_SIZE_LIMIT = -1249;       // the raw pair reached its size limit

#endif
