/*
 * Stores one byte in each texture's extension and tells the Direct3D 8 driver where to find it.
 * GpAnisotPluginAttach registers the callbacks and sets extensionOffset, which Open and the
 * accessors rely on. Open passes that offset to the driver, and the Close that brings openCount
 * back to zero replaces it with 0.
 */
#include "render/plugin/anisot.h"

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/d3d8/d3d8.h"

namespace {

std::int32_t extensionOffset = -1;
std::int32_t openCount = 0;

std::uint8_t* ByteOf(const void* texture, std::int32_t offset)
{
    return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(texture)) + offset;
}

// The driver reads the byte only while an engine with the plugin is open.
void* Open(void* instance, std::int32_t, std::int32_t)
{
    ++openCount;
    GrD3D8SetAnisotropyPluginOffset(extensionOffset);
    return instance;
}

void* Close(void* instance, std::int32_t, std::int32_t)
{
    if (--openCount == 0) {
        GrD3D8SetAnisotropyPluginOffset(0);
    }
    return instance;
}

void* Construct(void* texture, std::int32_t offset, std::int32_t)
{
    *ByteOf(texture, offset) = 1;
    return texture;
}

void* Destruct(void* texture, std::int32_t, std::int32_t) { return texture; }

void* Copy(void* destination, const void* source, std::int32_t offset, std::int32_t)
{
    *ByteOf(destination, offset) = *ByteOf(source, offset);
    return destination;
}

std::int32_t Size(const void* texture, std::int32_t offset, std::int32_t)
{
    // Zero means there is nothing to save: a texture that comes back without the data keeps the 1
    // that Construct gave it.
    return static_cast<const GrTexture*>(texture)->raster && *ByteOf(texture, offset) != 1 ? 4 : 0;
}

GrStream* Write(GrStream* stream, std::int32_t, const void* texture, std::int32_t offset, std::int32_t)
{
    if (!static_cast<const GrTexture*>(texture)->raster) {
        return nullptr;
    }
    // The value goes first and three zero bytes follow, which makes a little-endian 32-bit word: 8
    // is written as 08 00 00 00.
    const std::uint8_t word[4] = {*ByteOf(texture, offset), 0, 0, 0};
    return GrStreamWrite(stream, word, 4);
}

GrStream* Read(GrStream* stream, std::int32_t length, void* texture, std::int32_t offset, std::int32_t)
{
    std::uint8_t word[4];
    // The length is tested before reading, so a chunk of another size consumes nothing here. Only
    // the first of the four bytes is kept.
    if (length != 4 || !texture || GrStreamRead(stream, word, 4) != 4) {
        GrErrorRecord(grERRORREAD);
        return nullptr;
    }
    *ByteOf(texture, offset) = word[0];
    return stream;
}

} // namespace

int GpAnisotPluginAttach()
{
    if (GrEngineRegisterPlugin(0, gpANISOTPLUGINID, Open, Close) < 0) {
        return 0;
    }
    const std::int32_t offset = GrTextureRegisterPlugin(1, gpANISOTPLUGINID, Construct, Destruct, Copy);
    if (offset < 0 || GrTextureRegisterPluginStream(gpANISOTPLUGINID, Read, Write, Size) < 0) {
        return 0;
    }
    // Set only after both texture registrations succeed, so after a failure the accessors still
    // behave as if there were no plugin.
    extensionOffset = offset;
    GrD3D8SetAnisotropyPluginOffset(offset);
    return 1;
}

std::uint8_t GpAnisotGetMaxAnisotropy()
{
    const D3DCAPS8* caps = GrD3D8GetCaps();
    // Without device capabilities the answer is 1, the same value a new texture carries.
    return caps ? static_cast<std::uint8_t>(caps->MaxAnisotropy) : 1;
}

GrTexture* GpAnisotTextureSetMaxAnisotropy(GrTexture* texture, std::uint8_t value)
{
    if (!texture) {
        return nullptr;
    }
    if (extensionOffset >= 0) {
        *ByteOf(texture, extensionOffset) = value;
    }
    return texture;
}

std::uint8_t GpAnisotTextureGetMaxAnisotropy(const GrTexture* texture)
{
    return texture && extensionOffset >= 0 ? *ByteOf(texture, extensionOffset) : 1;
}
