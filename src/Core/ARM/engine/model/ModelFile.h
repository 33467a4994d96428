// Whole-file writes of the registry files: a rewrite goes to a temporary
// file in the same directory, is flushed and renamed over the old one, so
// a crash leaves the old or the new file; an append adds a whole record or
// nothing. New files get mode 0640.
#ifndef MODEL_FILE_H
#define MODEL_FILE_H

#include <string>

namespace modelfile {

// 0, or -1 when the file cannot be written (the old file stays).
long Replace(const std::string& path, const std::string& bytes);
// 0, or -1 when the file cannot be opened or written; a failed append cuts
// the file back to its old length.
long Append(const std::string& path, const std::string& bytes);
// Cuts the file to length bytes (a partial record found at load); 0 or -1.
long Truncate(const std::string& path, long long length);
// Joins a directory and a file name with one "/".
std::string Join(const char* dir, const char* name);

}  // namespace modelfile

#endif
