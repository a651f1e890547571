// What the two systems' sides of file replacement share (replace_file.cpp).
// Not installed.
#pragma once

#include <string>

namespace pk {

// Records PATH (open as FD) as a temporary file that an unfinished
// replacement holds, to be removed when the process exits or is
// interrupted (pending_removal.h) before the replacement ends; release
// takes it off the record.
void replace_hold_temp(const std::string& path, int fd);
void replace_release_temp(const std::string& path);

// The folder of PATH ("." for a bare name; the root keeps its separator).
std::string replace_directory_of(const std::string& path);
// NAME inside FOLDER, with the system's separator between them.
std::string replace_in_folder(const std::string& folder, const std::string& name);
// The temporary file's prefix for PATH: "." + its name (up to 64 bytes) +
// ".", so that a left-over file says whose it is.
std::string replace_temp_prefix(const std::string& path);

// Windows: the prefix (folder and name start) of a temporary file beside
// PATH whose full path stays within the system's limit of 259 characters:
// replace_temp_prefix's when it fits, else "." alone; "" when neither does
// (the caller then writes in place or refuses).
std::string replace_fitting_temp_prefix(const std::string& path);

}  // namespace pk
