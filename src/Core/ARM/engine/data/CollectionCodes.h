// Result codes of collections and the collection manager.
#ifndef COLLECTION_CODES_H
#define COLLECTION_CODES_H

inline constexpr long COLL_NOT_ACCEPTING = -301;       // aggregator stopped
inline constexpr long COLL_NOT_ENABLED = -305;         // transaction offered to a collection that is not on
inline constexpr long COLL_FILE_NOT_WRITTEN = -306;    // collections.dat cannot be written
inline constexpr long COLL_FILE_NOT_FOUND = -307;      // collections.dat cannot be opened
inline constexpr long COLL_STREAM_FAILED = -308;       // a settings record could not be read or written
inline constexpr long COLL_NOT_INITIALIZED = -309;     // the manager is not initialised
inline constexpr long COLL_BAD_FILTER = -310;          // the transaction filter does not compile
inline constexpr long COLL_NO_COLLECTION = -311;       // no collection for that application
inline constexpr long COLL_BAD_DATE = -1021;           // start or stop date invalid
inline constexpr long COLL_BAD_TRIGGER = -1022;        // trigger invalid

#endif
