// The race controls people change: the rules of a change (swaps within a
// person, refusals across people and for the pause keys), the player's file
// they are kept in, its damaged forms refused whole, and the change reaching
// the controller a kart is made with. All on the whole game's controller
// files, whose first person drives with the arrows (Up accelerates), looks
// back with Delete, sounds the horn with Backspace (also a stunt trigger)
// and fires a rocket with the pad's Square; the second person accelerates
// with W.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/shell/input.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicontroller.h"
#include "game/common/bindings.h"
#include "platform/dinput/pads.h"
#include "tests/game/game_fixture.h"

namespace {

// The person's binding of an action on a device, "" for none.
std::string BoundTo(int32_t person, const char* action, uint32_t device)
{
    // One buffer serves both outcomes: the text is copied into the returned string before the
    // array goes out of scope, and a zero result becomes "", so callers can compare with "" to ask
    // for no binding at all.
    char text[64];
    return Bindings_Get(person, action, device, text, sizeof text) ? text : "";
}

// The Bindings_ calls take no handle, so what one test changes would still be there for the next.
// The fixture therefore forgets the bindings on both sides of each test, and a test loads them
// itself when it wants them.
class Bindings : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        // A failed ASSERT here ends SetUp and gtest skips the test body, but TearDown still runs.
        ASSERT_TRUE(plat::input::PlugPad(0, "Pad 0", false)); // the first person's pad, for its bindings
        UseSet("game");
        Bindings_Forget();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the bindings go first, while the base fixture's
        // game is still set up.
        Bindings_Forget();
        GameRun::TearDown();
    }
};

// One binding to look up after a change. The person counts from 0, and the text carries its device
// in front, as in "Keyboard,G", because it is compared with what BoundTo returns.
struct Expect {
    int32_t person;
    const char* action;
    uint32_t device;
    const char* text;
};

// One call of Bindings_Set and what must hold after it. The actions are changed together by the
// one call, and the input is a bare name such as "G", since the device is given apart, unlike the
// prefixed text in Expect.
struct ChangeCase {
    const char* what;
    int32_t person;
    std::vector<const char*> actions;
    uint32_t device;
    const char* input;
    BindingsResult result;
    // Holds a single name even when two actions move: with "Back", Horn is reported although
    // StuntTrigger2 takes Up as well. It is "" for every result other than a swap.
    const char* swapped;
    std::vector<Expect> after;
};

TEST_F(Bindings, AChangeSwapsWithinAPersonAndIsRefusedAcrossPeople)
{
    // Take the "Delete" case: Accelerate and StuntHigh leave Up for Delete, RearView, which had
    // Delete, receives Up, and RearView's pad binding stays as it was. The refused cases list the
    // old binding to show that nothing moved. The last two have no binding to look up, so they
    // check the result and the empty name alone.
    const std::vector<ChangeCase> cases = {
        {"a free key",
         0,
         {"Accelerate", "StuntHigh"},
         INPUT_KEYBOARD,
         "G",
         BindingsResult_Changed,
         "",
         {{0, "Accelerate", INPUT_KEYBOARD, "Keyboard,G"},
          {0, "StuntHigh", INPUT_KEYBOARD, "Keyboard,G"},
          {0, "Accelerate", INPUT_PAD, "Pad,Cross"}}},
        {"another action's key: that action takes Up",
         0,
         {"Accelerate", "StuntHigh"},
         INPUT_KEYBOARD,
         "Delete",
         BindingsResult_Swapped,
         "RearView",
         {{0, "Accelerate", INPUT_KEYBOARD, "Keyboard,Delete"},
          {0, "RearView", INPUT_KEYBOARD, "Keyboard,Up"},
          {0, "RearView", INPUT_PAD, "Pad,SecondaryYAxis,1"}}},
        {"a key two actions share: both take Up",
         0,
         {"Accelerate", "StuntHigh"},
         INPUT_KEYBOARD,
         "Back",
         BindingsResult_Swapped,
         "Horn",
         {{0, "Horn", INPUT_KEYBOARD, "Keyboard,Up"},
          {0, "StuntTrigger2", INPUT_KEYBOARD, "Keyboard,Up"},
          {0, "StuntHigh", INPUT_KEYBOARD, "Keyboard,Back"}}},
        {"the pad: another action's button swaps on the pad alone",
         0,
         {"Accelerate", "StuntHigh"},
         INPUT_PAD,
         "Square",
         BindingsResult_Swapped,
         "MeleeAttack",
         {{0, "Accelerate", INPUT_PAD, "Pad,Square"},
          {0, "MeleeAttack", INPUT_PAD, "Pad,Cross"},
          {0, "MeleeAttack", INPUT_KEYBOARD, "Keyboard,Semicolon"},
          {0, "Accelerate", INPUT_KEYBOARD, "Keyboard,Up"}}},
        {"the menu's key is shared, not swapped",
         0,
         {"Accelerate", "StuntHigh"},
         INPUT_KEYBOARD,
         "Return",
         BindingsResult_Changed,
         "",
         {{0, "Accelerate", INPUT_KEYBOARD, "Keyboard,Return"}, {0, "FeAction", INPUT_KEYBOARD, "Keyboard,Return"}}},
        {"the second person's key",
         0,
         {"Accelerate", "StuntHigh"},
         INPUT_KEYBOARD,
         "W",
         BindingsResult_Taken,
         "",
         {{0, "Accelerate", INPUT_KEYBOARD, "Keyboard,Up"}, {1, "Accelerate", INPUT_KEYBOARD, "Keyboard,W"}}},
        {"the first person's key, for the second",
         1,
         {"Accelerate"},
         INPUT_KEYBOARD,
         "Up",
         BindingsResult_Taken,
         "",
         {{1, "Accelerate", INPUT_KEYBOARD, "Keyboard,W"}}},
        {"the pause key",
         0,
         {"Accelerate"},
         INPUT_KEYBOARD,
         "Escape",
         BindingsResult_Reserved,
         "",
         {{0, "Accelerate", INPUT_KEYBOARD, "Keyboard,Up"}}},
        {"the pad's pause button",
         0,
         {"Accelerate"},
         INPUT_PAD,
         "Start",
         BindingsResult_Reserved,
         "",
         {{0, "Accelerate", INPUT_PAD, "Pad,Cross"}}},
        {"the key it has",
         0,
         {"Accelerate", "StuntHigh"},
         INPUT_KEYBOARD,
         "Up",
         BindingsResult_Same,
         "",
         {{0, "Accelerate", INPUT_KEYBOARD, "Keyboard,Up"}}},
        {"no such key",
         0,
         {"Accelerate"},
         INPUT_KEYBOARD,
         "NoSuchKey",
         BindingsResult_Unknown,
         "",
         {{0, "Accelerate", INPUT_KEYBOARD, "Keyboard,Up"}}},
        {"no such action", 0, {"Warp"}, INPUT_KEYBOARD, "G", BindingsResult_Unknown, "", {}},
        {"no such person", 4, {"Accelerate"}, INPUT_KEYBOARD, "G", BindingsResult_Unknown, "", {}},
    };
    InGame([&] {
        for (const ChangeCase& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case starts from the game's own controls. Without this the first case would
            // leave Accelerate on G, and the second would hand RearView G where Up is expected.
            Bindings_Forget();
            Bindings_Load();
            // Filled with a word no case expects, so that an expected "" proves Bindings_Set wrote
            // the buffer, on refusals too.
            char swapped[32] = "unset";
            const BindingsResult got = Bindings_Set(c.person, c.actions.data(), static_cast<int32_t>(c.actions.size()),
                                                    c.device, c.input, swapped, sizeof swapped);
            EXPECT_EQ(got, c.result);
            EXPECT_STREQ(swapped, c.swapped);
            for (const Expect& e : c.after)
                EXPECT_EQ(BoundTo(e.person, e.action, e.device), e.text)
                    << "person " << e.person + 1 << " " << e.action;
        }
    });
}

// A change written out, read back on a later start, and laid over the
// controller a kart is made with (its three slots from the game's file).
TEST_F(Bindings, AChangeIsKeptAndReachesTheKartsController)
{
    InGame([] {
        Bindings_Load();
        const char* accelerate[] = {"Accelerate", "StuntHigh"};
        // The name of the swapped action is optional: a null buffer of size 0 is passed where only
        // the result matters.
        ASSERT_EQ(Bindings_Set(0, accelerate, 2, INPUT_KEYBOARD, "Delete", nullptr, 0), BindingsResult_Swapped);
        char text[1024];
        // The result is the length of the whole text without its terminator, so a value below the
        // buffer's size means nothing was cut.
        ASSERT_LT(Bindings_WriteChanges(0, text, sizeof text), sizeof text);
        // Three actions are written though two were asked for, because the swap moved RearView to
        // Up. Each line also carries the pad binding, which did not change. The comparison is
        // exact, so a change to the wording, order or indentation of the file has to be made here
        // as well.
        EXPECT_STREQ(text, "# Person 1's race controls as changed on the CONTROLS screen; the\n"
                           "# game's own controller file gives the others.\n"
                           "ViController\n"
                           "    Actions\n"
                           "        Accelerate = Keyboard,Delete|Pad,Cross\n"
                           "        RearView = Keyboard,Up|Pad,SecondaryYAxis,1\n"
                           "        StuntHigh = Keyboard,Delete|Pad,Cross\n");
        // Cut short, the text still ends in a terminator and says how much it needed.
        char small[16];
        EXPECT_EQ(Bindings_WriteChanges(0, small, sizeof small), std::strlen(text));
        // Sixteen bytes leave room for 15 characters and the terminator, so the buffer must be
        // filled as far as it goes.
        EXPECT_EQ(std::strlen(small), sizeof small - 1);
        ASSERT_EQ(Bindings_Save(0), 1);

        Bindings_Forget();
        // Forgetting drops the game's own bindings too, not just the changes, hence "" and not Up.
        // This shows that the values checked next come from Bindings_Load and not from memory.
        EXPECT_EQ(BoundTo(0, "Accelerate", INPUT_KEYBOARD), "");
        Bindings_Load();
        EXPECT_EQ(BoundTo(0, "Accelerate", INPUT_KEYBOARD), "Keyboard,Delete");
        EXPECT_EQ(BoundTo(0, "RearView", INPUT_KEYBOARD), "Keyboard,Up");
        EXPECT_EQ(BoundTo(1, "Accelerate", INPUT_KEYBOARD), "Keyboard,W"); // the others untouched
        EXPECT_EQ(Bindings_IsChanged(0, "Accelerate"), 1);
        EXPECT_EQ(Bindings_IsChanged(0, "Reverse"), 0);

        Vi_Init(); // the interface library's controllers, as the game's start makes them
        ViController* controller = ViController_Create();
        ASSERT_NE(controller, nullptr);
        ViController_BindDevices(controller, 0);
        ASSERT_EQ(ViController_Load(controller, "Configs\\Controller\\ControllerPC_1.cfg"), 1);
        Bindings_Apply(controller, 0);
        // The expected codes are looked up by name, so the test does not depend on how the input
        // layer numbers its keys and buttons.
        const int32_t del = Input_FindSlotByName(INPUT_KEYBOARD, "Delete");
        const int32_t up = Input_FindSlotByName(INPUT_KEYBOARD, "Up");
        const int32_t cross = Input_FindSlotByName(INPUT_PAD, "Cross");
        // Here slot is the index into the action's binding array, while code is the number of the
        // key or button on its device. Accelerate is checked in both of its slots, the key in 1
        // and the pad's button in 2. Reverse was never changed, so its row shows that applying the
        // changes leaves other actions with the key from the game's file.
        const struct {
            const char* action;
            int32_t slot;
            int32_t code;
        } slots[] = {{"Accelerate", 1, del},
                     {"Accelerate", 2, cross},
                     {"StuntHigh", 1, del},
                     {"RearView", 1, up},
                     {"Reverse", 1, Input_FindSlotByName(INPUT_KEYBOARD, "Down")}};
        for (const auto& s : slots) {
            const ViAction* a = ViController_FindAction(controller, s.action);
            ASSERT_NE(a, nullptr) << s.action;
            EXPECT_EQ(a->binding[s.slot].code, s.code) << s.action << " slot " << s.slot;
            EXPECT_NE(a->binding[s.slot].device, nullptr) << s.action << " slot " << s.slot;
        }
        ViController_Destroy(&controller);
        Vi_Shutdown();
    });
}

// A damaged file is refused whole: the controls stay as they were (here
// with Accelerate on G from a sound file read before it).
TEST_F(Bindings, ADamagedFileIsRefusedWholeAndChangesNothing)
{
    const std::string head = "ViController\n    Actions\n";
    // The last field is a fragment to be found in the message, not all of it. The NUL case passes
    // its length, 8 spaces + 23 characters + NUL + newline = 33, because a plain literal would
    // stop at the NUL. The oversized text is one long run of '#', so its expected message also
    // requires the size to be checked before the length of a line.
    const struct {
        const char* what;
        std::string text;
        const char* why;
    } damaged[] = {
        {"an unknown action", head + "        Warp = Keyboard,G\n", "line 3: no such action"},
        {"an unknown key", head + "        Accelerate = Keyboard,NoSuchKey\n", "line 3: a binding names no key"},
        {"a mouse", head + "        Accelerate = Mouse,LeftButton\n", "line 3: a binding names no key"},
        {"four bindings", head + "        Accelerate = Keyboard,G|Pad,Cross|Keyboard,H|Keyboard,J\n",
         "line 3: more than three bindings"},
        {"no equals sign", head + "        Accelerate Keyboard,G\n", "line 3: an action line is"},
        {"an action outside its section", head + "    Accelerate = Keyboard,G\n", "line 3: an action line is indented"},
        {"another header", "Controller\n    Actions\n", "line 1: the file begins with"},
        {"no section", "ViController\n    Keys\n", "line 2: \"Actions\" follows"},
        {"cut after its header", "# kept\nViController\n", "the file ends before"},
        {"a line too long", head + "        Accelerate = Keyboard,G" + std::string(300, ' ') + "\n",
         "line 3: the line is over 255"},
        {"a NUL byte", head + std::string("        Accelerate = Keyboard,H\0\n", 33), "NUL"},
        {"too big", std::string(BINDINGS_FILE_MAX + 1, '#'), "over 16 KB"},
    };
    InGame([&] {
        Bindings_Load();
        // Deliberately loose but valid: a comment, a blank line, CRLF endings, tabs for
        // indentation and spaces around the bar. It binds G, not the game's Up, so a refusal that
        // fell back to the game's controls would be noticed.
        const std::string sound =
            "# comment\r\n\r\nViController\r\n\tActions\r\n\t\tAccelerate = Keyboard,G | Pad,Cross\r\n";
        char why[160] = "";
        ASSERT_EQ(Bindings_ReadChanges(0, sound.data(), sound.size(), why, sizeof why), 1) << why;
        ASSERT_EQ(BoundTo(0, "Accelerate", INPUT_KEYBOARD), "Keyboard,G");
        for (const auto& d : damaged) {
            SCOPED_TRACE(d.what);
            // Cleared so that a message left by the case before cannot satisfy this one; the
            // unknown key and the mouse, for instance, expect the same words.
            std::strcpy(why, "");
            EXPECT_EQ(Bindings_ReadChanges(0, d.text.data(), d.text.size(), why, sizeof why), 0);
            EXPECT_NE(std::string(why).find(d.why), std::string::npos) << why;
            EXPECT_EQ(BoundTo(0, "Accelerate", INPUT_KEYBOARD), "Keyboard,G");
            EXPECT_EQ(BoundTo(0, "Accelerate", INPUT_PAD), "Pad,Cross");
        }
        // A sound file with bytes changed here and there: each either reads
        // or is refused with the controls as they were, never half read.
        uint32_t seed = 12345;
        // The seed is fixed and the unsigned arithmetic wraps, so every run bends the same bytes
        // and a trial number is enough to find a failure again. Bits from 8 up choose the position
        // and the top byte is the new value. Up to three bytes differ, as draws may hit the same
        // place.
        for (int trial = 0; trial < 300; ++trial) {
            std::string bent = sound;
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1664525u + 1013904223u;
                bent[(seed >> 8) % bent.size()] = static_cast<char>(seed >> 24);
            }
            // Read again in every trial, because a bent text that was accepted may have moved a
            // binding, and the next refusal would then be compared with the wrong controls.
            ASSERT_EQ(Bindings_ReadChanges(0, sound.data(), sound.size(), why, sizeof why), 1);
            if (Bindings_ReadChanges(0, bent.data(), bent.size(), why, sizeof why) == 0) {
                EXPECT_EQ(BoundTo(0, "Accelerate", INPUT_KEYBOARD), "Keyboard,G") << "trial " << trial;
                EXPECT_EQ(BoundTo(0, "Reverse", INPUT_KEYBOARD), "Keyboard,Down") << "trial " << trial;
            }
        }
        // Empty, or comments alone: nothing changed, which is sound.
        for (const std::string& empty : {std::string(), std::string("# nothing yet\n\n")}) {
            // Accelerate returns to Up whatever the last trial left, so a file that reads well
            // replaces the earlier changes; it is not added to them.
            EXPECT_EQ(Bindings_ReadChanges(0, empty.data(), empty.size(), why, sizeof why), 1) << why;
            EXPECT_EQ(BoundTo(0, "Accelerate", INPUT_KEYBOARD), "Keyboard,Up");
        }

        // The player's file on disk, damaged: named on stderr, the game's
        // controls kept.
        char path[WIN_CHOICE_PATH_SIZE];
        ASSERT_EQ(Win_GetPlayerFilePath("ControllerPC_1.cfg", path, sizeof path, 1), 1);
        char resolved[WIN_CHOICE_PATH_SIZE];
        ASSERT_GT(crt::ResolvePath(path, resolved, sizeof resolved), 0u);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before Bindings_Load reads it.
        std::ofstream(resolved, std::ios::binary) << head << "        Accelerate = Keyboard,Nope\n";
        Bindings_Forget();
        ::testing::internal::CaptureStderr();
        Bindings_Load();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ControllerPC_1.cfg is damaged (line 3: a binding names no key"), std::string::npos) << err;
        EXPECT_EQ(BoundTo(0, "Accelerate", INPUT_KEYBOARD), "Keyboard,Up");
        // Removed so that a later Bindings_Load does not meet the damaged file.
        std::filesystem::remove(resolved);
    });
}

} // namespace
