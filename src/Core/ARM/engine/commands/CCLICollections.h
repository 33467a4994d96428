// What the clear command needs of the collection manager, behind one call
// until that manager is part of the engine.
#ifndef CCLI_COLLECTIONS_H
#define CCLI_COLLECTIONS_H

class CCLICollections {
public:
    // Stops and removes every collection: the collection manager's result.
    static long StopAllCollections();
};

#endif
