#pragma once
// The engine over the recording driver with the world library attached,
// and textures found by name in a dictionary of the test's own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/core/chunk.h"
#include "render/core/stream.h"
#include "render/core/texture.h"
#include "render/world/world.h"
#include "render/world/world_local.h"
#include "tests/render/core/test_engine.h"
#include "tests/render/core/stream_helpers.h"

class WorldTest : public EngineTest {
protected:
    void RegisterPlugins() override { ASSERT_EQ(GpWorldPluginAttach(), 1); }

    void SetUp() override
    {
        EngineTest::SetUp();
        dict_ = GrTexDictionaryCreate();
        ASSERT_NE(dict_, nullptr);
        GrTexDictionarySetCurrent(dict_);
    }

    void TearDown() override
    {
        GrTexDictionarySetCurrent(nullptr);
        GrTexDictionaryDestroy(dict_);
        EngineTest::TearDown();
    }

    // A texture without a raster, named `name`, held by the dictionary (the
    // reference returned is the caller's).
    GrTexture* NamedTexture(const char* name)
    {
        GrTexture* texture = GrTextureCreate(nullptr);
        GrTextureSetName(texture, name);
        GrTexDictionaryAddTexture(dict_, texture);
        GrTextureAddRef(texture);
        return texture;
    }

    GrTexDictionary* dict_ = nullptr;
};
