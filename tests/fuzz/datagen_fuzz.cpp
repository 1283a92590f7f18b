// Feeds arbitrary text to the sample-data generators' source parsers
// (textures, sounds, language tables, LightWave objects and scenes,
// configuration text) and renders what they accept, so a bad source can only
// be refused, never crash a build.
#include <string>
#include <vector>

#include "tools/cfbc/cfb_writer.h"
#include "tools/datagen/langgen.h"
#include "tools/datagen/lwogen.h"
#include "tools/datagen/lwsgen.h"
#include "tools/datagen/texgen.h"
#include "tools/datagen/wavgen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::vector<TexGenSpec> textures;
    if (TexGen_Parse(text, "fuzz", textures, &error))
        for (const TexGenSpec& t : textures)
            if (static_cast<long>(t.width) * t.height <= 256 * 256) TexGen_Render(t);
    std::vector<WavGenSpec> sounds;
    if (WavGen_Parse(text, "fuzz", sounds, &error))
        for (const WavGenSpec& s : sounds)
            if (s.seconds <= 0.5) WavGen_Build(WavGen_Render(s), WAVGEN_RATE);
    std::vector<LangGenTable> tables;
    LangGen_Parse(text, "fuzz", tables, &error);
    std::vector<LwoGenObject> objects;
    if (LwoGen_Parse(text, "fuzz", objects, &error))
        for (const LwoGenObject& o : objects) o.object.Build();
    std::vector<LwsGenScene> scenes;
    if (LwsGen_Parse(text, "fuzz", scenes, &error))
        for (const LwsGenScene& s : scenes) s.scene.Build();
    std::vector<CfbEntry> entries;
    if (Cfb_Parse(text, entries, &error)) Cfb_Build(entries);
    return 0;
}
