// The library's global record, its name tables, variables and the callback
// registry with the built-in callbacks that need no device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/shell/text.h"
#include "engine/interface/viserialise.h"
#include "engine/interface/vivariable.h"
#include "tests/engine/interface/vi_fixture.h"

namespace {

using vitest::Hash;

// Adds nothing of its own: it gives these tests a suite name, while set-up and tear-down come from
// ViTest.
class ViCoreTest : public vitest::ViTest {};

// Three name tables are checked by their results. Case is ignored but the whole name is needed, so
// "viserialise_mode_boot" gives 1 while "Boot" gives -1. A null name gives -1, and empty text
// gives 0 for states and modes.
TEST_F(ViCoreTest, NameTablesTurnTextIntoEnumerations)
{
    // The lookup is a field of each row, so one loop covers all three tables and a new case needs
    // only a new row.
    struct Case {
        int32_t (*lookup)(const char*);
        const char* text;
        int32_t want;
    };
    const Case cases[] = {
        {ViElement_StateFromName, "", 0},
        {ViElement_StateFromName, "ViElement_State_Pressed", 5},
        {ViElement_StateFromName, "vielement_state_PRESSED", 5},
        {ViElement_StateFromName, "ViElement_State_Disabled", 1},
        {ViElement_StateFromName, "ViElement_State_Custom", 6},
        {ViElement_StateFromName, "Pressed", -1},
        {ViElement_StateFromName, nullptr, -1},
        {ViElement_TypeFromName, "ViElement_Type_None", 0},
        {ViElement_TypeFromName, "VIELEMENT_TYPE_ACTION", 5},
        {ViElement_TypeFromName, "ViElement_Type_DynamicText", 1},
        {ViElement_TypeFromName, "", -1}, // the type table has no empty slot
        {ViElement_TypeFromName, nullptr, -1},
        {ViSerialise_ModeFromName, "", 0},
        {ViSerialise_ModeFromName, "ViSerialise_Mode_InGame", 4},
        {ViSerialise_ModeFromName, "viserialise_mode_boot", 1},
        {ViSerialise_ModeFromName, "Boot", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.lookup(c.text), c.want) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(ViElement_GetStateName(4), "ViElement_State_Highlighted");
    // The way back never yields null: slot 0 holds the empty name, and 7, one past
    // ViElement_State_Custom at 6, gives empty text as well.
    EXPECT_STREQ(ViElement_GetStateName(0), "");
    EXPECT_STREQ(ViElement_GetStateName(7), "");
}

// The type checks take a pointer to either kind of object and answer 1 or 0, so an element handed
// to the page check must be refused, and the reverse. Null is refused too.
TEST_F(ViCoreTest, ObjectsAreToldApartByTheirFirstWord)
{
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    Main\n"
                              "      Elements\n"
                              "        Ok\n"
                              "          Type = ViElement_Type_PushButton\n");
    ViPage* page = Page(iface, "Main");
    // A fatal assertion, because the next line searches this page for its element.
    ASSERT_NE(page, nullptr);
    ViElement* ok = Element(page, "Ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ViElement_IsElement(ok), 1);
    EXPECT_EQ(ViPage_IsPage(ok), 0);
    EXPECT_EQ(ViPage_IsPage(page), 1);
    EXPECT_EQ(ViElement_IsElement(page), 0);
    EXPECT_EQ(ViElement_IsElement(nullptr), 0);
    EXPECT_EQ(ViGlobals_GetSerialise()->tag, ViGlobals_GetSerialiseTag());
    // Without this, the equality above would also hold if both tags were simply zero.
    EXPECT_NE(ViGlobals_GetSerialiseTag(), 0u);
    EXPECT_EQ(ViGlobals_GetSerialise()->mode, kViModeNone);
    // The type tags are hashed with case kept: distinct for every kind.
    EXPECT_NE(ViGlobals_GetElementTag(), String_Hash("LPVIELEMENT", 0, 0));
}

// Creating a second interface must not take the main place from the first. Destroying the second
// leaves the main one alone; destroying the main one clears the global pointer and empties the
// list.
TEST_F(ViCoreTest, TheFirstInterfaceStaysTheMainOne)
{
    ViInterface* first = ViFrontEnd_Create();
    ViInterface* second = ViFrontEnd_Create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ViGlobals_GetMainInterface(), first);
    // Destroy takes the address of the caller's pointer and sets it to null, which the next line
    // checks. The second goes first, so that the main pointer can be tested while its interface
    // still lives.
    ViFrontEnd_Destroy(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(ViGlobals_GetMainInterface(), first);
    ViFrontEnd_Destroy(&first);
    EXPECT_EQ(ViGlobals_GetMainInterface(), nullptr);
    EXPECT_EQ(List_GetCount(ViGlobals_GetInterfaceList()), 0u);
}

// A variable matches when the name agrees, ignoring case, and it is either global or owned by the
// owner asked for. Among several matches the one created first wins.
TEST_F(ViCoreTest, VariablesAreFoundByNameAndOwner)
{
    int pageA = 0, pageB = 0; // any distinct owners
    ASSERT_NE(ViVariable_Create("Score", nullptr, "global"), nullptr);
    ASSERT_NE(ViVariable_Create("Lives", &pageA, "three"), nullptr);
    // Same name as the global one but for case, and still created. Asking for "Score" with &pageA
    // nevertheless yields "global", never "later", since creation order decides.
    ASSERT_NE(ViVariable_Create("score", &pageA, "later"), nullptr);

    struct Case {
        const char* name;
        void* owner;
        const char* want; // null: not found
    };
    const Case cases[] = {
        {"Score", nullptr, "global"}, {"Score", &pageA, "global"}, // the global one was made first
        {"Score", &pageB, "global"},  {"Lives", &pageA, "three"},  {"LIVES", &pageA, "three"},
        {"Lives", &pageB, nullptr},   {"Lives", nullptr, nullptr}, {"Nothing", &pageA, nullptr},
    };
    for (const Case& c : cases) {
        // A failed search passes null on to GetValue, which returns null for it, so rows that
        // expect nothing need no separate path.
        const char* got = ViVariable_GetValue(ViVariable_Find(c.name, c.owner));
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.name;
        else
            EXPECT_EQ(got, nullptr) << c.name;
    }
}

TEST_F(ViCoreTest, AVariableKeepsAtMostItsSlotOfText)
{
    // The text has to be longer than a slot for the cut to show; 300 characters must come back as
    // kViNameLength - 1, leaving room for the terminator.
    const std::string longValue(300, 'x');
    ViVariable* v = ViVariable_Create("Long", nullptr, longValue.c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::strlen(ViVariable_GetValue(v)), size_t(kViNameLength - 1));
    EXPECT_EQ(ViVariable_GetValue(nullptr), nullptr);
}

// "ViCallback_RegisterVariable" is a text callback and so runs every frame:
// the element's variable is set again, never made again.
TEST_F(ViCoreTest, RegisteringAVariableEveryFrameKeepsOneVariable)
{
    // In the callback's argument the bar parts the variable's name from its value. The quotes keep
    // the comma inside the value and are gone from the stored text, which reads Big, Hill.
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    Main\n"
                              "      Elements\n"
                              "        Holder\n"
                              "          Type = ViElement_Type_DynamicText\n"
                              "          DefaultData\n"
                              "            TextCallback = ViCallback_RegisterVariable,Level|\"Big, Hill\"\n");
    ViElement* holder = Element(Page(iface, "Main"), "Holder");
    ASSERT_NE(holder, nullptr);
    // Forty ticks run the text callback again and again; a callback that created instead of
    // setting would leave more than one entry in the list.
    for (int frame = 0; frame < 40; ++frame) Tick(iface, 0.02f);
    EXPECT_EQ(List_GetCount(ViGlobals_GetVariableList()), 1u);
    EXPECT_STREQ(ViVariable_GetValue(ViVariable_Find("Level", holder)), "Big, Hill");
    EXPECT_EQ(ViVariable_Find("Level", nullptr), nullptr) << "owned by the element, not global";
}

// The record is keyed by the name's hash, which ignores case, so "Twice", "TWICE" and "twice" all
// reach the same record and the latest function wins.
TEST_F(ViCoreTest, ARegistrationAgainReplacesTheFunction)
{
    const uint32_t hash = ViCallback_Register("Twice", kLogged[0]);
    EXPECT_EQ(hash, Hash("Twice"));
    // Counted after the first registration and compared with itself later, so the check does not
    // depend on how many callbacks are already listed.
    const uint32_t before = List_GetCount(ViGlobals_GetCallbackList());
    EXPECT_EQ(ViCallback_Register("TWICE", kLogged[1]), hash);
    EXPECT_EQ(List_GetCount(ViGlobals_GetCallbackList()), before) << "one record per name";
    const ViCallbackRecord* record = ViCallback_Find("twice");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->function, kLogged[1]);
    // An empty or null name returns 0 in place of a hash.
    EXPECT_EQ(ViCallback_Register("", kLogged[0]), 0u);
    EXPECT_EQ(ViCallback_Register(nullptr, kLogged[0]), 0u);
    EXPECT_EQ(ViCallback_Find("Unknown"), nullptr);
    EXPECT_EQ(ViCallback_Invoke(nullptr, nullptr, nullptr), 0u);
}

// A callback is a plain function pointer and can capture nothing, so what it received is passed
// back to the test through this global.
uintptr_t g_seenUserValue;
uint32_t SeeUserValue(char*, void*, uintptr_t user)
{
    g_seenUserValue = user;
    return 0;
}

// The user value is set on the interface, not on the binding, and reaches the callback as its
// third argument while that interface is being ticked.
TEST_F(ViCoreTest, CallbacksGetTheCurrentInterfacesUserValue)
{
    ViCallback_Register("SeeUser", SeeUserValue);
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    Main\n"
                              "      Callbacks\n"
                              "        CallbackUpdate = SeeUser\n"
                              "      Elements\n"
                              "        Ok\n"
                              "          Type = ViElement_Type_PushButton\n");
    ViFrontEnd_SetUserValue(iface, 42);
    // Cleared after loading, so that 42 can only have come from the tick below.
    g_seenUserValue = 0;
    Tick(iface, 0.02f);
    EXPECT_EQ(g_seenUserValue, 42u);
    // The global still holds 42 here, so reading 0 afterwards proves both that the callback ran
    // and that it was given no interface's value.
    ViCallback_Invoke(ViCallback_Find("SeeUser"), nullptr, nullptr);
    EXPECT_EQ(g_seenUserValue, 0u) << "outside a tick no interface is current";
}

// The test registers none of these names itself; they must be there once the library is up.
TEST_F(ViCoreTest, BuiltInsAreRegisteredAndTheQuitRequestIsKept)
{
    for (const char* name :
         {"ViCallback_SetNewPage", "ViCallback_SetNewSubPage", "ViCallback_SetPageNoHistory", "ViCallback_PreviousPage",
          "ViCallback_PlaySound", "ViCallback_PlayMusic", "ViCallback_PauseMusic", "ViCallback_UnPauseMusic",
          "ViCallback_StopMusic", "ViCallback_SetDefaultElement", "ViCallback_SetActiveElement",
          "ViCallback_QuitRequest", "ViCallback_SetState", "ViCallback_SetStateInPosition", "ViCallback_StaticText",
          "ViCallback_LocalText", "ViCallback_RegisterVariable"})
        EXPECT_NE(ViCallback_Find(name), nullptr) << name;
    // Checked before the call, as a flag that was already set would make the 1 below prove
    // nothing.
    EXPECT_EQ(ViGlobals_IsQuitRequested(), 0u);
    ViCallback_Invoke(ViCallback_Find("ViCallback_QuitRequest"), nullptr, nullptr);
    EXPECT_EQ(ViGlobals_IsQuitRequested(), 1u);
}

// Local text fills a text callback's buffer from the language table; bound
// where its argument is only the binding's own short copy, it writes nothing.
TEST_F(ViCoreTest, LocalTextWritesOnlyIntoATextBuffer)
{
    // The order matters: the text system is opened, the file written and then loaded, all before
    // the tick in which the callbacks look up LS_TITLE.
    Text_Open();
    datatest::WriteText(scratch_.Root() / "DATA" / "Text" / "English.txt", "LS_TITLE=" + std::string(600, 'T') + "\n");
    Text_LoadFile("Text\\English.txt");
    // The same callback with the same argument is bound in both ways, as the page's update
    // callback and as the element's text callback, so one tick exercises the two cases side by
    // side.
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    Main\n"
                              "      Callbacks\n"
                              "        CallbackUpdate = ViCallback_LocalText,LS_TITLE\n"
                              "      Elements\n"
                              "        Title\n"
                              "          Type = ViElement_Type_DynamicText\n"
                              "          DefaultData\n"
                              "            TextCallback = ViCallback_LocalText,LS_TITLE\n");
    ViPage* page = Page(iface, "Main");
    ASSERT_NE(page->firstCallback, nullptr);
    Tick(iface, 0.02f);
    EXPECT_STREQ(page->firstCallback->argument, "LS_TITLE") << "the page binding's argument is untouched";
    const ViStateData* block = ViElement_GetStateData(Element(page, "Title"));
    ASSERT_NE(block->text, nullptr);
    // All 600 letters must arrive, so the text buffer is not held to the shorter slot that cuts a
    // variable's value.
    EXPECT_EQ(std::string(block->text), std::string(600, 'T'));
    Text_Close();
}

// The interface, its two elements sharing group G and a controller are all still alive when the
// library is shut down, so shutdown has to deal with them itself. Neither iface nor the controller
// may be used after that.
TEST_F(ViCoreTest, ShutdownLeavesNothingAndInitComesBackClean)
{
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    Main\n"
                              "      Elements\n"
                              "        Ok\n"
                              "          Type = ViElement_Type_PushButton\n"
                              "          Group = G\n"
                              "        Other\n"
                              "          Type = ViElement_Type_PushButton\n"
                              "          Group = G\n");
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(ViController_Create(), nullptr);
    Vi_Shutdown();
    EXPECT_EQ(ViGlobals_Get(), nullptr);
    EXPECT_EQ(ViFrontEnd_Create(), nullptr) << "nothing works without the library";
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u) << "the blank sprite went with it";
    // Starting again must not bring back earlier state: the controller created above is no longer
    // counted, and no interface is the main one until a new one is created.
    Vi_Init();
    ASSERT_NE(ViGlobals_Get(), nullptr);
    EXPECT_EQ(ViGlobals_GetControllerCount(), 0u);
    EXPECT_EQ(ViGlobals_GetMainInterface(), nullptr);
}

} // namespace
