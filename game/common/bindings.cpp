/*
 * Keeps, per person, the bindings of each controller action twice: as the game's file gives them
 * and as the person has changed them. Loading fills both from the game's file, then lays the
 * player's own file over the second; a change on screen edits only the second, and saving writes
 * just the actions where the two differ. All of it lives in one static store, and only
 * Bindings_Apply loads that store by itself, so the other calls need Bindings_Load first: a save
 * on an unloaded store writes a file without action lines. Binding texts are compared as inputs by
 * parsing them, so two spellings of one key count as the same key.
 */
#include "game/common/bindings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/core/config.h"
#include "engine/shell/input.h"
#include "engine/core/string.h"
#include "engine/shell/win.h"
#include "engine/interface/vicontroller.h"
#include "platform/win32/win32.h"

namespace {

// Caps both the actions kept per person and the group Bindings_Set takes; further "Actions" lines
// of the game's file are not read.
constexpr int32_t kMaxActions = 48;
constexpr size_t kNameSize = 32;
// Counts the terminating NUL, so a binding text has at most 47 characters; Parse refuses longer
// ones instead of cutting them.
constexpr size_t kTextSize = 48;
constexpr size_t kLineMax = 255;

// An empty text means no binding at that position. The position matters: Changed compares the two
// arrays index by index, and Bindings_Apply passes the index on to the controller.
struct Action {
    char name[kNameSize];
    char base[BINDINGS_PER_ACTION][kTextSize]; // the game's file
    char now[BINDINGS_PER_ACTION][kTextSize];  // with the person's changes
};

struct Person {
    int32_t count;
    Action actions[kMaxActions];
};

// Process lifetime: filled by Bindings_Load, wiped by Bindings_Forget.
struct Store {
    // Set even when files were missing or damaged, so a failed load is not tried again until
    // Bindings_Forget.
    bool loaded;
    Person persons[BINDINGS_PERSONS];
} g;

// A binding text taken apart: device type, input slot, half-axis mode.
struct Input {
    int32_t type = -1;
    int32_t slot = -1;
    int32_t mode = 0;
};

// "Keyboard,Up", "Pad,SecondaryYAxis,1", "Keyboard,Left[0.25]": the device
// and input the controller would bind; type -1 when either is unknown.
Input Parse(const char* text)
{
    Input in;
    char copy[kTextSize];
    // The tokenizer gets a copy because it works on a writable buffer and the caller's text is
    // const, often a stored binding.
    if (text == nullptr || std::strlen(text) >= sizeof copy) return in;
    std::snprintf(copy, sizeof copy, "%s", text);
    char* words[3] = {};
    const int32_t count = std::min(String_Tokenize(copy, words, 3, ",", 0), 3);
    if (count < 2) return in;
    // The bracketed scale is no part of the input's name: "Left[0.25]" is looked up as "Left". The
    // scale is not kept in the result, so both texts parse to the same input.
    if (char* bracket = std::strchr(words[1], '[')) *bracket = '\0';
    const int32_t type = Input_GetDeviceTypeFromName(words[0]);
    if (type != static_cast<int32_t>(INPUT_KEYBOARD) && type != static_cast<int32_t>(INPUT_PAD)) return in;
    const int32_t slot = Input_FindSlotByName(static_cast<uint32_t>(type), words[1]);
    if (slot < 0) return in;
    in.type = type;
    in.slot = slot;
    in.mode = count > 2 ? std::atoi(words[2]) : 0;
    return in;
}

bool SameInput(const Input& a, const Input& b)
{
    // The type test keeps two unknown inputs, both -1, from counting as equal. The half-axis mode
    // must match too, so "Pad,SecondaryYAxis,1" and "Pad,SecondaryYAxis" are different inputs.
    return a.type >= 0 && a.type == b.type && a.slot == b.slot && a.mode == b.mode;
}

bool ValidPerson(int32_t person) { return person >= 0 && person < BINDINGS_PERSONS; }

Action* Find(Person& p, const char* name)
{
    // Names match without regard to case and the first match wins. The pointer leads into `p`
    // itself, so it is good only as long as that record is.
    if (name == nullptr) return nullptr;
    for (int32_t i = 0; i < p.count; ++i)
        if (strcasecmp(p.actions[i].name, name) == 0) return &p.actions[i];
    return nullptr;
}

// The menu actions share their keys with the race by design.
bool IsMenuAction(const Action& a) { return strncasecmp(a.name, "Fe", 2) == 0; }

bool Changed(const Action& a)
{
    // A plain text comparison by position: the same bindings in another order, or in another
    // spelling, count as a change.
    for (int32_t s = 0; s < BINDINGS_PER_ACTION; ++s)
        if (std::strcmp(a.base[s], a.now[s]) != 0) return true;
    return false;
}

// The index of the action's binding on the device, or -1.
int32_t SlotOnDevice(const Action& a, uint32_t device)
{
    // A text that does not parse has type -1 and so belongs to no device.
    for (int32_t s = 0; s < BINDINGS_PER_ACTION; ++s)
        if (a.now[s][0] != '\0' && Parse(a.now[s]).type == static_cast<int32_t>(device)) return s;
    return -1;
}

// Drops binding s, moving the later ones up so the texts stay packed.
void RemoveBinding(Action& a, int32_t s)
{
    // With texts A, B, C and s = 0 the result is B, C and empty.
    for (int32_t k = s; k + 1 < BINDINGS_PER_ACTION; ++k) std::memcpy(a.now[k], a.now[k + 1], kTextSize);
    a.now[BINDINGS_PER_ACTION - 1][0] = '\0';
}

// Puts `text` in place of the device's binding, else in the first free
// slot, else over the last one.
void PutBinding(Action& a, uint32_t device, const char* text)
{
    // Replacing the device's own binding first leaves the other device's alone: with "Keyboard,Up"
    // and "Pad,Start" stored, a new key goes to index 0. Only the first binding on the device is
    // replaced; a second one stays.
    int32_t s = SlotOnDevice(a, device);
    for (int32_t k = 0; s < 0 && k < BINDINGS_PER_ACTION; ++k)
        if (a.now[k][0] == '\0') s = k;
    if (s < 0) s = BINDINGS_PER_ACTION - 1;
    std::snprintf(a.now[s], kTextSize, "%s", text);
}

// The first name the input layer gives a slot ("K|Up,K|UpArrow" -> "Up").
bool InputName(uint32_t device, int32_t slot, char* out, size_t size)
{
    const InputActionTable* table = Input_GetActionTable();
    if (table == nullptr) return false;
    const char* entry = nullptr;
    if (device == INPUT_KEYBOARD && slot >= 0 && slot < INPUT_KEYBOARD_SLOTS) entry = table->keyboard[slot];
    if (device == INPUT_PAD && slot >= 0 && slot < INPUT_PAD_SLOTS) entry = table->pad[slot];
    // A usable entry needs a letter, the bar and at least one character of name, which makes
    // three.
    if (entry == nullptr || std::strlen(entry) < 3 || entry[1] != '|') return false;
    // For "K|Up,K|UpArrow" the scan starts at "Up,K|UpArrow" and stops after 2 characters. A name
    // that does not fit is refused, since a cut name could not be looked up again.
    const size_t length = std::strcspn(entry + 2, ",");
    if (length == 0 || length >= size) return false;
    std::memcpy(out, entry + 2, length);
    out[length] = '\0';
    return true;
}

void PlayerFileName(int32_t person, char* out, size_t size)
{
    // Persons count from 0 in the code and from 1 in file names: person 0 has
    // "ControllerPC_1.cfg". The game's file has the same name but another folder.
    std::snprintf(out, size, "ControllerPC_%d.cfg", person + 1);
}

// The game's file of one person: every "ViController::Actions" line with
// its first three bindings, as the controller reads them.
void LoadGameFile(int32_t person)
{
    Person& p = g.persons[person];
    // Clearing first means that a missing game file leaves the person with no actions, not with
    // those of an earlier load.
    p = Person{};
    char path[64];
    std::snprintf(path, sizeof path, "Configs\\Controller\\ControllerPC_%d.cfg", person + 1);
    ConfigNode* config = Config_Load(path);
    if (config == nullptr) return;
    Config_SetSection(config, "ViController");
    for (ConfigNode* n = Config_GetFirstChild(config, "Actions"); n != nullptr && p.count < kMaxActions;
         n = Config_GetNextSibling(n)) {
        const char* key = Config_GetNodeKey(n);
        // Skipped before a record is taken, so an unusable key leaves no gap in the array. Names
        // are refused rather than cut, as a cut one would no longer match in Find.
        if (key == nullptr || *key == '\0' || std::strlen(key) >= kNameSize) continue;
        Action& a = p.actions[p.count++];
        std::snprintf(a.name, sizeof a.name, "%s", key);
        char value[CONFIG_NAME_SIZE];
        std::snprintf(value, sizeof value, "%s", Config_GetNodeValue(n) ? Config_GetNodeValue(n) : "");
        char* texts[BINDINGS_PER_ACTION] = {};
        const int32_t count = std::min(String_Tokenize(value, texts, BINDINGS_PER_ACTION, "|", 1), BINDINGS_PER_ACTION);
        // A text that is too long leaves its position empty; the others keep their index.
        for (int32_t s = 0; s < count; ++s)
            if (texts[s] != nullptr && std::strlen(texts[s]) < kTextSize)
                std::snprintf(a.base[s], kTextSize, "%s", texts[s]);
        // Both sets start equal, so nothing counts as changed until the player's file or
        // Bindings_Set alters the second.
        std::memcpy(a.now, a.base, sizeof a.now);
    }
    Config_Close(config);
}

void LoadPlayerFile(int32_t person)
{
    char name[32], path[WIN_CHOICE_PATH_SIZE];
    PlayerFileName(person, name, sizeof name);
    // The last argument is 0 so that merely loading does not make the settings folder.
    if (!Win_GetPlayerFilePath(name, path, sizeof path, 0)) return;
    crt::FILE* file = crt::fopen(path, "rb");
    if (file == nullptr) return; // nothing changed yet
    // One byte more than a file may hold tells an oversized one.
    char* text = static_cast<char*>(std::malloc(BINDINGS_FILE_MAX + 1));
    const size_t size = text != nullptr ? crt::fread(text, 1, BINDINGS_FILE_MAX + 1, file) : 0;
    const bool readError = crt::ferror(file) != 0;
    crt::fclose(file);
    // Stands for a failed allocation or read; Bindings_ReadChanges overwrites it with its own
    // reason.
    char why[160] = "it cannot be read";
    if (text == nullptr || readError || !Bindings_ReadChanges(person, text, size, why, sizeof why))
        std::fprintf(stderr, "%s: %s is damaged (%s); person %d keeps the game's own controls\n", __func__, path, why,
                     person + 1);
    std::free(text);
}

bool Blank(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\t') return false;
    return true;
}

size_t Indent(const char* s, size_t n)
{
    // A tab counts as one character, like a space, so indents are compared by character count and
    // not by visible column.
    size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// A line's text between its indent and its trailing blanks.
void Trimmed(const char* s, size_t n, char* out, size_t size)
{
    // For a line of blanks only, both ends meet at n and the result is empty. Text longer than the
    // buffer is cut to size - 1.
    size_t from = Indent(s, n), to = n;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) --to;
    const size_t length = std::min(to - from, size - 1);
    std::memcpy(out, s + from, length);
    out[length] = '\0';
}

bool Fail(char* why, size_t whySize, int32_t line, const char* what)
{
    if (why != nullptr && whySize > 0) {
        if (line > 0)
            std::snprintf(why, whySize, "line %d: %s", line, what);
        else
            std::snprintf(why, whySize, "%s", what);
    }
    return false;
}

// One "Name = a|b|c" line into the action of `p` it names.
bool ReadActionLine(Person& p, char* text, char* why, size_t whySize, int32_t line)
{
    char* equals = std::strchr(text, '=');
    if (equals == nullptr) return Fail(why, whySize, line, "an action line is \"Name = bindings\"");
    *equals = '\0';
    char name[kLineMax + 1], value[kLineMax + 1];
    Trimmed(text, std::strlen(text), name, sizeof name);
    Trimmed(equals + 1, std::strlen(equals + 1), value, sizeof value);
    Action* a = Find(p, name);
    // The player's file can only rebind actions that the game's file has; it cannot add any.
    if (a == nullptr) return Fail(why, whySize, line, "no such action in the game's controller file");
    // One entry more than allowed, so that a fourth binding shows up in the count instead of being
    // dropped unnoticed.
    char* texts[BINDINGS_PER_ACTION + 1] = {};
    // Nothing after the equals sign is valid and means that the action has no bindings;
    // Bindings_WriteChanges writes that form when all were removed.
    const int32_t count = value[0] != '\0' ? String_Tokenize(value, texts, BINDINGS_PER_ACTION + 1, "|", 1) : 0;
    if (count > BINDINGS_PER_ACTION) return Fail(why, whySize, line, "more than three bindings");
    char now[BINDINGS_PER_ACTION][kTextSize] = {};
    for (int32_t s = 0; s < count; ++s) {
        char binding[kLineMax + 1];
        Trimmed(texts[s], std::strlen(texts[s]), binding, sizeof binding);
        if (std::strlen(binding) >= kTextSize || Parse(binding).type < 0)
            return Fail(why, whySize, line, "a binding names no key or pad control");
        std::snprintf(now[s], kTextSize, "%s", binding);
    }
    // The line replaces all positions, so a binding it leaves out is gone. If an action is named
    // twice, the later line wins.
    std::memcpy(a->now, now, sizeof now);
    return true;
}

} // namespace

void Bindings_Load()
{
    if (g.loaded) return;
    g.loaded = true;
    for (int32_t person = 0; person < BINDINGS_PERSONS; ++person) {
        // The order matters: the player's file is checked against the action names that the game's
        // file has just supplied.
        LoadGameFile(person);
        LoadPlayerFile(person);
    }
}

// Changes not yet saved are lost, and the next Bindings_Load reads the files afresh.
void Bindings_Forget() { g = Store{}; }

int32_t Bindings_ReadChanges(int32_t person, const char* text, size_t size, char* why, size_t whySize)
{
    // A null text of size 0 passes as an empty file, which puts the person back on the game's
    // bindings.
    if (!ValidPerson(person) || (text == nullptr && size > 0)) return Fail(why, whySize, 0, "no such person");
    if (size > BINDINGS_FILE_MAX) return Fail(why, whySize, 0, "it is over 16 KB");
    // The text needs no terminator, but a NUL inside would end the line strings early and hide
    // what follows it.
    if (size > 0 && std::memchr(text, '\0', size) != nullptr) return Fail(why, whySize, 0, "it holds a NUL byte");
    // Worked on a copy laid over the game's file: a damaged line leaves the
    // person's controls as they were.
    Person p = g.persons[person];
    // Starting from the game's bindings, not the current ones, means that an action missing from
    // the text returns to its default.
    for (int32_t i = 0; i < p.count; ++i) std::memcpy(p.actions[i].now, p.actions[i].base, sizeof p.actions[i].now);
    enum { Header, Section, Entries } stage = Header;
    size_t sectionIndent = 0;
    int32_t line = 0;
    for (size_t at = 0; at < size;) {
        const char* start = text + at;
        const char* end = static_cast<const char*>(std::memchr(start, '\n', size - at));
        // The last line may lack its newline; it then runs to the end of the text, and `at` moves
        // by n alone.
        size_t n = end != nullptr ? static_cast<size_t>(end - start) : size - at;
        at += n + (end != nullptr ? 1 : 0);
        ++line;
        if (n > 0 && start[n - 1] == '\r') --n;
        // Checked after the carriage return is dropped. It also guarantees that the trimmed copies
        // below fit their buffers uncut.
        if (n > kLineMax) return Fail(why, whySize, line, "the line is over 255 characters");
        const size_t indent = Indent(start, n);
        // Comments and blank lines are skipped at every stage, whatever their indent, but they
        // still count for the line number in messages.
        if (Blank(start, n) || start[indent] == '#') continue;
        char body[kLineMax + 1];
        Trimmed(start, n, body, sizeof body);
        switch (stage) {
        case Header:
            if (indent != 0 || std::strcmp(body, "ViController") != 0)
                return Fail(why, whySize, line, "the file begins with \"ViController\"");
            stage = Section;
            break;
        case Section:
            if (indent == 0 || std::strcmp(body, "Actions") != 0)
                return Fail(why, whySize, line, "\"Actions\" follows \"ViController\", indented");
            sectionIndent = indent;
            stage = Entries;
            break;
        case Entries:
            // Measured against the indent "Actions" had: in a file written here that is 4, and the
            // entries stand at 8. Entries need not line up with each other.
            if (indent <= sectionIndent)
                return Fail(why, whySize, line, "an action line is indented under \"Actions\"");
            if (!ReadActionLine(p, body, why, whySize, line)) return 0;
            break;
        }
    }
    // Comments alone are an empty file; a header cut short is not.
    if (stage != Header && stage != Entries) return Fail(why, whySize, line, "the file ends before its \"Actions\"");
    // The only write to the store, reached when every line was accepted.
    g.persons[person] = p;
    return 1;
}

size_t Bindings_WriteChanges(int32_t person, char* out, size_t size)
{
    // Returns the full length without the NUL, even when the buffer is too small or null. A first
    // call with null and 0 therefore tells how much to allocate.
    if (out != nullptr && size > 0) out[0] = '\0';
    if (!ValidPerson(person)) return 0;
    size_t length = 0;
    auto append = [&](const char* format, auto... args) {
        // Once the text no longer fits, snprintf gets a null buffer of size 0 and only measures,
        // so `length` keeps growing while nothing is written past the end.
        const int n = std::snprintf(out != nullptr && length < size ? out + length : nullptr,
                                    out != nullptr && length < size ? size - length : 0, format, args...);
        if (n > 0) length += static_cast<size_t>(n);
    };
    append("# Person %d's race controls as changed on the CONTROLS screen; the\n"
           "# game's own controller file gives the others.\n"
           "ViController\n"
           "    Actions\n",
           person + 1);
    const Person& p = g.persons[person];
    for (int32_t i = 0; i < p.count; ++i) {
        const Action& a = p.actions[i];
        // Unchanged actions are left out, so they go on following the game's file at the next
        // load.
        if (!Changed(a)) continue;
        append("        %s =", a.name);
        // `written` counts texts, not positions, so the first text gets the space and later ones
        // the bar even when position 0 is empty.
        for (int32_t s = 0, written = 0; s < BINDINGS_PER_ACTION; ++s) {
            if (a.now[s][0] == '\0') continue;
            append(written++ == 0 ? " %s" : "|%s", a.now[s]);
        }
        append("\n");
    }
    return length;
}

int32_t Bindings_Get(int32_t person, const char* action, uint32_t device, char* out, size_t size)
{
    // Emptied first, so the caller has a valid string on each return of 0. When the action has
    // several bindings on the device, the first is given.
    if (out != nullptr && size > 0) out[0] = '\0';
    if (!ValidPerson(person) || out == nullptr || size == 0) return 0;
    const Action* a = Find(g.persons[person], action);
    const int32_t s = a != nullptr ? SlotOnDevice(*a, device) : -1;
    if (s < 0) return 0;
    std::snprintf(out, size, "%s", a->now[s]);
    return 1;
}

int32_t Bindings_IsChanged(int32_t person, const char* action)
{
    const Action* a = ValidPerson(person) ? Find(g.persons[person], action) : nullptr;
    return a != nullptr && Changed(*a) ? 1 : 0;
}

// Binds a group of actions to one input. All refusals come before the first write, so any result
// other than Changed or Swapped leaves the bindings untouched. If action A is on "Keyboard,Up" and
// B on "Keyboard,Down", setting A to Down gives B "Keyboard,Up", puts B's name in `swapped` and
// returns Swapped.
BindingsResult Bindings_Set(int32_t person, const char* const* actions, int32_t count, uint32_t device,
                            const char* input, char* swapped, size_t swappedSize)
{
    if (swapped != nullptr && swappedSize > 0) swapped[0] = '\0';
    if (!ValidPerson(person) || actions == nullptr || count <= 0 || input == nullptr) return BindingsResult_Unknown;
    if (device != INPUT_KEYBOARD && device != INPUT_PAD) return BindingsResult_Unknown;
    Person& p = g.persons[person];
    Action* group[kMaxActions] = {};
    for (int32_t i = 0; i < count && i < kMaxActions; ++i)
        if ((group[i] = Find(p, actions[i])) == nullptr) return BindingsResult_Unknown;
    count = std::min(count, kMaxActions);
    auto inGroup = [&](const Action* a) { return std::find(group, group + count, a) != group + count; };

    // The new binding, by the input layer's own name of the input.
    char name[kNameSize];
    const int32_t slot = Input_FindSlotByName(device, input);
    // Going from name to slot and back stores one spelling per input: a second name of a slot is
    // replaced by the slot's first.
    if (slot < 0 || !InputName(device, slot, name, sizeof name)) return BindingsResult_Unknown;
    char text[kTextSize];
    std::snprintf(text, sizeof text, "%s,%s", device == INPUT_KEYBOARD ? "Keyboard" : "Pad", name);
    const Input wanted = Parse(text);
    const int32_t pause = device == INPUT_KEYBOARD ? Input_FindSlotByName(INPUT_KEYBOARD, "Escape")
                                                   : Input_FindSlotByName(INPUT_PAD, "Start");
    if (wanted.type < 0) return BindingsResult_Unknown;
    // Only the slot is compared, since both were looked up on the same device. A failed lookup
    // gives a negative slot, which a valid input cannot equal.
    if (wanted.slot == pause) return BindingsResult_Reserved;

    char old[kTextSize] = {};
    // Saved before anything is overwritten, as this is what displaced actions receive. The first
    // action speaks for the group; empty means it had nothing on this device.
    if (const int32_t s = SlotOnDevice(*group[0], device); s >= 0) std::memcpy(old, group[0]->now[s], kTextSize);
    bool all = true;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = SlotOnDevice(*group[i], device);
        // Every action of the group must already have the input as its first binding on the
        // device; one that differs is enough to go on.
        all = all && s >= 0 && SameInput(Parse(group[i]->now[s]), wanted);
    }
    if (all) return BindingsResult_Same;

    // Each person drives from keys of their own; a pad is the person's own.
    if (device == INPUT_KEYBOARD)
        for (int32_t other = 0; other < BINDINGS_PERSONS; ++other) {
            if (other == person) continue;
            const Person& o = g.persons[other];
            for (int32_t i = 0; i < o.count; ++i) {
                // Another person's menu actions do not block a key; only the remaining ones make
                // it taken.
                if (IsMenuAction(o.actions[i])) continue;
                for (const char* t : o.actions[i].now)
                    if (t[0] != '\0' && SameInput(Parse(t), wanted)) return BindingsResult_Taken;
            }
        }

    // The person's other actions on that input take the old one instead.
    bool didSwap = false;
    for (int32_t i = 0; i < p.count; ++i) {
        Action& a = p.actions[i];
        if (IsMenuAction(a) || inGroup(&a)) continue;
        for (int32_t s = 0; s < BINDINGS_PER_ACTION; ++s) {
            if (a.now[s][0] == '\0' || !SameInput(Parse(a.now[s]), wanted)) continue;
            // Only the first displaced action is named, though several may be changed.
            if (!didSwap && swapped != nullptr && swappedSize > 0) std::snprintf(swapped, swappedSize, "%s", a.name);
            didSwap = true;
            if (old[0] != '\0') {
                std::memcpy(a.now[s], old, kTextSize);
            } else {
                RemoveBinding(a, s);
                // The removal moved the next text into this position, so the same index has to be
                // looked at again.
                --s;
            }
        }
    }
    for (int32_t i = 0; i < count; ++i) PutBinding(*group[i], device, text);
    return didSwap ? BindingsResult_Swapped : BindingsResult_Changed;
}

int32_t Bindings_Save(int32_t person)
{
    if (!ValidPerson(person)) return 0;
    char name[32], path[WIN_CHOICE_PATH_SIZE], temp[WIN_CHOICE_PATH_SIZE + 8];
    PlayerFileName(person, name, sizeof name);
    if (!Win_GetPlayerFilePath(name, path, sizeof path, 1)) return 0;
    // Written under a second name and moved over the old file at the end, so a failed write leaves
    // the previous choices intact.
    std::snprintf(temp, sizeof temp, "%s.new", path);
    const size_t length = Bindings_WriteChanges(person, nullptr, 0);
    // One byte more for the NUL that the second pass writes; the file itself gets only `length`
    // bytes.
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) return 0;
    Bindings_WriteChanges(person, text, length + 1);
    crt::FILE* file = crt::fopen(temp, "wb");
    bool written = file != nullptr && crt::fwrite(text, 1, length, file) == length;
    // Closing flushes buffered data and can fail, so its result counts. It stands before `written`
    // in the condition so that the file is closed even after a failed write.
    if (file != nullptr) written = crt::fclose(file) == 0 && written;
    std::free(text);
    if (written) written = MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING) != 0;
    if (!written) {
        // Removes a partly written copy; the changes themselves stay in the store.
        crt::remove(temp);
        std::fprintf(stderr, "%s: %s cannot be written; person %d's changes last until the game ends\n", __func__, path,
                     person + 1);
    }
    return written ? 1 : 0;
}

void Bindings_Apply(ViController* controller, int32_t person)
{
    if (controller == nullptr || !ValidPerson(person)) return;
    Bindings_Load();
    const Person& p = g.persons[person];
    for (int32_t i = 0; i < p.count; ++i) {
        const Action& a = p.actions[i];
        // Unchanged actions are not sent, so the controller keeps whatever it already has for
        // them.
        if (!Changed(a)) continue;
        for (int32_t s = 0; s < BINDINGS_PER_ACTION; ++s) {
            // The controller's binding numbers start at 1. Empty positions are passed on too, not
            // skipped, because the game's file may have a binding there that the person has given
            // up.
            if (a.now[s][0] != '\0')
                ViController_AddBindingFromText(controller, a.name, s + 1, a.now[s]);
            else
                ViController_AddAction(controller, a.name, s + 1, nullptr, -1, 0, 0.0f);
        }
    }
}
