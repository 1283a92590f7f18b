// Multimedia file I/O over an I/O procedure, with one read buffer per handle.
#include "platform/dsound/mmio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/port/port_local.h"

namespace {

// Serves mmio handles by keeping a window of the file in memory and asking an I/O procedure for
// bytes only when that window runs out. The public calls look the handle up, then work on its
// start, valid and next; reads drain the window and Fill replaces it. Chunk descent and ascent are
// built on the same reads and seeks. The procedure's own position, lDiskOffset, can run ahead of
// the reader's position, which is start + next. A handle comes from mmioOpenA and is gone after
// mmioClose.
struct Mmio {
    MMIOINFO info{};
    std::vector<char> buffer;
    // The buffer holds the file bytes [start, start + valid); reading continues
    // at start + next.
    LONG start = 0;
    LONG valid = 0;
    LONG next = 0;
};

// Handles live for the process; every open handle is closed by its owner.
plat::detail::HandleTable<Mmio>& Handles()
{
    static plat::detail::HandleTable<Mmio> table;
    return table;
}

Mmio* Find(HMMIO h) { return Handles().Get(h.value); }

// Word 0 holds the FILE pointer that MMIOM_OPEN stored; the other messages get it back through
// here.
crt::FILE* PlainFile(MMIOINFO* info) { return reinterpret_cast<crt::FILE*>(info->adwInfo[0]); }

// The plain-file procedure over the platform's runtime files.
LRESULT PlainProc(MMIOINFO* info, UINT message, LPARAM p1, LPARAM p2)
{
    switch (message) {
    case MMIOM_OPEN: {
        crt::FILE* f = crt::fopen(reinterpret_cast<const char*>(p1), "rb");
        info->adwInfo[0] = reinterpret_cast<ULONG_PTR>(f);
        info->lDiskOffset = 0;
        return f ? MMSYSERR_NOERROR : MMIOERR_CANNOTOPEN;
    }
    case MMIOM_CLOSE:
        if (PlainFile(info)) crt::fclose(PlainFile(info));
        info->adwInfo[0] = 0;
        return 0;
    case MMIOM_READ: {
        // An element size of 1 makes fread's result a byte count, so a short read at the end of
        // the file advances lDiskOffset by exactly what arrived.
        const std::size_t n = crt::fread(reinterpret_cast<void*>(p1), 1, static_cast<std::size_t>(p2), PlainFile(info));
        info->lDiskOffset += static_cast<LONG>(n);
        return static_cast<LRESULT>(n);
    }
    case MMIOM_SEEK:
        if (crt::fseek(PlainFile(info), static_cast<long>(p1), static_cast<int>(p2)) != 0) return -1;
        // p1 may be relative to any origin, so ftell supplies the absolute offset that Fill and
        // mmioSeek compare against.
        info->lDiskOffset = static_cast<LONG>(crt::ftell(PlainFile(info)));
        return info->lDiskOffset;
    default: return 0;
    }
}

LRESULT Call(Mmio& m, UINT message, LPARAM p1, LPARAM p2) { return m.info.pIOProc(&m.info, message, p1, p2); }

// Refills the buffer from file offset `at`; false on a read or seek error.
bool Fill(Mmio& m, LONG at)
{
    // Sequential reads skip the seek: after a full 8192-byte window at 0, lDiskOffset is already
    // 8192, the offset asked for next. A seek happens only when the two differ.
    if (m.info.lDiskOffset != at && Call(m, MMIOM_SEEK, at, SEEK_SET) != at) return false;
    const LRESULT got =
        Call(m, MMIOM_READ, reinterpret_cast<LPARAM>(m.buffer.data()), static_cast<LPARAM>(m.buffer.size()));
    // The count comes from a procedure the caller may supply. One larger than the buffer would put
    // valid past the end of the vector, so it counts as an error.
    if (got < 0 || got > static_cast<LRESULT>(m.buffer.size())) return false;
    m.start = at;
    m.valid = static_cast<LONG>(got);
    m.next = 0;
    return true;
}

LONG Position(const Mmio& m) { return m.start + m.next; }

// Derives the public pointers from the indexes. The indexes are the real state; the pointers in
// info are refreshed only here and go stale as reads move next.
void ExportPointers(Mmio& m)
{
    m.info.cchBuffer = static_cast<LONG>(m.buffer.size());
    m.info.pchBuffer = m.buffer.data();
    m.info.pchNext = m.buffer.data() + m.next;
    m.info.pchEndRead = m.buffer.data() + m.valid;
    m.info.pchEndWrite = m.buffer.data() + m.buffer.size();
    m.info.lBufOffset = m.start;
}

// Reads exactly `n` bytes (fewer only at the end of the file).
LONG ReadBytes(Mmio& m, char* out, LONG n)
{
    LONG done = 0;
    while (done < n) {
        // With the window used up, next equals valid, so Position is the first byte after it. A
        // refill that yields no bytes means the end of the file and ends the loop with a short
        // count.
        if (m.next >= m.valid) {
            if (!Fill(m, Position(m))) return -1;
            if (m.valid == 0) break;
        }
        const LONG take = std::min(n - done, m.valid - m.next);
        std::memcpy(out + done, m.buffer.data() + m.next, static_cast<std::size_t>(take));
        m.next += take;
        done += take;
    }
    return done;
}

bool ReadFourcc(Mmio& m, DWORD* out)
{
    unsigned char b[4];
    // The bytes are combined lowest first: 24 00 00 00 in hex gives 36. The top byte is widened to
    // DWORD first so that its shift doesn't reach an int's sign bit.
    if (ReadBytes(m, reinterpret_cast<char*>(b), 4) != 4) return false;
    *out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
    return true;
}

} // namespace

HMMIO mmioOpenA(const char* name, MMIOINFO* info, DWORD flags)
{
    if (!name) {
        if (info) info->wErrorRet = MMSYSERR_INVALPARAM;
        return nullptr;
    }
    // The procedure sees this local's info during MMIOM_OPEN and the table entry's info
    // afterwards, so it must keep its state in adwInfo and not remember the record's address.
    Mmio m;
    if (info) {
        m.info.pIOProc = info->pIOProc;
        std::memcpy(m.info.adwInfo, info->adwInfo, sizeof m.info.adwInfo);
    }
    if (!m.info.pIOProc) m.info.pIOProc = PlainProc;
    m.info.dwFlags = flags;
    const LONG size = (info && info->cchBuffer > 0) ? info->cchBuffer : MMIO_DEFAULTBUFFER;
    m.buffer.assign(static_cast<std::size_t>(size), 0);
    const LRESULT opened = Call(m, MMIOM_OPEN, reinterpret_cast<LPARAM>(name), 0);
    if (opened != MMSYSERR_NOERROR) {
        // Positive codes from the procedure reach the caller unchanged; a negative result becomes
        // MMIOERR_CANNOTOPEN.
        if (info) info->wErrorRet = opened > 0 ? static_cast<UINT>(opened) : MMIOERR_CANNOTOPEN;
        return nullptr;
    }
    const std::uint32_t h = Handles().Add(std::move(m));
    if (!h) {
        if (info) info->wErrorRet = MMIOERR_OUTOFMEMORY;
        return nullptr;
    }
    Mmio* added = Find(HMMIO{h});
    added->info.hmmio = HMMIO{h};
    if (info) info->wErrorRet = MMSYSERR_NOERROR;
    return HMMIO{h};
}

MMRESULT mmioClose(HMMIO h, UINT)
{
    Mmio* m = Find(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    const LRESULT r = Call(*m, MMIOM_CLOSE, 0, 0);
    // The entry goes even when the procedure reports a failed close, so the handle must not be
    // used again whatever the result.
    Handles().Remove(h.value);
    return r == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}

LONG mmioRead(HMMIO h, char* buffer, LONG bytes)
{
    Mmio* m = Find(h);
    if (!m || !buffer || bytes < 0) return -1;
    return ReadBytes(*m, buffer, bytes);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin)
{
    Mmio* m = Find(h);
    if (!m) return -1;
    std::int64_t target = 0;
    if (origin == SEEK_SET)
        target = offset;
    else if (origin == SEEK_CUR)
        target = std::int64_t{Position(*m)} + offset;
    else if (origin == SEEK_END) {
        // Only the procedure knows the file's length. The window is then emptied at the new
        // offset, so the next read refills from there.
        const LRESULT end = Call(*m, MMIOM_SEEK, offset, SEEK_END);
        if (end < 0) return -1;
        m->start = static_cast<LONG>(end);
        m->valid = m->next = 0;
        return static_cast<LONG>(end);
    } else {
        return -1;
    }
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    const auto t = static_cast<LONG>(target);
    // Inside the window only next moves. With start 8192 and valid 8192, targets 8192 to 16384
    // qualify; 16384 sets next to valid, and the next read refills.
    if (t >= m->start && t <= m->start + m->valid) {
        m->next = t - m->start;
        return t;
    }
    if (Call(*m, MMIOM_SEEK, t, SEEK_SET) != t) return -1;
    m->start = t;
    m->valid = m->next = 0;
    return t;
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, UINT flags)
{
    Mmio* m = Find(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    if (!ck) return MMSYSERR_INVALPARAM;
    const FOURCC wantId = (flags & MMIO_FINDRIFF) ? FOURCC_RIFF : (flags & MMIO_FINDLIST) ? FOURCC_LIST : ck->ckid;
    const FOURCC wantType = ck->fccType;
    const bool find = (flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
    // dwDataOffset lies before the form type and cksize includes it, so a RIFF chunk at 0 with
    // size 36 ends at 8 + 36 = 44. The sums are 64-bit because two DWORDs can overflow 32 bits.
    const std::int64_t end = parent ? std::int64_t{parent->dwDataOffset} + parent->cksize : std::int64_t{0x7FFFFFFF};
    for (;;) {
        MMCKINFO found{};
        const LONG at = Position(*m);
        if (at + std::int64_t{8} > end) return MMIOERR_CHUNKNOTFOUND;
        if (!ReadFourcc(*m, &found.ckid) || !ReadFourcc(*m, &found.cksize)) return MMIOERR_CHUNKNOTFOUND;
        found.dwDataOffset = static_cast<DWORD>(at + 8);
        const std::int64_t dataEnd = std::int64_t{found.dwDataOffset} + found.cksize;
        if (dataEnd > end || dataEnd > 0x7FFFFFFF) return MMIOERR_INVALIDFILE;
        const bool container = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
        if (container) {
            if (found.cksize < 4 || !ReadFourcc(*m, &found.fccType)) return MMIOERR_INVALIDFILE;
        }
        // Without a find flag the first chunk matches. MMIO_FINDCHUNK compares the id alone, the
        // other two also the form type. ck is written only on a match, so a failed search leaves
        // the caller's fields intact.
        const bool match = !find || (found.ckid == wantId &&
                                     (!(flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) || found.fccType == wantType));
        if (match) {
            *ck = found;
            return MMSYSERR_NOERROR;
        }
        // Skip this chunk and its pad byte.
        const std::int64_t skip = dataEnd + (found.cksize & 1);
        if (skip > 0x7FFFFFFF || mmioSeek(h, static_cast<LONG>(skip), SEEK_SET) < 0) return MMIOERR_CHUNKNOTFOUND;
    }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, UINT)
{
    Mmio* m = Find(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    if (!ck) return MMSYSERR_INVALPARAM;
    // Computed from the descriptor alone, so it works wherever reads inside the chunk have left
    // the position.
    const std::int64_t after = std::int64_t{ck->dwDataOffset} + ck->cksize + (ck->cksize & 1);
    if (after > 0x7FFFFFFF || mmioSeek(h, static_cast<LONG>(after), SEEK_SET) < 0) return MMIOERR_CANNOTSEEK;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioGetInfo(HMMIO h, MMIOINFO* info, UINT)
{
    Mmio* m = Find(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    if (!info) return MMSYSERR_INVALPARAM;
    ExportPointers(*m);
    *info = m->info;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO h, const MMIOINFO* info, UINT)
{
    Mmio* m = Find(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    // pchNext may equal the end of the valid bytes, meaning the caller has consumed them all.
    if (!info || info->pchNext < m->buffer.data() || info->pchNext > m->buffer.data() + m->valid)
        return MMSYSERR_INVALPARAM;
    m->next = static_cast<LONG>(info->pchNext - m->buffer.data());
    return MMSYSERR_NOERROR;
}

MMRESULT mmioAdvance(HMMIO h, MMIOINFO* info, UINT)
{
    Mmio* m = Find(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    if (info) {
        if (info->pchNext < m->buffer.data() || info->pchNext > m->buffer.data() + m->valid) return MMSYSERR_INVALPARAM;
        m->next = static_cast<LONG>(info->pchNext - m->buffer.data());
    }
    // Refills from pchNext, not from the window's end: with 8000 of 8192 bytes consumed, the new
    // window starts at 8000 and the 192 unread bytes are fetched again. The end of the file is no
    // error here; it gives an empty window.
    if (!Fill(*m, Position(*m))) return MMIOERR_CANNOTREAD;
    ExportPointers(*m);
    if (info) {
        info->pchBuffer = m->info.pchBuffer;
        info->pchNext = m->info.pchNext;
        info->pchEndRead = m->info.pchEndRead;
        info->pchEndWrite = m->info.pchEndWrite;
        info->lBufOffset = m->info.lBufOffset;
        info->lDiskOffset = m->info.lDiskOffset;
    }
    return MMSYSERR_NOERROR;
}
