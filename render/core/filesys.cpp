/*
 * Puts buffered stdio behind the engine instance's file-function table. Small wrappers turn the
 * table's untyped handles back into FILE pointers, and GrFileSystemInstallDefaults writes them
 * over the whole table, replacing earlier overrides. GrFileSystemGetInterface returns the live
 * table, so both calls need grEngineInstance to be set.
 */
#include "render/core/filesys.h"

#include <cstdio>

#include "render/core/core_local.h"

// Defaults over the runtime's buffered stdio.  A handle is a FILE*.
namespace {

FILE* AsFile(void* file) { return static_cast<FILE*>(file); }

void* StdOpen(const char* name, const char* mode) { return std::fopen(name, mode); }
int StdClose(void* file) { return std::fclose(AsFile(file)); }
std::size_t StdRead(void* buffer, std::size_t size, std::size_t count, void* file)
{
    return std::fread(buffer, size, count, AsFile(file));
}
std::size_t StdWrite(const void* buffer, std::size_t size, std::size_t count, void* file)
{
    return std::fwrite(buffer, size, count, AsFile(file));
}
char* StdReadLine(char* buffer, int maxChars, void* file) { return std::fgets(buffer, maxChars, AsFile(file)); }
int StdWriteString(const char* string, void* file) { return std::fputs(string, AsFile(file)); }
// Turns non-zero only after a read has run into the end, not when the position merely reaches it.
int StdEof(void* file) { return std::feof(AsFile(file)); }
int StdSeek(void* file, long offset, int origin) { return std::fseek(AsFile(file), offset, origin); }
int StdFlush(void* file) { return std::fflush(AsFile(file)); }
long StdTell(void* file) { return std::ftell(AsFile(file)); }

// Goes through the table's open and close, so a replaced open is honoured.
int StdExists(const char* name)
{
    GrFileFunctions& f = grEngineInstance->fileFuncs;
    void* file = f.open(name, "rb");
    if (!file) {
        return 0;
    }
    f.close(file);
    return 1;
}

} // namespace

GrFileFunctions* GrFileSystemGetInterface() { return &grEngineInstance->fileFuncs; }

void GrFileSystemInstallDefaults()
{
    // The entries must follow the member order of GrFileFunctions. Close, eof and flush share one
    // signature, so swapping them would still compile.
    grEngineInstance->fileFuncs = GrFileFunctions{StdExists,      StdOpen, StdClose, StdRead,  StdWrite, StdReadLine,
                                                  StdWriteString, StdEof,  StdSeek,  StdFlush, StdTell};
}
