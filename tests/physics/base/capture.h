// Test helpers: a stream buffer that writes into a string (optionally
// accepting only a limited number of bytes per raw write), and a factory
// that opens such buffers for the standard stream ids.
#pragma once

#include <string>

#include "physics/base/stream.h"

class StringStreamBuffer : public phStreamBuffer {
public:
    explicit StringStreamBuffer(std::string* sink, int32_t writeCapacity = 0, int32_t rawLimit = 1 << 30)
        : phStreamBuffer(0, writeCapacity), m_sink(sink), m_rawLimit(rawLimit)
    {
    }
    ~StringStreamBuffer() override { flushWriteBuffer(); }
    int32_t rawRead(void*, int32_t) override { return 0; }
    int32_t rawWrite(const void* data, int32_t n) override
    {
        int32_t take = n < m_rawLimit ? n : m_rawLimit;
        m_sink->append(static_cast<const char*>(data), static_cast<size_t>(take));
        ++rawWrites;
        return take;
    }
    void flush() override { ++flushes; }
    void seek(int32_t, int32_t) override {}
    Kind getKind() const override { return KIND_OTHER; }

    int rawWrites = 0;
    int flushes = 0;

private:
    std::string* m_sink;
    int32_t m_rawLimit;
};

// Standard output goes to `out`, everything else to `err`.
class CaptureFactory : public phStreamFactory {
public:
    CaptureFactory(std::string* out, std::string* err) : m_out(out), m_err(err) {}
    phStreamBuffer* openFile(const char*, int32_t) override { return nullptr; }
    phStreamBuffer* openStd(int32_t id) override
    {
        return phNew<StringStreamBuffer>(MEMCLASS_BASE, id == STD_OUT ? m_out : m_err);
    }
    phString getName() const override { return "Capture"; }

private:
    std::string* m_out;
    std::string* m_err;
};
