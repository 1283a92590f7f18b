// Multimedia file I/O: buffered reading of RIFF files through an I/O
// procedure (the plain-file one, or the caller's), chunk descent and ascent,
// and direct access to the read buffer.
//
// A RIFF file is a tree of chunks.  Every chunk starts with a 4-character id
// and a 32-bit little-endian size of its data; its data follows and is padded
// to an even length.  "RIFF" and "LIST" chunks begin their data with a
// 4-character form type and hold further chunks after it.
//
// An I/O procedure receives the handle's info record and one message:
//   MMIOM_OPEN  (lParam1 = file name)      0 when open, an MMIOERR_ code else
//   MMIOM_READ  (lParam1 = buffer, lParam2 = bytes)   bytes read, -1 on error;
//               the procedure advances lDiskOffset by what it read
//   MMIOM_SEEK  (lParam1 = offset, lParam2 = SEEK_SET|SEEK_CUR|SEEK_END)
//               the new offset, stored in lDiskOffset, or -1
//   MMIOM_CLOSE 0
// adwInfo words belong to the procedure (they are pointer-sized here, so a
// procedure can keep a file pointer in one).
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

using FOURCC = DWORD;
using HMMIO = Handle32<struct HmmioTag_>;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<std::uint8_t>(a)) |
           (static_cast<FOURCC>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<FOURCC>(static_cast<std::uint8_t>(d)) << 24);
}
inline constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
inline constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

inline constexpr UINT MMIOM_READ = 0;
inline constexpr UINT MMIOM_WRITE = 1;
inline constexpr UINT MMIOM_SEEK = 2;
inline constexpr UINT MMIOM_OPEN = 3;
inline constexpr UINT MMIOM_CLOSE = 4;

inline constexpr DWORD MMIO_READ = 0x0;
inline constexpr DWORD MMIO_ALLOCBUF = 0x10000;
inline constexpr UINT MMIO_FINDCHUNK = 0x10;
inline constexpr UINT MMIO_FINDRIFF = 0x20;
inline constexpr UINT MMIO_FINDLIST = 0x40;
inline constexpr DWORD MMIO_DIRTY = 0x10000000;
inline constexpr LONG MMIO_DEFAULTBUFFER = 8192;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMIOERR_FILENOTFOUND = 257;
inline constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
inline constexpr MMRESULT MMIOERR_CANNOTOPEN = 259;
inline constexpr MMRESULT MMIOERR_CANNOTCLOSE = 260;
inline constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
inline constexpr MMRESULT MMIOERR_CANNOTEXPAND = 264;
inline constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
inline constexpr MMRESULT MMIOERR_INVALIDFILE = 288;

struct MMIOINFO;
using LPMMIOPROC = LRESULT (*)(MMIOINFO* info, UINT message, LPARAM lParam1, LPARAM lParam2);

struct MMIOINFO {
    DWORD dwFlags;
    FOURCC fccIOProc;
    LPMMIOPROC pIOProc; // null: the plain-file procedure
    UINT wErrorRet;     // mmioOpenA's error code
    LONG cchBuffer;     // bytes of the read buffer
    char* pchBuffer;
    char* pchNext;    // next byte to read
    char* pchEndRead; // one past the last valid byte
    char* pchEndWrite;
    LONG lBufOffset;      // file offset of pchBuffer[0]
    LONG lDiskOffset;     // the procedure's file position
    ULONG_PTR adwInfo[3]; // the procedure's own words
    DWORD dwReserved1;
    DWORD dwReserved2;
    HMMIO hmmio;
};

// Chunk descriptor (five words).
struct MMCKINFO {
    FOURCC ckid;
    DWORD cksize;       // bytes of data
    FOURCC fccType;     // form type of "RIFF" and "LIST" chunks
    DWORD dwDataOffset; // file offset of the data
    DWORD dwFlags;
};

// Opens a file for reading; `info` (optional) gives the I/O procedure and
// receives wErrorRet.  Null on failure.
HMMIO mmioOpenA(const char* name, MMIOINFO* info, DWORD flags);
MMRESULT mmioClose(HMMIO mmio, UINT flags);
// Bytes read (fewer at the end of the file), -1 on error.
LONG mmioRead(HMMIO mmio, char* buffer, LONG bytes);
// The new offset, -1 on error.
LONG mmioSeek(HMMIO mmio, LONG offset, int origin);
// Reads the chunk header at the current position into `ck` and positions at
// its data (after the form type of "RIFF"/"LIST").  With MMIO_FINDCHUNK /
// FINDRIFF / FINDLIST it skips chunks until one matches ck->ckid (and for the
// last two ck->fccType), staying inside `parent` when given.  A chunk whose
// data would run past its parent's end is refused (MMIOERR_INVALIDFILE).
MMRESULT mmioDescend(HMMIO mmio, MMCKINFO* ck, const MMCKINFO* parent, UINT flags);
// Positions after the chunk's data and its pad byte.
MMRESULT mmioAscend(HMMIO mmio, MMCKINFO* ck, UINT flags);
// Direct buffer access: mmioGetInfo copies the buffer pointers out; the
// caller reads from pchNext up to pchEndRead and calls mmioAdvance (flag
// MMIO_READ) to refill from pchNext; mmioSetInfo hands pchNext back.  At the
// end of the file an advance leaves pchNext == pchEndRead.
MMRESULT mmioGetInfo(HMMIO mmio, MMIOINFO* info, UINT flags);
MMRESULT mmioSetInfo(HMMIO mmio, const MMIOINFO* info, UINT flags);
MMRESULT mmioAdvance(HMMIO mmio, MMIOINFO* info, UINT flags);
