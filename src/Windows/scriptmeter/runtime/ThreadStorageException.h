// A failure of the runtime's thread-local storage.
#ifndef THREAD_STORAGE_EXCEPTION_H
#define THREAD_STORAGE_EXCEPTION_H

#include <stdexcept>
#include <string>

class ThreadStorageException : public std::runtime_error {
public:
    explicit ThreadStorageException(const std::string& message) : std::runtime_error(message) {}
    // Returns the constructor's text as a string copied from what(), so the result can outlive the
    // exception object.
    virtual std::string getMessage() const { return what(); }
};

#endif
