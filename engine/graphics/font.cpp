#include "engine/graphics/font.h"

#include "engine/core/namedlist.h"
#include "engine/core/strokefont.h"

namespace {

// Engine session: Font_Open .. Font_Close.
struct FontModule {
    NamedList* names;
    float referenceWidth;
    float referenceHeight;
};

FontModule g_font;

} // namespace

void Font_Open(float workWidth, float workHeight)
{
    Font_Close();
    g_font.names = NamedList_Create();
    g_font.referenceWidth = workWidth;
    g_font.referenceHeight = workHeight;
    StrokeFont_Init();
}

void Font_Close()
{
    NamedList_Destroy(&g_font.names);
    g_font = FontModule{};
}
