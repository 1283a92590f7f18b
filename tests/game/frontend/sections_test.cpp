// Text files of timed sections: reading (texts looked up, items without
// three numbers skipped, at most 32 items), the automatic advance through
// every section with its fades, holding, following the focus, the image
// slots, and drawing with shadows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/graphics/sprite.h"
#include "tests/game/frontend/frontend_fixture.h"

namespace {

using namespace fetest;

class Sections : public FrontEndTest {};

// Three sections that the tests below count on in detail. Section0 has a malformed item between
// two good ones, Section1 loads its image late and centres its text, and Section2 fades for half
// its display time, so it is whole only at its midpoint. Changing a time here changes the step
// table and the update counts further down.
const char* const kText = R"(Section0
    DisplayTime = 1.0
    FadeTime = 0.25
    Item0 = 100,50,1.0
    Item0Text = LS_TITLE
    Item0Colour = 200,100,50
    Item0Alpha = 128
    Item1 = 10,20
    Item1Text = SKIPPED
    Item2 = 320, 300, 0.5
    Item2Text = plain words
    Item2Image = GFX\FrontEnd\Star.png
    Item2Box = 40,40
    Item2Spacing = 1.5
Section1
    DisplayTime = 1.0
    FadeTime = 0.25
    DeferLoad = TRUE
    Secondary = TRUE
    Centre = TRUE
    Item0 = 320,100,1.0
    Item0Text = CENTRED
    Item0Image = GFX\FrontEnd\Panel.png
Section2
    DisplayTime = 1.0
    FadeTime = 0.5
    Item0 = 0,0,1
    Item0Text = LAST
)";

// Credits only names the file, so its sections advance by time. Options has four items against
// three sections, which lets the focus run past the last section. Engine names a file that the
// tests do not write.
const char* const kScreens = R"(FrontEnd_Credits
    TextFile = Configs\FrontEnd\CreditsText.cfg
FrontEnd_Options
    IndexedText = TRUE
    TextFile = Configs\FrontEnd\CreditsText.cfg
    Item0
        Text = LS_MAIN_PLAY
    Item1
        Text = LS_MAIN_PLAY
    Item2
        Text = LS_MAIN_PLAY
    Item3
        Text = LS_MAIN_PLAY
FrontEnd_Engine
    StaticText = TRUE
    TextFile = Configs\FrontEnd\Missing.cfg
)";

// Tests call this after UseSet and before InFrontEnd, because the body run by InFrontEnd already
// finds the text file loaded.
void UseSections()
{
    FrontEndTest::Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    FrontEndTest::Config("Configs\\FrontEnd\\CreditsText.cfg", kText);
}

TEST_F(Sections, Reading)
{
    UseSet("frontend");
    UseSections();
    // Capturing has to begin before InFrontEnd: the warning comes while the file is read, which is
    // over when the body starts.
    testing::internal::CaptureStderr();
    InFrontEnd([] {
        FrontEndSectionFile& file = Screen(FrontEnd_Credits).textFile;
        ASSERT_EQ(file.loaded, 1);
        ASSERT_EQ(file.count, 3);
        EXPECT_EQ(file.alphaFactor, 1.0f);
        const FrontEndSection& s0 = file.sections[0];
        EXPECT_EQ(s0.displayTime, 1.0f);
        EXPECT_EQ(s0.fadeTime, 0.25f);
        // The skipped Item1 keeps its place, so an index in the array still equals the number in
        // the item's name.
        ASSERT_EQ(s0.itemCount, 3);
        EXPECT_STREQ(s0.items[0].text, "VOST KART RACING"); // an "LS" id is looked up
        EXPECT_EQ((std::vector<int>{s0.items[0].colour[0], s0.items[0].colour[1], s0.items[0].colour[2],
                                    s0.items[0].colour[3]}),
                  (std::vector<int>{200, 100, 50, 128}));
        // No font is given in the text, so this is the default of an ordinary section.
        EXPECT_EQ(s0.items[0].font, 1);
        // Two numbers: skipped, but counted.
        EXPECT_EQ(s0.items[1].text, nullptr);
        EXPECT_STREQ(s0.items[2].text, "plain words");
        EXPECT_EQ((std::vector<float>{s0.items[2].x, s0.items[2].y, s0.items[2].scale, s0.items[2].boxW,
                                      s0.items[2].boxH, s0.items[2].spacing}),
                  (std::vector<float>{320, 300, 0.5f, 40, 40, 1.5f}));
        EXPECT_NE(s0.items[2].image, nullptr); // preloaded
        const FrontEndSection& s1 = file.sections[1];
        EXPECT_EQ(s1.deferLoad, 1);
        EXPECT_EQ(s1.centre, 1);
        EXPECT_EQ(s1.items[0].font, 2);        // a secondary section's default
        EXPECT_EQ(s1.items[0].image, nullptr); // loaded when shown
        // Asking for a section out of range gives null, whereas setting one is clamped: 9 becomes
        // 2, the last of the three.
        EXPECT_EQ(FrontEnd_GetSection(&file, 3), nullptr);
        EXPECT_EQ(FrontEnd_GetSection(&file, -1), nullptr);
        FrontEnd_SetSection(&file, 9);
        EXPECT_EQ(file.current, 2);
        // A file that does not load leaves the record empty.
        EXPECT_EQ(Screen(FrontEnd_Engine).textFile.loaded, 0);
        EXPECT_EQ(Screen(FrontEnd_Engine).textFile.count, 0);
    });
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("Item1 is not three numbers"), std::string::npos) << warnings;
}

TEST_F(Sections, EverySectionShowsInTurnWithItsFades)
{
    UseSet("frontend");
    UseSections();
    InFrontEnd([] {
        // The sections are updated directly rather than through Step, so the timer moves only by
        // the amounts given here. 0.125 is exact in binary, so eight updates make exactly 1.0.
        FrontEndSectionFile& file = Screen(FrontEnd_Credits).textFile;
        // Alpha: timer / fade time while fading in, (display - timer) / fade
        // time while fading out, whole in between.
        const struct {
            // State expected after each update. In section 0 the first gives 0.125 / 0.25 = 0.5,
            // the seventh (1 - 0.875) / 0.25 = 0.5 and the eighth 0. The ninth goes past 1.0 and
            // only changes the section, so sections 1 and 2 take nine rows each, the first being
            // the change.
            int32_t section;
            float alpha;
        } steps[] = {
            // Section 0 (display 1, fade 0.25), timer 0.125 .. 1.0:
            {0, 0.5f},
            {0, 1.0f},
            {0, 1.0f},
            {0, 1.0f},
            {0, 1.0f},
            {0, 1.0f},
            {0, 0.5f},
            {0, 0.0f},
            // past 1.0 the next section comes (its alpha as it was); section 1 alike:
            {1, 0.0f},
            {1, 0.5f},
            {1, 1.0f},
            {1, 1.0f},
            {1, 1.0f},
            {1, 1.0f},
            {1, 1.0f},
            {1, 0.5f},
            {1, 0.0f},
            // section 2, the last (fade 0.5), shows too, then section 0 again:
            {2, 0.0f},
            {2, 0.25f},
            {2, 0.5f},
            {2, 0.75f},
            {2, 1.0f},
            {2, 0.75f},
            {2, 0.5f},
            {2, 0.25f},
            {2, 0.0f},
            {0, 0.0f},
        };
        int32_t n = 0;
        for (const auto& s : steps) {
            FrontEnd_UpdateSections(&file, 0.125f);
            EXPECT_EQ(file.current, s.section) << "step " << n;
            EXPECT_FLOAT_EQ(file.sections[file.current].alpha, s.alpha) << "step " << n;
            ++n;
        }
        // Holding keeps the section and shows it at the fixed alpha.
        file.hold = 1;
        // The last step left section 0 at alpha 0, so the 1.0 checked below can only come from
        // this value.
        file.fixedAlpha = 1.0f;
        // 2.5 seconds in all: without the hold the ninth update would move on to section 1 and the
        // eighteenth to section 2.
        for (int32_t i = 0; i < 20; ++i) FrontEnd_UpdateSections(&file, 0.125f);
        EXPECT_EQ(file.current, 0);
        EXPECT_EQ(file.sections[0].alpha, 1.0f);
    });
}

TEST_F(Sections, FollowingTheFocusShowsTheSectionWhole)
{
    UseSet("frontend");
    UseSections();
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Options, 0, 0);
        Step(0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_Options);
        FrontEndSectionFile& file = Screen(FrontEnd_Options).textFile;
        EXPECT_EQ(file.hold, 0); // "IndexedText" without "StaticText"
        // Each focus asks for another section than the one before, so every pass needs a real
        // change. Focus 3 has no section of its own and stays on the last, min(3, 2) = 2.
        for (const int32_t focus : {1, 3, 0}) {
            Screen(FrontEnd_Options).focus = focus;
            Step(0.05f);
            EXPECT_EQ(file.current, std::min(focus, 2)) << focus;
            // No fade-in applies here: by time alone, section 1 would stand at 0.05 / 0.25 = 0.2
            // after its first frame.
            EXPECT_EQ(file.sections[file.current].alpha, 1.0f) << focus;
        }
    });
}

TEST_F(Sections, SlotsHoldTheShownSectionsImages)
{
    UseSet("frontend");
    UseSections();
    InFrontEnd([] {
        FrontEndSectionFile& file = Screen(FrontEnd_Credits).textFile;
        // Kept from before the updates, to tell later whether the same sprite is in the slot and
        // still alive.
        Sprite* star = file.sections[0].items[2].image;
        FrontEnd_UpdateSections(&file, 0.125f);
        // A slot has the index of its item: Item2 fills slot 2, and Item0, which has no image,
        // leaves slot 0 null.
        EXPECT_EQ(file.slots[2], star);
        EXPECT_EQ(file.slots[0], nullptr);
        // The deferred section loads its image when it is shown...
        FrontEnd_SetSection(&file, 0);
        // Eight updates bring the timer to the display time of 1.0 and the ninth goes past it,
        // which is enough to reach section 1 but not section 2.
        for (int32_t i = 0; i < 9; ++i) FrontEnd_UpdateSections(&file, 0.125f);
        ASSERT_EQ(file.current, 1);
        // Section 1 has no Item2, so the slot must be emptied and not go on showing the star.
        EXPECT_EQ(file.slots[2], nullptr);
        ASSERT_NE(file.slots[0], nullptr);
        EXPECT_EQ(file.slots[0]->width, 64); // Panel.png
        // ...and the preloaded one is still alive for its next turn.
        EXPECT_EQ(star->width, 32);
    });
}

TEST_F(Sections, DrawingTextsWithShadowsAndImages)
{
    UseSet("frontend");
    UseSections();
    InFrontEnd([] {
        FrontEndSectionFile& file = Screen(FrontEnd_Credits).textFile;
        FrontEnd_UpdateSections(&file, 0.125f); // alpha 0.5
        // Drops what was recorded earlier, so the counts below cover this one draw call.
        Draws().clear();
        Camera_MainBeginEnd(1);
        FrontEnd_DrawSections(&file, 1, 1);
        Camera_MainBeginEnd(0);
        // Item 0: alpha 0.5 x 128 = 64; its shadow first, 2 right and down,
        // in black at 0.35 of that.
        const std::vector<Drawn> title = TextsDrawn("VOST KART RACING");
        // Two draws for each text: index 0 is the shadow and index 1 the text itself, here and for
        // the texts below.
        ASSERT_EQ(title.size(), 2u);
        EXPECT_EQ((std::vector<float>{title[0].draw.x, title[0].draw.y}), (std::vector<float>{102, 52}));
        // 64 x 0.35 = 22.4, cut to 22.
        EXPECT_EQ((std::vector<int>{title[0].draw.colour[0], title[0].draw.colour[3]}), (std::vector<int>{0, 22}));
        EXPECT_EQ((std::vector<float>{title[1].draw.x, title[1].draw.y}), (std::vector<float>{100, 50}));
        EXPECT_EQ((std::vector<int>{title[1].draw.colour[0], title[1].draw.colour[1], title[1].draw.colour[2],
                                    title[1].draw.colour[3]}),
                  (std::vector<int>{200, 100, 50, 64}));
        EXPECT_FLOAT_EQ(title[1].draw.scale, 1.0f);
        // Item 2: the image in its box at 0.5 x 255, the text wrapped in the box.
        const std::vector<Drawn> image = SpritesDrawn(file.slots[2]);
        ASSERT_EQ(image.size(), 1u);
        EXPECT_EQ((std::vector<float>{image[0].draw.x, image[0].draw.y, image[0].draw.w, image[0].draw.h}),
                  (std::vector<float>{320, 300, 40, 40}));
        // 0.5 x 255 = 127.5, cut to 127.
        EXPECT_EQ(image[0].draw.colour[3], 127);
        const std::vector<Drawn> words = TextsDrawn("plain words");
        ASSERT_EQ(words.size(), 2u);
        // Width and height are those of the box, not the measured size of the words.
        EXPECT_EQ((std::vector<float>{words[1].draw.x, words[1].draw.y, words[1].draw.w, words[1].draw.h}),
                  (std::vector<float>{320, 300, 40, 40}));
        EXPECT_FLOAT_EQ(words[1].draw.scale, 0.5f);
        // Texts only, images only.
        Draws().clear();
        Camera_MainBeginEnd(1);
        FrontEnd_DrawSections(&file, 0, 1);
        Camera_MainBeginEnd(0);
        // Item2 is the only item of this section with an image, and images get no shadow, so a
        // single draw remains.
        EXPECT_EQ(Draws().size(), 1u);
        // A centred section's single line is centred on its x.
        FrontEnd_SetSection(&file, 1);
        // Section 1's alpha starts at 0; the update raises it before the section is drawn.
        FrontEnd_UpdateSections(&file, 0.125f);
        Draws().clear();
        Camera_MainBeginEnd(1);
        FrontEnd_DrawSections(&file, 1, 0);
        Camera_MainBeginEnd(0);
        const std::vector<Drawn> centred = TextsDrawn("CENTRED");
        ASSERT_EQ(centred.size(), 2u);
        EXPECT_NEAR(centred[1].draw.x + centred[1].draw.w * 0.5f, 320.0f, 0.01f);
    });
}

TEST_F(Sections, AtMostThirtyTwoItems)
{
    UseSet("frontend");
    std::string text = "Section0\n    DisplayTime = 1\n";
    // Runs one past the limit on purpose: Item0 to Item32 are 33 items, one more than a section
    // holds.
    for (int32_t i = 0; i <= FRONTEND_SECTION_ITEMS; ++i)
        text += "    Item" + std::to_string(i) + " = 1,2,1\n    Item" + std::to_string(i) + "Text = T" +
                std::to_string(i) + "\n";
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    Config("Configs\\FrontEnd\\CreditsText.cfg", text);
    testing::internal::CaptureStderr();
    InFrontEnd([] {
        const FrontEndSectionFile& file = Screen(FrontEnd_Credits).textFile;
        ASSERT_EQ(file.count, 1);
        EXPECT_EQ(file.sections[0].itemCount, FRONTEND_SECTION_ITEMS);
        // The last place holds Item31, so the extra item was dropped and did not overwrite an
        // earlier one.
        EXPECT_STREQ(file.sections[0].items[FRONTEND_SECTION_ITEMS - 1].text, "T31");
    });
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("items past 32 ignored"), std::string::npos) << warnings;
}

} // namespace
