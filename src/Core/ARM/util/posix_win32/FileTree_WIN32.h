// Removing a directory tree on Windows without following links.
#ifndef FILE_TREE_WIN32_H
#define FILE_TREE_WIN32_H

enum class TRemoveTree_WIN32 { Removed, NotFound, NotADirectory, Failed };

// Removes the directory and everything in it. Links and junctions inside
// are removed themselves, never entered; a path that is one is refused.
TRemoveTree_WIN32 removeTree_WIN32(const char* path);

#endif
