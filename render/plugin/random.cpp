#include "render/plugin/random.h"

#include "render/core/engine.h"

namespace {

constexpr std::int32_t kTableWords = 31;
constexpr std::int32_t kLag = 3; // front runs this many words ahead of rear
constexpr std::int32_t kWarmUpDraws = 310;
constexpr std::uint32_t kSeed = 0x9A319039u;

struct RandomData {
    std::uint32_t* table;
    std::uint32_t* front;
    std::uint32_t* rear;
    std::uint32_t* end; // table + kTableWords
};

// Set at engine start, cleared at stop.
RandomData* gRandom = nullptr;

RandomData* dataAt(void* instance, std::int32_t offset)
{
    return reinterpret_cast<RandomData*>(static_cast<std::uint8_t*>(instance) + offset);
}

} // namespace

std::int32_t GpRandomDataSize() { return sizeof(RandomData); }

void* GpRandomOpen(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    RandomData* data = dataAt(instance, offset);
    data->table = static_cast<std::uint32_t*>(GrMalloc(kTableWords * sizeof(std::uint32_t)));
    if (!data->table) {
        return nullptr;
    }
    // The seed words come from a 32-bit linear congruential step.
    data->table[0] = kSeed;
    for (std::int32_t i = 1; i < kTableWords; ++i) {
        data->table[i] = data->table[i - 1] * 1103515245u + 12345u;
    }
    data->front = data->table + kLag;
    data->rear = data->table;
    data->end = data->table + kTableWords;
    gRandom = data;
    for (std::int32_t i = 0; i < kWarmUpDraws; ++i) {
        GpRandomNext();
    }
    return instance;
}

void* GpRandomClose(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    RandomData* data = dataAt(instance, offset);
    GrFree(data->table);
    data->table = data->front = data->rear = data->end = nullptr;
    if (gRandom == data) {
        gRandom = nullptr;
    }
    return instance;
}

// front holds the oldest word of the window (x[n-31]) and rear the word three
// behind the newest (x[n-3]); the sum replaces the oldest.
std::uint32_t GpRandomNext()
{
    RandomData* data = gRandom;
    *data->front += *data->rear;
    const std::uint32_t result = *data->front >> 1;
    bool frontWrapped = false;
    if (++data->front == data->end) {
        data->front = data->table;
        frontWrapped = true;
    }
    if (++data->rear == data->end && !frontWrapped) {
        data->rear = data->table;
    }
    return result;
}

int GpRandomPluginAttach()
{
    const std::int32_t offset =
        GrEngineRegisterPlugin(sizeof(RandomData), grRANDOMPLUGINID, GpRandomOpen, GpRandomClose);
    return offset >= 0 ? 1 : 0;
}
