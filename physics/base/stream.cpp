/*
 * Moves bytes between callers and C standard I/O files through buffers that can stage reads and
 * writes, and hands out those buffers through a list of factories. A stream call goes to
 * phStreamBuffer, which passes data on through the rawRead and rawWrite of the derived class; a
 * short transfer sets an error bit that makes later buffered calls return 0. The factory list and
 * the report streams are built on first use and registered for destruction by phBaseSystem::quit.
 * A factory must be installed before a stream is opened, or the stream sits on a null buffer.
 */
#include "physics/base/stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "physics/base/system.h"

// ---------------------------------------------------------------------------
// phStreamBuffer

phStreamBuffer::phStreamBuffer(int32_t readCapacity, int32_t writeCapacity)
    : m_readCapacity(std::max(readCapacity, 0)), m_writeCapacity(std::max(writeCapacity, 0))
{
    if (m_readCapacity > 0)
        m_readData = static_cast<char*>(phAllocate(static_cast<uint32_t>(m_readCapacity), MEMCLASS_BASE));
    if (m_writeCapacity > 0)
        m_writeData = static_cast<char*>(phAllocate(static_cast<uint32_t>(m_writeCapacity), MEMCLASS_BASE));
}

phStreamBuffer::~phStreamBuffer()
{
    phDeallocate(m_readData, static_cast<uint32_t>(m_readCapacity), MEMCLASS_BASE);
    phDeallocate(m_writeData, static_cast<uint32_t>(m_writeCapacity), MEMCLASS_BASE);
}

int32_t phStreamBuffer::write(const void* data, int32_t n)
{
    if (flags != 0 || n <= 0) return 0;
    const char* src = static_cast<const char*>(data);
    if (m_writeCapacity == 0) {
        int32_t written = rawWrite(src, n);
        if (written < n) flags |= WRITE_ERROR;
        return written;
    }
    // Fill the buffer and write it whole as long as the rest does not fit.
    int32_t done = 0;
    // With a capacity of 8, 6 bytes pending and n = 12, the first pass adds 2 bytes and writes 8,
    // the second writes 8 more, and the last 2 stay in the buffer. The comparison is strict, so
    // data that exactly fills the buffer waits for the next write or a flush.
    while (n - done > m_writeCapacity - m_writePosition) {
        int32_t chunk = m_writeCapacity - m_writePosition;
        std::memcpy(m_writeData + m_writePosition, src + done, static_cast<size_t>(chunk));
        m_writePosition = m_writeCapacity;
        if (rawWrite(m_writeData, m_writeCapacity) < m_writeCapacity) {
            // The count returned leaves out the chunk of this pass, even if the sink took part of
            // it. Clearing the position drops the staged bytes, so a later flush cannot send them
            // again.
            flags |= WRITE_ERROR;
            m_writePosition = 0;
            return done;
        }
        m_writePosition = 0;
        done += chunk;
    }
    std::memcpy(m_writeData + m_writePosition, src + done, static_cast<size_t>(n - done));
    m_writePosition += n - done;
    return n;
}

int32_t phStreamBuffer::read(void* data, int32_t n)
{
    if (flags != 0 || n <= 0) return 0;
    char* dst = static_cast<char*>(data);
    if (m_readCapacity == 0) {
        int32_t got = rawRead(dst, n);
        if (got < n) flags |= READ_ERROR;
        return got;
    }
    int32_t done = 0;
    while (done < n) {
        if (m_readPosition == m_readLength) {
            m_readPosition = 0;
            m_readLength = rawRead(m_readData, m_readCapacity);
            if (m_readLength < m_readCapacity) flags |= READ_ERROR;
            if (m_readLength <= 0) {
                m_readLength = 0;
                break;
            }
        }
        int32_t chunk = std::min(n - done, m_readLength - m_readPosition);
        std::memcpy(dst + done, m_readData + m_readPosition, static_cast<size_t>(chunk));
        m_readPosition += chunk;
        done += chunk;
    }
    return done;
}

bool phStreamBuffer::flushWriteBuffer()
{
    if (m_writePosition == 0) return true;
    int32_t pending = m_writePosition;
    // Cleared before anything can fail, so the pending bytes are sent at most once: with an error
    // bit set, or after a short write, they are dropped and false is returned.
    m_writePosition = 0;
    if (flags != 0) return false;
    if (rawWrite(m_writeData, pending) < pending) {
        flags |= WRITE_ERROR;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// phStdFileStreamBuffer

phStdFileStreamBuffer::~phStdFileStreamBuffer()
{
    flushWriteBuffer();
    if (m_file) {
        // fclose would flush by itself, but a file that is not owned, such as stdout, stays open
        // and needs this to push its bytes out.
        std::fflush(m_file);
        if (m_ownsFile) std::fclose(m_file);
    }
}

int32_t phStdFileStreamBuffer::rawRead(void* data, int32_t n)
{
    return static_cast<int32_t>(std::fread(data, 1, static_cast<size_t>(n), m_file));
}

int32_t phStdFileStreamBuffer::rawWrite(const void* data, int32_t n)
{
    return static_cast<int32_t>(std::fwrite(data, 1, static_cast<size_t>(n), m_file));
}

void phStdFileStreamBuffer::flush() { std::fflush(m_file); }

void phStdFileStreamBuffer::seek(int32_t offset, int32_t whence) { std::fseek(m_file, offset, whence); }

// ---------------------------------------------------------------------------
// Factories

phStreamBuffer* phDefaultStreamFactory::openFile(const char* name, int32_t mode)
{
    static constexpr const char* kModes[] = {nullptr, "rb", "wb", "ab"};
    if (mode < MODE_READ || mode > MODE_APPEND || name == nullptr) return nullptr;
    FILE* file = std::fopen(name, kModes[mode]);
    if (!file) return nullptr;
    return phNew<phStdFileStreamBuffer>(MEMCLASS_BASE, file, true);
}

phStreamBuffer* phDefaultStreamFactory::openStd(int32_t id)
{
    FILE* file = id == STD_IN ? stdin : id == STD_OUT ? stdout : stderr;
    return phNew<phStdFileStreamBuffer>(MEMCLASS_BASE, file, false);
}

namespace {

// The installed factories, in order.  A singleton: created on first use,
// destroyed by quit.
class FactoryList : public phBaseObject {
public:
    ~FactoryList() override { clear(); }
    phMemoryClass memoryClass() const override { return MEMCLASS_SINGLETON; }
    // Reached from phRemoveStreamFactories and from the destructor; emptying the array after the
    // deletes keeps the second call from deleting the factories again.
    void clear()
    {
        for (phStreamFactory* f : factories) delete f;
        factories.clear();
    }
    phArray<phStreamFactory*> factories;
};

FactoryList* g_factoryList = nullptr;

FactoryList* factoryList()
{
    if (!g_factoryList) {
        g_factoryList = phNew<FactoryList>(MEMCLASS_SINGLETON);
        phBaseSystem::registerSingleton(g_factoryList, &g_factoryList);
    }
    return g_factoryList;
}

} // namespace

void phInstallStreamFactory(phStreamFactory* factory) { factoryList()->factories.pushBack(factory); }

void phRemoveStreamFactories()
{
    if (g_factoryList) g_factoryList->clear();
}

phStreamBuffer* phOpenStdStream(int32_t id)
{
    for (phStreamFactory* f : factoryList()->factories)
        if (phStreamBuffer* b = f->openStd(id)) return b;
    return phNew<phNullStreamBuffer>(MEMCLASS_BASE);
}

phStreamBuffer* phOpenFileStream(const char* name, int32_t mode)
{
    for (phStreamFactory* f : factoryList()->factories)
        if (phStreamBuffer* b = f->openFile(name, mode)) return b;
    return phNew<phNullStreamBuffer>(MEMCLASS_BASE);
}

// ---------------------------------------------------------------------------
// phOstream / phIstream

phOstream::~phOstream()
{
    if (m_ownsBuffer) delete m_buffer;
}

void phOstream::write(const char* text) { m_buffer->write(text, static_cast<int32_t>(std::strlen(text))); }

void phOstream::writeInt(int32_t value) { printf("%i", value); }

void phOstream::printf(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had: for 300 characters n is 300, but
    // the array holds 255 and a terminator, so 255 are written.
    m_buffer->write(text, std::min(n, 255));
}

void phOstream::setBuffer(phStreamBuffer* buffer, bool ownsBuffer)
{
    // Pending bytes live in the old buffer and must leave before it is deleted or let go. The new
    // buffer must not be the current one when that is owned, since it is deleted before the
    // switch.
    m_buffer->flushWriteBuffer();
    if (m_ownsBuffer) delete m_buffer;
    m_buffer = buffer;
    m_ownsBuffer = ownsBuffer;
}

void phOstream::flush()
{
    // Order matters: the first call moves staged bytes into the sink, and only then can the sink
    // push them on.
    m_buffer->flushWriteBuffer();
    m_buffer->flush();
}

void phOstream::endl()
{
    put('\n');
    flush();
}

phIstream::~phIstream()
{
    if (m_ownsBuffer) delete m_buffer;
}

int32_t phIstream::getChar()
{
    // Unsigned, so that a byte 0xFF comes back as 255 and cannot be mistaken for the -1 that means
    // no byte.
    unsigned char c;
    return m_buffer->read(&c, 1) == 1 ? c : -1;
}

bool phIstream::readInt32(int32_t* value)
{
    unsigned char b[4];
    // The bytes 78 56 34 12 give 0x12345678 on any host. A short read has still consumed the bytes
    // it got.
    if (m_buffer->read(b, 4) != 4) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                  static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool phIstream::readFloat32(float* value)
{
    int32_t bits;
    if (!readInt32(&bits)) return false;
    std::memcpy(value, &bits, 4);
    return true;
}

// ---------------------------------------------------------------------------
// phReportStreams

namespace {
phReportStreams* g_reportStreams = nullptr;
}

phReportStreams::phReportStreams()
    : out(phOpenStdStream(phStreamFactory::STD_OUT), true), err(phOpenStdStream(phStreamFactory::STD_ERR), true)
{
}

phReportStreams* phReportStreams::getInstance()
{
    if (!g_reportStreams) {
        g_reportStreams = phNew<phReportStreams>(MEMCLASS_SINGLETON);
        phBaseSystem::registerSingleton(g_reportStreams, &g_reportStreams);
    }
    return g_reportStreams;
}

void phReportStreams::reopenRefused()
{
    // Only a null buffer is replaced, so a working stream keeps its buffer; if the factories still
    // give none, another null buffer takes its place.
    if (out.buffer()->getKind() == phStreamBuffer::KIND_NULL)
        out.setBuffer(phOpenStdStream(phStreamFactory::STD_OUT), true);
    if (err.buffer()->getKind() == phStreamBuffer::KIND_NULL)
        err.setBuffer(phOpenStdStream(phStreamFactory::STD_ERR), true);
}

phReportStreams* phFindReportStreams() { return g_reportStreams; }
