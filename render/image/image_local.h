#pragma once
// Internals shared by the image-file formats; not for other layers.

#include <cstdint>
#include <cstdio>

#include "render/core/filesys.h"
#include "render/core/stream.h"

// Bytes from the stream's position to the end of its file, or -1 when the
// stream is not a file or its length cannot be taken.  Readers hold what a
// header declares against it before they allocate for it.
inline std::int64_t GtImageFileBytesLeft(GrStream* stream)
{
    if (stream->type != grSTREAMFILE && stream->type != grSTREAMFILENAME) {
        return -1;
    }
    const GrFileFunctions* files = GrFileSystemGetInterface();
    void* file = stream->Type.file;
    const long here = files->tell(file);
    if (here < 0 || files->seek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long end = files->tell(file);
    if (files->seek(file, here, SEEK_SET) != 0) {
        return -1;
    }
    return end < here ? -1 : static_cast<std::int64_t>(end - here);
}
