#pragma once
// The file-function table: every file access of the rendering library (and of
// the engine above it) goes through these eleven functions, which the engine
// may overwrite to serve files from its archives.

#include <cstddef>

struct GrFileFunctions {
    int (*exists)(const char* name);                   // 1 when it can be opened for reading
    void* (*open)(const char* name, const char* mode); // handle or null
    int (*close)(void* file);                          // 0 on success
    std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, void* file);
    std::size_t (*write)(const void* buffer, std::size_t size, std::size_t count, void* file);
    char* (*readLine)(char* buffer, int maxChars, void* file); // buffer, or null at end
    int (*writeString)(const char* string, void* file);        // negative on failure
    int (*eof)(void* file);                                    // non-zero at end of file
    int (*seek)(void* file, long offset, int origin);          // 0 on success
    int (*flush)(void* file);                                  // 0 on success
    long (*tell)(void* file);                                  // position, -1 on failure
};

// The engine instance's table, for the engine to read and overwrite.
GrFileFunctions* GrFileSystemGetInterface();

// Fills the engine instance's table with the defaults over buffered stdio.
void GrFileSystemInstallDefaults();
