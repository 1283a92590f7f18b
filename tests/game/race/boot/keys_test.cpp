// The keys and buttons the screens and the README name are the ones that
// work. Each person's controller file is loaded as a kart loads it, every
// key and every control of a standard pad is pressed through the input
// layer, and what each action answers to is written out the way the README's
// table, the CONTROLS and MENU KEYS screens, the driver screen's panels and
// the help pages write it, in English and in German; the menus' keys come
// from the pad table the front end tests. A text that names another key
// than the one that works fails, and the README's table is printed as it
// should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/shell/input.h"
#include "engine/shell/state.h"
#include "engine/shell/text.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicontroller.h"
#include "game/common/controller.h"
#include "game/common/gamedata.h"
#include "platform/dinput/pads.h"
#include "tests/game/game_fixture.h"

namespace {

constexpr int kPersons = 4;

// ---- names ---------------------------------------------------------------------------------

// The input layer's key names the README and the screens write otherwise;
// any other key is written by its own name (letters, digits, F1 ...). The
// German screens' names of the keys they show.
struct KeyName {
    const char* input; // the input layer's name
    const char* readme;
    const char* german;
};
constexpr KeyName kKeyNames[] = {
    {"Up", "Up arrow", "PFEIL HOCH"},
    {"Down", "Down arrow", "PFEIL RUNTER"},
    {"Left", "Left arrow", "PFEIL LINKS"},
    {"Right", "Right arrow", "PFEIL RECHTS"},
    {"RControl", "Right Ctrl", "STRG RECHTS"},
    {"LControl", "Left Ctrl", "STRG LINKS"},
    {"RShift", "Right Shift", "UMSCHALT RECHTS"},
    {"LShift", "Left Shift", "UMSCHALT LINKS"},
    {"RMenu", "Right Alt", "ALT GR"},
    {"LMenu", "Left Alt", nullptr},
    {"Prior", "Page Up", nullptr},
    {"Next", "Page Down", nullptr},
    {"Back", "Backspace", "RUECKTASTE"},
    {"Return", "Enter", "ENTER"},
    {"Space", "Space", "LEERTASTE"},
    {"Escape", "Escape", "ESCAPE"},
    {"RBracket", "Right bracket", nullptr},
    {"LBracket", "Left bracket", nullptr},
    {"Semicolon", "Semicolon", "SEMIKOLON"},
    {"Apostrophe", "Apostrophe", "APOSTROPH"},
    {"Backslash", "Backslash", "BACKSLASH"},
    {"Slash", "Slash", "SCHRAEGSTRICH"},
    {"Comma", "Comma", "KOMMA"},
    {"Period", "Full stop", "PUNKT"},
    {"Equals", "Equals", nullptr},
    {"Minus", "Minus", nullptr},
    {"Grave", "Backquote", nullptr},
    {"Scroll", "Scroll Lock", nullptr},
    {"Capital", "Caps Lock", nullptr},
    {"Add", "Keypad plus", nullptr},
    {"Subtract", "Keypad minus", "ZIFFERNBLOCK MINUS"},
    {"Multiply", "Keypad star", nullptr},
    {"Divide", "Keypad slash", nullptr},
    {"Decimal", "Keypad point", nullptr},
    {"NumPadEnter", "Keypad Enter", nullptr},
};

// The input layer's name of a key code ("K|Return" -> "Return").
std::string InputName(int code)
{
    const char* entry = Input_GetActionTable()->keyboard[code];
    if (entry == nullptr || std::strncmp(entry, "K|", 2) != 0) return "?" + std::to_string(code);
    std::string name = entry + 2;
    return name.substr(0, name.find(','));
}

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

enum class Language { English, German };

// A key as the README writes it, or as a screen of that language does.
std::string KeyText(int code, bool readme, Language language = Language::English)
{
    const std::string input = InputName(code);
    for (const KeyName& k : kKeyNames) {
        if (input != k.input) continue;
        if (readme) return k.readme;
        if (language == Language::German) return k.german ? k.german : "(no German name for " + input + ")";
        return Upper(k.readme);
    }
    // Keypad digits ("Numpad8"), letters, digits and F keys.
    if (input.rfind("Numpad", 0) == 0) {
        const std::string digit = input.substr(6);
        if (readme) return "Keypad " + digit;
        return (language == Language::German ? "ZIFFERNBLOCK " : "KEYPAD ") + digit;
    }
    return input;
}

// The key cap's own label, as the help pages list a person's four driving
// keys ("W A S D", the keypad's "8 4 5 6").
std::string CapText(int code)
{
    const std::string input = InputName(code);
    return input.rfind("Numpad", 0) == 0 ? input.substr(6) : Upper(input);
}

// The controls of a standard pad (the game-controller layout, the generic
// model every pad starts in), how a test works each one, and their names.
// The two sticks' directions: the left stick steers as one control, the
// right stick's directions are four.
struct PadControl {
    const char* readme;
    const char* english;
    const char* german;
    int button; // 1..32, or 0 for an axis
    plat::input::PadAxis axis;
    float value;
};
const PadControl kPadControls[] = {
    {"Cross (A)", "CROSS", "KREUZ", 1, plat::input::kAxisX, 0.0f},
    {"Circle (B)", "CIRCLE", "KREIS", 2, plat::input::kAxisX, 0.0f},
    {"Square (X)", "SQUARE", "QUADRAT", 3, plat::input::kAxisX, 0.0f},
    {"Triangle (Y)", "TRIANGLE", "DREIECK", 4, plat::input::kAxisX, 0.0f},
    {"L1 (left shoulder)", "L1", "L1", 5, plat::input::kAxisX, 0.0f},
    {"R1 (right shoulder)", "R1", "R1", 6, plat::input::kAxisX, 0.0f},
    {"L2 (left trigger)", "L2", "L2", 7, plat::input::kAxisX, 0.0f},
    {"R2 (right trigger)", "R2", "R2", 8, plat::input::kAxisX, 0.0f},
    {"Start", "START", "START", 9, plat::input::kAxisX, 0.0f},
    {"Select (Back)", "SELECT", "SELECT", 10, plat::input::kAxisX, 0.0f},
    {"Left stick", "LEFT STICK", "LINKER STICK", 0, plat::input::kAxisX, -1.0f},
    {"Left stick", "LEFT STICK", "LINKER STICK", 0, plat::input::kAxisX, 1.0f},
    {"Left stick", "LEFT STICK", "LINKER STICK", 0, plat::input::kAxisY, -1.0f},
    {"Left stick", "LEFT STICK", "LINKER STICK", 0, plat::input::kAxisY, 1.0f},
    {"Right stick left", "RIGHT STICK LEFT", "RECHTER STICK LINKS", 0, plat::input::kAxisRz, -1.0f},
    {"Right stick right", "RIGHT STICK RIGHT", "RECHTER STICK RECHTS", 0, plat::input::kAxisRz, 1.0f},
    {"Right stick up", "RIGHT STICK UP", "RECHTER STICK HOCH", 0, plat::input::kAxisZ, -1.0f},
    {"Right stick down", "RIGHT STICK DOWN", "RECHTER STICK RUNTER", 0, plat::input::kAxisZ, 1.0f},
};

std::string PadText(const PadControl& c, bool readme, Language language)
{
    if (readme) return c.readme;
    return language == Language::German ? c.german : c.english;
}

// ---- what works ------------------------------------------------------------------------

// The keys (codes) and pad controls (indices of kPadControls) one action or
// one front-end question answers to.
struct Answers {
    std::vector<int> keys;
    std::vector<int> pads;
};

void Add(Answers* to, const Answers& from)
{
    for (int k : from.keys)
        if (std::find(to->keys.begin(), to->keys.end(), k) == to->keys.end()) to->keys.push_back(k);
    for (int p : from.pads)
        if (std::find(to->pads.begin(), to->pads.end(), p) == to->pads.end()) to->pads.push_back(p);
}

void Rest(InputDevice* d)
{
    std::memset(d->current, 0, sizeof d->current);
    std::memset(d->previous, 0, sizeof d->previous);
}

// Every pad control let go, and the input layer's values with it.
void ReleasePad(int pad)
{
    for (int b = 1; b <= 10; ++b) plat::input::SetPadButton(pad, b, false);
    for (auto axis : {plat::input::kAxisX, plat::input::kAxisY, plat::input::kAxisZ, plat::input::kAxisRz})
        plat::input::SetPadAxis(pad, axis, 0.0f);
    Input_Update(0.02f);
    Input_Update(0.02f);
}

// One pad control worked on pad `pad`, read by the input layer.
void WorkPad(int pad, const PadControl& c, bool down)
{
    if (c.button != 0)
        plat::input::SetPadButton(pad, c.button, down);
    else
        plat::input::SetPadAxis(pad, c.axis, down ? c.value : 0.0f);
    Input_Update(0.02f);
}

// The pad slots (0..29) a control gives a value in.
std::vector<int> SlotsOf(int pad, const PadControl& c)
{
    ReleasePad(pad);
    WorkPad(pad, c, true);
    std::vector<int> slots;
    const InputDevice* d = Input_GetDevice(INPUT_PAD, pad);
    for (int s = 0; s < INPUT_PAD_SLOTS; ++s)
        if (d != nullptr && d->current[s] > 0.0f) slots.push_back(s);
    WorkPad(pad, c, false);
    return slots;
}

// How the kart reads an action: its value (above 0, or above a quarter for
// the music's, which wait for a firm push), or its button state on the
// frame of the press; any other action by its value.
enum class Read { Value, Quarter, Press };
Read ReadOf(const char* action)
{
    static const struct {
        const char* action;
        Read read;
    } kReads[] = {
        {"JukeboxPrev", Read::Quarter}, {"JukeboxNext", Read::Quarter}, {"NextWeapon", Read::Press},
        {"ChangeView", Read::Press},    {"MeleeAttack", Read::Press},   {"MeleeAttack2", Read::Press},
        {"MeleeAttack3", Read::Press},  {"GearUp", Read::Press},        {"GearDown", Read::Press},
        {"Horn", Read::Press},
    };
    for (const auto& r : kReads)
        if (std::strcmp(r.action, action) == 0) return r.read;
    return Read::Value;
}

bool Answered(ViAction* action, Read read)
{
    switch (read) {
    case Read::Value: return ViController_GetAnalog(action) > 0.0f;
    case Read::Quarter: return ViController_GetAnalog(action) > 0.25f;
    case Read::Press: return ViController_GetButtonState(action) == kViButtonPressed;
    }
    return false;
}

// What a kart's action answers to: each key pressed alone, each pad control
// worked alone on the person's own pad.
Answers ActionAnswers(ViAction* action, Read read, int pad)
{
    Answers a;
    InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
    for (int code = 1; code < INPUT_KEYBOARD_SLOTS; ++code) {
        Rest(keyboard);
        keyboard->current[code] = 1.0f;
        if (Answered(action, read)) a.keys.push_back(code);
    }
    Rest(keyboard);
    for (int i = 0; i < static_cast<int>(std::size(kPadControls)); ++i) {
        ReleasePad(pad);
        WorkPad(pad, kPadControls[i], true);
        if (Answered(action, read)) a.pads.push_back(i);
        WorkPad(pad, kPadControls[i], false);
    }
    ReleasePad(pad);
    return a;
}

// What a front-end question of the pad table answers to for a slot: the
// slot's keys on the keyboard and the pad slot on its own pad, found among
// the pad's controls by the slot each one gives.
Answers MenuAnswers(int slot, const std::vector<int>& actions, const std::vector<int>& keysOnly,
                    const std::vector<std::vector<int>>& padSlots)
{
    Answers a;
    for (int action : actions) {
        a.keys.push_back(Controller_GetDefaultCode(1, slot, 0, action));
        const int code = Controller_GetDefaultCode(0, slot, 0, action);
        for (int i = 0; i < static_cast<int>(padSlots.size()); ++i)
            if (std::find(padSlots[i].begin(), padSlots[i].end(), code) != padSlots[i].end() &&
                std::find(a.pads.begin(), a.pads.end(), i) == a.pads.end())
                a.pads.push_back(i);
    }
    for (int action : keysOnly) a.keys.push_back(Controller_GetDefaultCode(1, slot, 0, action));
    return a;
}

// Menu questions: the front end's pad-table actions.
constexpr int kMenuUp = 0, kMenuDown = 1, kMenuLeft = 2, kMenuRight = 3, kMenuSelect = 4, kMenuBack = 7,
              kMenuPause = 10;

// The kart actions and menu questions the README's table and the screens
// name, one row each.
struct Row {
    const char* readme;             // the README's first column
    std::vector<const char*> kart;  // kart actions, or none for a menu row
    std::vector<int> menu;          // the pad table's actions
    std::vector<int> menuKeys = {}; // pad-table actions asked of the keyboard alone
};
const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"Steer", {"TurnLeft", "TurnRight"}, {}},
        {"Accelerate", {"Accelerate"}, {}},
        {"Brake and reverse", {"Reverse"}, {}},
        {"Handbrake", {"Handbrake"}, {}},
        {"Fire the weapon in hand", {"FireWeapon"}, {}},
        {"Take the next weapon", {"NextWeapon"}, {}},
        {"Launcher: rocket", {"MeleeAttack"}, {}},
        {"Launcher: bomb", {"MeleeAttack2"}, {}},
        {"Launcher: homing missile", {"MeleeAttack3"}, {}},
        {"Turbo", {"UseTurbo"}, {}},
        {"Look back", {"RearView"}, {}},
        {"Change the view", {"ChangeView"}, {}},
        {"Horn", {"Horn"}, {}},
        {"Last or next music", {"JukeboxPrev", "JukeboxNext"}, {}},
        {"Pause", {}, {kMenuPause}},
        {"Menus: move", {}, {kMenuUp, kMenuDown, kMenuLeft, kMenuRight}},
        {"Menus: choose (a driver too)", {}, {kMenuSelect}},
        // Escape goes back as well, asked of the keyboard alone.
        {"Menus: go back", {}, {kMenuBack}, {kMenuPause}},
    };
    return rows;
}

// Everything found: each person's answers per row, and the pad slots each
// pad control gives.
struct Sheet {
    std::vector<std::vector<Answers>> rows; // [row][person]
    std::vector<Answers> feAction;          // [person] the kart's menu action
    std::vector<std::set<int>> raceKeys;    // [person] every key any kart action answers to
    std::vector<std::vector<int>> padSlots; // [control]
};

Sheet ReadSheet()
{
    Sheet sheet;
    Game_LoadGameData();
    Controller_InitPads();
    for (const PadControl& c : kPadControls) sheet.padSlots.push_back(SlotsOf(0, c));
    sheet.rows.assign(Rows().size(), std::vector<Answers>(kPersons));
    sheet.raceKeys.resize(kPersons);
    Vi_Init();
    for (int person = 0; person < kPersons; ++person) {
        ViController* controller = ViController_Create();
        EXPECT_NE(controller, nullptr);
        if (controller == nullptr) break;
        ViController_BindDevices(controller, person);
        const std::string path = "Configs\\Controller\\ControllerPC_" + std::to_string(person + 1) + ".cfg";
        EXPECT_EQ(ViController_Load(controller, path.c_str()), 1) << path;
        for (size_t r = 0; r < Rows().size(); ++r) {
            Answers& a = sheet.rows[r][person];
            for (const char* name : Rows()[r].kart) {
                ViAction* action = ViController_FindAction(controller, name);
                EXPECT_NE(action, nullptr) << path << " binds no " << name;
                if (action != nullptr) Add(&a, ActionAnswers(action, ReadOf(name), person));
            }
            if (!Rows()[r].menu.empty())
                Add(&a, MenuAnswers(person, Rows()[r].menu, Rows()[r].menuKeys, sheet.padSlots));
        }
        static const char* const kAll[] = {
            "TurnLeft",    "TurnRight",    "Accelerate",   "Reverse",      "Handbrake",   "GearUp",
            "GearDown",    "RearView",     "ChangeView",   "UseTurbo",     "Horn",        "CoolBrakes",
            "MeleeAttack", "MeleeAttack2", "MeleeAttack3", "JukeboxPrev",  "JukeboxNext", "FeAction",
            "FireWeapon",  "NextWeapon",   "SkipWaypoint", "SkipWaypoint2"};
        for (const char* name : kAll)
            if (ViAction* action = ViController_FindAction(controller, name)) {
                const Answers a = ActionAnswers(action, ReadOf(name), person);
                sheet.raceKeys[person].insert(a.keys.begin(), a.keys.end());
                if (std::strcmp(name, "FeAction") == 0) sheet.feAction.push_back(a);
            }
        ViController_Destroy(&controller);
    }
    Vi_Shutdown();
    return sheet;
}

// ---- how the README and the screens write them -------------------------------------------------

std::string Join(const std::vector<std::string>& parts, const char* between)
{
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : between) + p;
    return out;
}

std::string ReadmeKeys(const Answers& a)
{
    std::vector<std::string> names;
    for (int k : a.keys) names.push_back(KeyText(k, true));
    return names.empty() ? "-" : Join(names, ", ");
}

std::string ReadmePads(const Answers& a)
{
    std::vector<std::string> names;
    for (int p : a.pads) {
        const std::string name = PadText(kPadControls[p], true, Language::English);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names.empty() ? "-" : Join(names, ", ");
}

// A screen's keys: " / " between them, the arrows as one group ("LEFT /
// RIGHT ARROW", all four "ARROW KEYS"; in German "PFEIL LINKS / RECHTS",
// "PFEILTASTEN").
std::string ScreenKeys(const Answers& a, Language language)
{
    std::vector<std::string> names;
    for (int k : a.keys) names.push_back(KeyText(k, false, language));
    const bool english = language == Language::English;
    const std::string arrow = english ? " ARROW" : "PFEIL ";
    const bool arrows =
        names.size() > 1 && std::all_of(names.begin(), names.end(), [&](const std::string& n) {
            return english ? n.size() > arrow.size() && n.compare(n.size() - arrow.size(), arrow.size(), arrow) == 0
                           : n.rfind(arrow, 0) == 0;
        });
    if (!arrows) return Join(names, " / ");
    if (names.size() == 4) return english ? "ARROW KEYS" : "PFEILTASTEN";
    std::vector<std::string> sides;
    for (const std::string& n : names)
        sides.push_back(english ? n.substr(0, n.size() - arrow.size()) : n.substr(arrow.size()));
    return english ? Join(sides, " / ") + arrow : arrow + Join(sides, " / ");
}

// A screen's pad controls: " / " between them, two or more of the right
// stick's directions as "RIGHT STICK".
std::string ScreenPads(const Answers& a, Language language)
{
    std::vector<std::string> names;
    for (int p : a.pads) {
        const std::string name = PadText(kPadControls[p], false, language);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    const std::string right = language == Language::English ? "RIGHT STICK" : "RECHTER STICK";
    if (names.size() > 1 &&
        std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(right, 0) == 0; }))
        return right;
    return Join(names, " / ");
}

// "LABEL: KEYS - PAD: CONTROLS", the CONTROLS and MENU KEYS lines.
std::string ScreenLine(const Answers& a, Language language)
{
    return ScreenKeys(a, language) + " - PAD: " + ScreenPads(a, language);
}

std::string ReadmeTable(const Sheet& sheet)
{
    std::ostringstream out;
    out << "| Action | Person 1 | Person 2 | Person 3 | Person 4 | Each person's pad |\n";
    out << "|---|---|---|---|---|---|\n";
    for (size_t r = 0; r < Rows().size(); ++r) {
        out << "| " << Rows()[r].readme;
        for (int person = 0; person < kPersons; ++person) out << " | " << ReadmeKeys(sheet.rows[r][person]);
        out << " | " << ReadmePads(sheet.rows[r][0]) << " |\n";
    }
    return out.str();
}

size_t RowOf(const char* readme)
{
    for (size_t r = 0; r < Rows().size(); ++r)
        if (std::strcmp(Rows()[r].readme, readme) == 0) return r;
    ADD_FAILURE() << "no row " << readme;
    return 0;
}

// The text of `id` in the language table loaded now.
std::string TextOf(const char* id)
{
    char text[TEXT_MAX_LENGTH + 1];
    EXPECT_TRUE(Text_Exists(id, 0)) << id;
    return Text_Get(id, 0, text);
}

// The part of a "LABEL: KEYS - PAD: CONTROLS" line after its label.
std::string AfterLabel(const std::string& line)
{
    const size_t colon = line.find(": ");
    return colon == std::string::npos ? line : line.substr(colon + 2);
}

void LoadLanguage(Language language)
{
    Text_Close();
    Text_Open();
    Text_LoadFile(language == Language::English ? "language\\english.txt" : "language\\german.txt");
}

class Keys : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        for (int i = 0; i < kPersons; ++i) ASSERT_TRUE(plat::input::PlugPad(i, "Pad " + std::to_string(i), false));
        UseSet("game");
    }
    // The sheet read in a run of the game's data set, then `check` on it
    // with the language table of each language.
    static void WithSheet(const std::function<void(const Sheet&)>& check)
    {
        InGame([&] {
            const Sheet sheet = ReadSheet();
            check(sheet);
        });
    }
};

// A standard pad's controls give the pad slots the controller files and the
// pad table name them by, in the model every pad starts in.
TEST_F(Keys, APadsControlsGiveTheSlotsTheirNamesSay)
{
    WithSheet([](const Sheet& sheet) {
        const struct {
            const char* control;
            std::vector<int> slots;
        } cases[] = {
            {"Cross (A)", {18}},         {"Circle (B)", {17}},         {"Square (X)", {19}},
            {"Triangle (Y)", {16}},      {"L1 (left shoulder)", {20}}, {"R1 (right shoulder)", {22}},
            {"L2 (left trigger)", {21}}, {"R2 (right trigger)", {23}}, {"Start", {24}},
        };
        for (const auto& c : cases) {
            bool found = false;
            for (size_t i = 0; i < std::size(kPadControls); ++i) {
                if (std::strcmp(kPadControls[i].readme, c.control) != 0) continue;
                found = true;
                EXPECT_EQ(sheet.padSlots[i], c.slots) << c.control;
            }
            EXPECT_TRUE(found) << c.control;
        }
    });
}

// The README's table is the one the controller files and the pad table
// make; on a difference the table is printed as it should be.
TEST_F(Keys, TheReadmeTableIsTheOneTheControllerFilesMake)
{
    WithSheet([](const Sheet& sheet) {
        const std::string expected = ReadmeTable(sheet);
        std::ifstream in(std::string(VOST_SOURCE_DIR) + "/README.md");
        ASSERT_TRUE(in) << "README.md";
        std::string line, table;
        bool inTable = false;
        while (std::getline(in, line)) {
            if (line.rfind("| Action | Person 1 |", 0) == 0) inTable = true;
            if (inTable && line.rfind("|", 0) != 0) break;
            if (inTable) table += line + "\n";
        }
        EXPECT_EQ(table, expected) << "the README's table should read:\n" << expected;
        // Every action the README shows works with some key for every
        // person, and the pad (Horn and the view excepted) with a control.
        for (size_t r = 0; r < Rows().size(); ++r)
            for (int person = 0; person < kPersons; ++person)
                EXPECT_FALSE(sheet.rows[r][person].keys.empty()) << Rows()[r].readme << ", person " << person + 1;
    });
}

// The CONTROLS and MENU KEYS screens name the first person's keys and the
// pad's controls that work, in both languages.
TEST_F(Keys, TheControlsScreensNameTheKeysThatWork)
{
    WithSheet([](const Sheet& sheet) {
        const struct {
            const char* id;
            const char* row;
        } lines[] = {
            {"LS_CONTROLS_STEER", "Steer"},
            {"LS_CONTROLS_ACCELERATE", "Accelerate"},
            {"LS_CONTROLS_REVERSE", "Brake and reverse"},
            {"LS_CONTROLS_HANDBRAKE", "Handbrake"},
            {"LS_CONTROLS_ATTACK1", "Launcher: rocket"},
            {"LS_CONTROLS_ATTACK2", "Launcher: bomb"},
            {"LS_CONTROLS_ATTACK3", "Launcher: homing missile"},
            {"LS_CONTROLS_PAUSE", "Pause"},
            {"LS_MENUKEYS_CHOOSE", "Menus: move"},
            {"LS_MENUKEYS_SELECT", "Menus: choose (a driver too)"},
            {"LS_MENUKEYS_BACK", "Menus: go back"},
            {"LS_MENUKEYS_PAUSE", "Pause"},
            {"LS_MENUKEYS_MUSIC", "Last or next music"},
        };
        for (Language language : {Language::English, Language::German}) {
            LoadLanguage(language);
            for (const auto& l : lines) {
                const std::string expected = ScreenLine(sheet.rows[RowOf(l.row)][0], language);
                EXPECT_EQ(AfterLabel(TextOf(l.id)), expected)
                    << l.id << (language == Language::English ? "" : " (German)") << ": " << TextOf(l.id);
            }
        }
    });
}

// Each person's panel on the driver screen names the key that person
// confirms with (a pad's own button on a pad); the kart's menu action is the
// same key; the help pages name the keys that work.
TEST_F(Keys, EachPersonIsShownTheirOwnKeys)
{
    WithSheet([](const Sheet& sheet) {
        const size_t choose = RowOf("Menus: choose (a driver too)");
        for (Language language : {Language::English, Language::German}) {
            LoadLanguage(language);
            const std::string tail = language == Language::English ? " TO CHOOSE" : " ZUM WAEHLEN";
            for (int person = 0; person < kPersons; ++person) {
                const std::string id = "LS_PLAYERSELECT_CHOOSE" + std::to_string(person + 1);
                EXPECT_EQ(TextOf(id.c_str()), ScreenKeys(sheet.rows[choose][person], language) + tail) << id;
            }
            EXPECT_EQ(TextOf("LS_PLAYERSELECT_CHOOSE_PAD"), ScreenPads(sheet.rows[choose][0], language) + tail);
        }
        for (int person = 0; person < kPersons; ++person) {
            ASSERT_LT(person, static_cast<int>(sheet.feAction.size()));
            EXPECT_EQ(sheet.feAction[person].keys, sheet.rows[choose][person].keys) << "person " << person + 1;
        }
        // The help pages: the three people's driving keys in the order
        // accelerate, left, reverse, right ("W A S D"), and the first
        // person's weapon keys with their pad controls.
        LoadLanguage(Language::English);
        const std::string keys = TextOf("LS_PAGE_KEYS_TEXT");
        const size_t rows[] = {RowOf("Accelerate"), RowOf("Steer"), RowOf("Brake and reverse")};
        for (int person = 1; person < kPersons; ++person) {
            const auto& steer = sheet.rows[rows[1]][person].keys;
            ASSERT_EQ(steer.size(), 2u);
            const std::string four = CapText(sheet.rows[rows[0]][person].keys.at(0)) + " " + CapText(steer[0]) + " " +
                                     CapText(sheet.rows[rows[2]][person].keys.at(0)) + " " + CapText(steer[1]);
            EXPECT_NE(keys.find(four), std::string::npos) << "person " << person + 1 << " \"" << four << "\": " << keys;
        }
        const std::string firing = TextOf("LS_PAGE_FIRING_TEXT");
        for (const char* row : {"Fire the weapon in hand", "Take the next weapon"}) {
            const Answers& a = sheet.rows[RowOf(row)][0];
            const std::string phrase =
                "WITH " + ScreenKeys(a, Language::English) + " (PAD: " + ScreenPads(a, Language::English) + ")";
            EXPECT_NE(firing.find(phrase), std::string::npos) << row << " \"" << phrase << "\": " << firing;
        }
    });
}

// No key drives two people's karts, and no key of one person's menu keys is
// another's: four people share one keyboard.
TEST_F(Keys, NoKeyIsTwoPeoplesKey)
{
    WithSheet([](const Sheet& sheet) {
        for (int a = 0; a < kPersons; ++a)
            for (int b = a + 1; b < kPersons; ++b)
                for (int key : sheet.raceKeys[a])
                    EXPECT_EQ(sheet.raceKeys[b].count(key), 0u)
                        << KeyText(key, true) << " is person " << a + 1 << "'s and person " << b + 1 << "'s";
        for (int a = 0; a < kPersons; ++a)
            for (int b = a + 1; b < kPersons; ++b)
                for (int action : {kMenuUp, kMenuDown, kMenuLeft, kMenuRight, kMenuSelect, kMenuBack}) {
                    const int key = Controller_GetDefaultCode(1, a, 0, action);
                    for (int other : {kMenuUp, kMenuDown, kMenuLeft, kMenuRight, kMenuSelect, kMenuBack})
                        EXPECT_NE(key, Controller_GetDefaultCode(1, b, 0, other))
                            << KeyText(key, true) << " is a menu key of persons " << a + 1 << " and " << b + 1;
                }
    });
}

} // namespace
