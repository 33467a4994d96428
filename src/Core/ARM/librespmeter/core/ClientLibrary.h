// Load and unload hooks of a client library.
#ifndef CLIENT_LIBRARY_H
#define CLIENT_LIBRARY_H

// Reads the trace switch and routes the IPC layer's lines to the trace.
void processAttach();
// Closes the queues and frees the expected-codeset converter.
void processDetach();

#endif
