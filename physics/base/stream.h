// The physics library's small stream layer: stream buffers made by
// replaceable factories, output and input streams over them, and the two
// report streams (standard output for the banner, standard error for error
// and warning reports).  Streams never fail loudly: a buffer that cannot be
// opened is a null buffer whose error bit refuses all work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "physics/base/object.h"

using phString = std::basic_string<char, std::char_traits<char>, phStlAllocator<char, MEMCLASS_STRING>>;

// Source or sink of bytes with optional read and write buffering (no
// buffering when a capacity is 0).  Once an error bit is set, buffered reads
// and writes do nothing.
class phStreamBuffer : public phBaseObject {
public:
    enum : uint32_t { READ_ERROR = 1u, WRITE_ERROR = 2u };
    enum Kind : int32_t { KIND_NULL = 0, KIND_STD_FILE = 1, KIND_OTHER = 2 };

    phStreamBuffer(int32_t readCapacity = 0, int32_t writeCapacity = 0);
    // Frees the buffers.  Derived destructors flush pending output first (the
    // base cannot: its rawWrite is gone by then).
    ~phStreamBuffer() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_BASE; }

    // Unbuffered transfers; return the count moved.
    virtual int32_t rawRead(void* data, int32_t n) = 0;
    virtual int32_t rawWrite(const void* data, int32_t n) = 0;
    // Pushes data the underlying sink holds to its destination.
    virtual void flush() = 0;
    virtual void seek(int32_t offset, int32_t whence) = 0;
    virtual Kind getKind() const = 0;

    // Buffered write of n bytes; returns the count accepted (0 once an error
    // bit is set).  A short raw write sets WRITE_ERROR.
    int32_t write(const void* data, int32_t n);
    // Buffered read of up to n bytes; returns the count delivered.  A short
    // raw read sets READ_ERROR.
    int32_t read(void* data, int32_t n);
    // Writes out what the write buffer holds; returns false on a short write.
    bool flushWriteBuffer();

    uint32_t flags = 0;

private:
    char* m_readData = nullptr;
    int32_t m_readPosition = 0, m_readLength = 0, m_readCapacity = 0;
    char* m_writeData = nullptr;
    int32_t m_writePosition = 0, m_writeCapacity = 0;
};

// Refuses everything: made when no factory can open a stream.
class phNullStreamBuffer : public phStreamBuffer {
public:
    phNullStreamBuffer() { flags |= READ_ERROR; }
    int32_t rawRead(void*, int32_t) override { return 0; }
    int32_t rawWrite(const void*, int32_t) override { return 0; }
    void flush() override {}
    void seek(int32_t, int32_t) override {}
    Kind getKind() const override { return KIND_NULL; }
};

// Over a C standard I/O file; closes it on destruction only when owned.
class phStdFileStreamBuffer : public phStreamBuffer {
public:
    phStdFileStreamBuffer(FILE* file, bool ownsFile, int32_t readCapacity = 0, int32_t writeCapacity = 0)
        : phStreamBuffer(readCapacity, writeCapacity), m_file(file), m_ownsFile(ownsFile)
    {
    }
    ~phStdFileStreamBuffer() override;
    int32_t rawRead(void* data, int32_t n) override;
    int32_t rawWrite(const void* data, int32_t n) override;
    void flush() override;
    void seek(int32_t offset, int32_t whence) override;
    Kind getKind() const override { return KIND_STD_FILE; }
    FILE* file() const { return m_file; }

private:
    FILE* m_file;
    bool m_ownsFile;
};

// Makes stream buffers.  Installed factories are asked in order; the first
// non-null answer is used.
class phStreamFactory : public phBaseObject {
public:
    // Modes of openFile.
    enum : int32_t { MODE_READ = 1, MODE_WRITE = 2, MODE_APPEND = 3 };
    // Standard stream ids of openStd.
    enum : int32_t { STD_IN = 0, STD_OUT = 1, STD_ERR = 2 };

    // Returns a new buffer (the caller owns it) or null.
    virtual phStreamBuffer* openFile(const char* name, int32_t mode) = 0;
    virtual phStreamBuffer* openStd(int32_t id) = 0;
    virtual phString getName() const = 0;
};

// Standard I/O files: modes 1 "rb", 2 "wb", 3 "ab" (others give null); std
// ids 0 standard input, 1 standard output, anything else standard error.
class phDefaultStreamFactory : public phStreamFactory {
public:
    phStreamBuffer* openFile(const char* name, int32_t mode) override;
    phStreamBuffer* openStd(int32_t id) override;
    phString getName() const override { return "DefaultStreambufSource"; }
};

// Appends a factory to the installed list (the list takes ownership; quit
// destroys it).
void phInstallStreamFactory(phStreamFactory* factory);
// Destroys every installed factory.
void phRemoveStreamFactories();
// First buffer the installed factories give, or a null buffer (error bit
// set) when none does.  The caller owns the result.
phStreamBuffer* phOpenStdStream(int32_t id);
phStreamBuffer* phOpenFileStream(const char* name, int32_t mode);

class phOstream : public phBaseObject {
public:
    // `ownsBuffer`: destroy the buffer with the stream.
    phOstream(phStreamBuffer* buffer, bool ownsBuffer) : m_buffer(buffer), m_ownsBuffer(ownsBuffer) {}
    ~phOstream() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_BASE; }

    void put(char c) { write(&c, 1); }
    void write(const char* text);
    void write(const void* data, int32_t n) { m_buffer->write(data, n); }
    // Writes the integer as "%i".
    void writeInt(int32_t value);
    // Formats into 255 characters at most (longer output is cut) and writes.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes out the buffer's pending data, then flushes the buffer's sink.
    void flush();
    // A newline, then flush.
    void endl();
    phStreamBuffer* buffer() const { return m_buffer; }
    // Writes out what is pending, drops the old buffer (destroying it when
    // owned) and continues on `buffer`.
    void setBuffer(phStreamBuffer* buffer, bool ownsBuffer);

private:
    phStreamBuffer* m_buffer;
    bool m_ownsBuffer;
};

class phIstream : public phBaseObject {
public:
    phIstream(phStreamBuffer* buffer, bool ownsBuffer) : m_buffer(buffer), m_ownsBuffer(ownsBuffer) {}
    ~phIstream() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_BASE; }

    // Next byte, or -1 when none could be read.
    int32_t getChar();
    // Four raw little-endian bytes; false (value untouched) when short.
    bool readInt32(int32_t* value);
    bool readFloat32(float* value);
    int32_t read(void* data, int32_t n) { return m_buffer->read(data, n); }
    phStreamBuffer* buffer() const { return m_buffer; }

private:
    phStreamBuffer* m_buffer;
    bool m_ownsBuffer;
};

// The two report streams: `out` on standard stream 1 for the banner, `err`
// on standard stream 2 for error and warning reports.  A singleton created
// on first use and destroyed by phBaseSystem::quit.
class phReportStreams : public phBaseObject {
public:
    static phReportStreams* getInstance();
    phMemoryClass memoryClass() const override { return MEMCLASS_SINGLETON; }

    // Streams made before any factory was installed sit on null buffers;
    // this opens them again through the factories installed now.
    void reopenRefused();

    phOstream out;
    phOstream err;

    phReportStreams();
};

// The report streams if they exist already, else null (nothing is created).
phReportStreams* phFindReportStreams();
