// Scripted events: the script's parser and player, the verbs families
// register, the recording of events as script lines, and the key names both
// use.
//
// A script is text, one event a line ("#" to the end of a line is a comment
// outside double quotes, which group words):
//   @<frame> <verb> <words...>     due once <frame> frames are presented
//   t=<n>s | t=<n>ms <verb> ...    due once the layer clock has run that long
// The window verbs (window, key, mouse, quit) and "capture frame <name>" are
// checked here when the script is read; the other verbs belong to the family
// that registered them and are checked when they run.  docs/headless.md
// lists every verb.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/port/port_local.h"

namespace plat {
namespace {

// Turns script text into events, applies them when their frame or time comes, and writes events
// back out in the same language. ParseScript checks the text and splits it into ScriptLine
// records, which the player reads from the layer state together with scriptDone, a flag list with
// the same indexes. ApplyDueScriptLines, ApplyStartingLines and ApplyNextScriptLine choose lines
// by different rules, but each sets the flag first and then hands a copy to ApplyLine. ApplyLine
// sends an event, queues a capture name or calls a registered handler. Recording runs the other
// way through EventToScript, and one key table serves both directions.
struct KeyEntry {
    const char* name;
    int code;       // DirectInput key code
    int virtualKey; // 0: windows never see it as a message
};

// DirectInput key codes with the names the input layer uses; the virtual
// keys are those Windows reports for the same keys.
constexpr KeyEntry kKeys[] = {
    {"Escape", 1, VK_ESCAPE},
    {"1", 2, '1'},
    {"2", 3, '2'},
    {"3", 4, '3'},
    {"4", 5, '4'},
    {"5", 6, '5'},
    {"6", 7, '6'},
    {"7", 8, '7'},
    {"8", 9, '8'},
    {"9", 10, '9'},
    {"0", 11, '0'},
    {"Minus", 12, 0xBD},
    {"Equals", 13, 0xBB},
    {"Back", 14, VK_BACK},
    {"Tab", 15, VK_TAB},
    {"Q", 16, 'Q'},
    {"W", 17, 'W'},
    {"E", 18, 'E'},
    {"R", 19, 'R'},
    {"T", 20, 'T'},
    {"Y", 21, 'Y'},
    {"U", 22, 'U'},
    {"I", 23, 'I'},
    {"O", 24, 'O'},
    {"P", 25, 'P'},
    {"LBracket", 26, 0xDB},
    {"RBracket", 27, 0xDD},
    {"Return", 28, VK_RETURN},
    {"LControl", 29, VK_LCONTROL},
    {"A", 30, 'A'},
    {"S", 31, 'S'},
    {"D", 32, 'D'},
    {"F", 33, 'F'},
    {"G", 34, 'G'},
    {"H", 35, 'H'},
    {"J", 36, 'J'},
    {"K", 37, 'K'},
    {"L", 38, 'L'},
    {"Semicolon", 39, 0xBA},
    {"Apostrophe", 40, 0xDE},
    {"Grave", 41, 0xC0},
    {"LShift", 42, VK_LSHIFT},
    {"Backslash", 43, 0xDC},
    {"Z", 44, 'Z'},
    {"X", 45, 'X'},
    {"C", 46, 'C'},
    {"V", 47, 'V'},
    {"B", 48, 'B'},
    {"N", 49, 'N'},
    {"M", 50, 'M'},
    {"Comma", 51, 0xBC},
    {"Period", 52, 0xBE},
    {"Slash", 53, 0xBF},
    {"RShift", 54, VK_RSHIFT},
    {"Multiply", 55, 0x6A},
    {"LMenu", 56, VK_LMENU},
    {"Space", 57, VK_SPACE},
    {"Capital", 58, 0x14},
    {"F1", 59, 0x70},
    {"F2", 60, 0x71},
    {"F3", 61, 0x72},
    {"F4", 62, 0x73},
    {"F5", 63, 0x74},
    {"F6", 64, 0x75},
    {"F7", 65, 0x76},
    {"F8", 66, 0x77},
    {"F9", 67, 0x78},
    {"F10", 68, 0x79},
    {"Numlock", 69, 0x90},
    {"Scroll", 70, 0x91},
    {"Numpad7", 71, 0x67},
    {"Numpad8", 72, 0x68},
    {"Numpad9", 73, 0x69},
    {"Subtract", 74, 0x6D},
    {"Numpad4", 75, 0x64},
    {"Numpad5", 76, 0x65},
    {"Numpad6", 77, 0x66},
    {"Add", 78, 0x6B},
    {"Numpad1", 79, 0x61},
    {"Numpad2", 80, 0x62},
    {"Numpad3", 81, 0x63},
    {"Numpad0", 82, 0x60},
    {"Decimal", 83, 0x6E},
    {"Oem_102", 86, 0xE2},
    {"F11", 87, 0x7A},
    {"F12", 88, 0x7B},
    {"F13", 100, 0x7C},
    {"F14", 101, 0x7D},
    {"F15", 102, 0x7E},
    {"Kana", 112, 0},
    {"Abnt_C1", 115, 0},
    {"Convert", 121, 0},
    {"NoConvert", 123, 0},
    {"Yen", 125, 0},
    {"Abnt_C2", 126, 0},
    {"NumPadEquals", 141, 0},
    {"PrevTrack", 144, 0},
    {"At", 145, 0},
    {"Colon", 146, 0},
    {"Underline", 147, 0},
    {"Kanji", 148, 0},
    {"Stop", 149, 0},
    {"Ax", 150, 0},
    {"Unlabeled", 151, 0},
    {"NextTrack", 153, 0},
    {"NumPadEnter", 156, VK_RETURN},
    {"RControl", 157, VK_RCONTROL},
    {"Mute", 160, 0},
    {"Calculator", 161, 0},
    {"PlayPause", 162, 0},
    {"MediaStop", 164, 0},
    {"VolumeDown", 174, 0},
    {"VolumeUp", 176, 0},
    {"WebHome", 178, 0},
    {"NumPadComma", 179, 0},
    {"Divide", 181, 0x6F},
    {"SysRQ", 183, 0x2C},
    {"RMenu", 184, VK_RMENU},
    {"Pause", 197, VK_PAUSE},
    {"Home", 199, 0x24},
    {"Up", 200, VK_UP},
    {"Prior", 201, 0x21},
    {"Left", 203, VK_LEFT},
    {"Right", 205, VK_RIGHT},
    {"End", 207, 0x23},
    {"Down", 208, VK_DOWN},
    {"Next", 209, 0x22},
    {"Insert", 210, 0x2D},
    {"Delete", 211, 0x2E},
    {"LWin", 219, VK_LWIN},
    {"RWin", 220, VK_RWIN},
    {"Apps", 221, 0x5D},
    {"Power", 222, 0},
    {"Sleep", 223, 0},
    {"Wake", 227, 0},
    {"WebSearch", 229, 0},
    {"WebFavorites", 230, 0},
    {"WebRefresh", 231, 0},
    {"WebStop", 232, 0},
    {"WebForward", 233, 0},
    {"WebBack", 234, 0},
    {"MyComputer", 235, 0},
    {"Mail", 236, 0},
    {"MediaSelect", 237, 0},
};

} // namespace
} // namespace plat

namespace plat::detail {
namespace {

// Splits on spaces and tabs outside double quotes and drops the quotes themselves. A quote toggles
// the state wherever it stands, so it can open in the middle of a word.
std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // `any` records that a word has begun even if it has no characters yet. That is how a pair of
    // quotes with nothing between them still yields an empty word, while a run of blanks yields
    // none: say "a b" "" gives say, a b and an empty word.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

// Accepts a whole decimal number from -1000000 to 1000000 and leaves *out untouched on failure.
// Text too large for a long is refused as well, because strtol then returns the limit of long,
// which lies outside the range.
bool ParseInt(const std::string& text, int* out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // A non-zero *end means characters were left over, so "12px" is refused instead of being read
    // as 12.
    if (*end != '\0' || v < -1000000 || v > 1000000) return false;
    *out = static_cast<int>(v);
    return true;
}

// Checks a line of a verb this family knows; fills the event when it is one.
bool BuildEvent(const std::vector<std::string>& w, Event* e, std::string* why)
{
    const std::string& verb = w[0];
    if (verb == "quit") {
        e->kind = Event::kClose;
        // The comma expression stores the reason and then yields false, so a refusal fits in one
        // return. The same idiom is used throughout the checks below.
        return w.size() == 1 || (*why = "quit takes no words", false);
    }
    if (verb == "window") {
        if (w.size() < 2) return *why = "window needs an action", false;
        const std::string& a = w[1];
        if (a == "activate")
            e->kind = Event::kActivate;
        else if (a == "deactivate")
            e->kind = Event::kDeactivate;
        else if (a == "minimise" || a == "minimize")
            e->kind = Event::kMinimise;
        else if (a == "restore")
            e->kind = Event::kRestore;
        else if (a == "close")
            e->kind = Event::kClose;
        else if (a == "screensaver")
            e->kind = Event::kScreenSaver;
        else if (a == "resize") {
            e->kind = Event::kResize;
            // ParseInt lets negative numbers through, so the sizes are checked again here. Zero is
            // accepted for both.
            if (w.size() != 4 || !ParseInt(w[2], &e->width) || !ParseInt(w[3], &e->height) || e->width < 0 ||
                e->height < 0)
                return *why = "resize needs a width and a height", false;
            return true;
        } else {
            return *why = "unknown window action \"" + a + "\"", false;
        }
        // Shared by the actions that take no further words; resize has returned already with its
        // own count of four.
        return w.size() == 2 || (*why = "too many words", false);
    }
    if (verb == "key") {
        // "press" is read as a down and an up one frame apart (ParseScript
        // splits it), so only down and up ever reach the window.
        if (w.size() != 3 || (w[1] != "down" && w[1] != "up" && w[1] != "press"))
            return *why = "key needs down|up|press and a key name", false;
        e->kind = Event::kKey;
        // "press" counts as down here, which matters only for the check in ParseScript, since the
        // line is rewritten as "down" and "up" before it is stored.
        e->down = w[1] != "up";
        if (!KeyFromName(w[2], &e->keyCode, &e->virtualKey)) return *why = "unknown key \"" + w[2] + "\"", false;
        return true;
    }
    if (verb == "mouse") {
        if (w.size() != 3 && w.size() != 5) return *why = "mouse needs x y [left|right down|up]", false;
        if (!ParseInt(w[1], &e->x) || !ParseInt(w[2], &e->y)) return *why = "bad mouse position", false;
        // Three words mean a plain move. With five words the kind is overwritten below, but the
        // position already read stays, so a button event carries its own x and y.
        e->kind = Event::kMouseMove;
        if (w.size() == 5) {
            if ((w[3] != "left" && w[3] != "right") || (w[4] != "down" && w[4] != "up"))
                return *why = "mouse button needs left|right down|up", false;
            e->kind = Event::kMouseButton;
            e->button = w[3] == "left" ? 0 : 1;
            e->down = w[4] == "down";
        }
        return true;
    }
    *why = ""; // not ours
    // An empty reason together with false tells a caller that the verb is unknown here, as opposed
    // to known but badly written.
    return false;
}

// "capture" is listed although BuildEvent does not know it. Both ParseScript and ApplyLine
// therefore test for capture before they ask this function; in the other order a valid capture
// line would be refused with an empty reason.
bool IsCoreVerb(const std::string& verb)
{
    return verb == "quit" || verb == "window" || verb == "key" || verb == "mouse" || verb == "capture";
}

// "capture frame <name>": the name becomes a file name, so it is kept to
// letters, digits, '_', '-' and '.' (not leading).
bool CaptureName(const std::vector<std::string>& w, std::string* why)
{
    if (w.size() != 3 || w[1] != "frame") return *why = "capture needs: capture frame <name>", false;
    const std::string& n = w[2];
    // The leading dot is refused so that names such as "." and ".." cannot occur; the character
    // check below already excludes path separators.
    if (n.empty() || n.size() > 64 || n[0] == '.') return *why = "bad capture name", false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return *why = "bad capture name \"" + n + "\"", false;
    return true;
}

// Keeps the eight newest entries, oldest first, for DeadlockDiagnostic to print.
void Remember(LayerState& s, const std::string& text)
{
    s.recentEvents.push_back(text);
    if (s.recentEvents.size() > 8) s.recentEvents.erase(s.recentEvents.begin());
}

// Runs one line whatever its key says; whether it is due was settled by the caller, which has also
// marked it done. A line that fails is reported or dropped, never retried.
void ApplyLine(LayerState& s, const ScriptLine& line)
{
    // The entry shows the frame at which the line really ran, not its key: a line keyed @50 that
    // ApplyNextScriptLine pulls forward at frame 12 is remembered as "@12 ...".
    Remember(s, "@" + std::to_string(s.framesPresented) + " " + line.text);
    const auto& w = line.words;
    if (w[0] == "capture") {
        std::string why;
        // The name only waits in pendingCaptures at this point; it belongs to the next frame
        // presented, not to the one already on screen.
        if (CaptureName(w, &why)) s.pendingCaptures.push_back(w[2]);
        return;
    }
    // Core verbs are settled before the registered ones are searched, so a handler registered
    // under a name such as "key" would not be called from here.
    if (IsCoreVerb(w[0])) {
        Event e;
        std::string why;
        // The event is built again from the words because a ScriptLine does not store it. The
        // reason is not printed, since ParseScript has already turned away lines that fail this
        // check.
        if (BuildEvent(w, &e, &why)) ApplyEvent(e);
        return;
    }
    for (const VerbEntry& v : s.verbs) {
        if (v.verb == w[0]) {
            // The handler gets the words after the verb: "pad 0 button 3 down" arrives as 0,
            // button, 3, down.
            const std::vector<std::string> rest(w.begin() + 1, w.end());
            if (!v.handler(rest, v.user)) {
                // Reported as the docs promise, then skipped.
                const std::string error = "line " + std::to_string(line.lineNumber) + ": \"" + line.text + "\" refused";
                std::fprintf(stderr, "script: %s\n", error.c_str());
                s.scriptErrors.push_back(error);
            }
            return;
        }
    }
    // Reached when no family registered the verb. ParseScript lets such a line through because it
    // checks only the core verbs, so a misspelt verb shows up here, when the line runs.
    const std::string error = "line " + std::to_string(line.lineNumber) + ": no handler for \"" + w[0] + "\"";
    std::fprintf(stderr, "script: %s\n", error.c_str());
    s.scriptErrors.push_back(error);
}

// At or past the key, not exactly on it, so a line whose frame went by between two calls still
// runs at the next one.
bool Due(const LayerState& s, const ScriptLine& line)
{
    return line.byTime ? ElapsedMs() >= line.timeMs : s.framesPresented >= line.frame;
}

} // namespace

void RecordEvent(const Event& event)
{
    // Tested here as well as in RecordScriptLine, which saves building the text when nothing is
    // being recorded.
    if (State().options.recordPath.empty()) return;
    RecordScriptLine(EventToScript(event));
}

void RecordScriptLine(const std::string& line)
{
    LayerState& s = State();
    if (s.options.recordPath.empty()) return;
    // The file is opened at the first event, and recordOpened is set before the attempt. A path
    // that cannot be opened is thus reported once and not tried again for every event.
    if (!s.recordOpened) {
        s.recordOpened = true;
        s.record = std::fopen(s.options.recordPath.c_str(), "w");
        if (!s.record) std::fprintf(stderr, "platform: cannot record into \"%s\"\n", s.options.recordPath.c_str());
    }
    // An empty line is how EventToScript says that an event has no script form, such as a key
    // missing from the table; nothing is written for it.
    if (!s.record || line.empty()) return;
    std::fprintf(s.record, "@%u %s\n", s.framesPresented, line.c_str());
    // Flushed after each line, so that the events up to a crash are already out of the program's
    // own buffer.
    std::fflush(s.record);
}

// Leaves recordOpened set. Events arriving later in the same state are dropped; reopening with "w"
// would wipe what was recorded.
void CloseRecording(LayerState& s)
{
    if (s.record) std::fclose(s.record);
    s.record = nullptr;
}

// Reads the whole text or nothing: lines gather in `parsed` and reach *lines only at the end, so a
// bad line leaves the caller's list as it was. `error` may be null, `lines` may not. The result
// keeps the order of the text and is not sorted by key.
bool ParseScript(std::string_view text, std::vector<ScriptLine>* lines, std::string* error)
{
    std::vector<ScriptLine> parsed;
    std::istringstream in{std::string(text)};
    std::string raw;
    int number = 0;
    // A "+n" key counts from the frame of the last "@" or "+" line.
    std::uint64_t lastFrame = 0;
    while (std::getline(in, raw)) {
        ++number;
        // A '#' outside quotes starts a comment.
        bool quoted = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '"') quoted = !quoted;
            if (raw[i] == '#' && !quoted) {
                raw.resize(i);
                break;
            }
        }
        // Text with Windows line endings leaves a carriage return after getline, which would
        // otherwise stick to the last word and make it unknown.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::vector<std::string> words = SplitWords(raw);
        if (words.empty()) continue;
        // Returns false, so a failure can be reported and returned in one statement. It captures
        // `number` by reference and so names the current line, counting blank and comment lines
        // too.
        auto fail = [&](const std::string& why) {
            if (error) *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        ScriptLine line;
        line.lineNumber = number;
        const std::string key = words[0];
        if (key.size() > 1 && key[0] == '@') {
            char* end = nullptr;
            const unsigned long frame = std::strtoul(key.c_str() + 1, &end, 10);
            if (*end != '\0' || frame > 0xFFFFFFFFul) return fail("bad frame key \"" + key + "\"");
            line.frame = static_cast<std::uint32_t>(frame);
            lastFrame = line.frame;
        } else if (key.size() > 1 && key[0] == '+') {
            char* end = nullptr;
            const unsigned long frames = std::strtoul(key.c_str() + 1, &end, 10);
            // strtoul would accept a second sign, as in "+-3", hence the digit test. The sum is
            // formed in 64 bits, so going past the last 32-bit frame is caught before the
            // narrowing below.
            if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(key[1])) || frames > 0xFFFFFFFFul ||
                lastFrame + frames > 0xFFFFFFFFull)
                return fail("bad relative frame key \"" + key + "\"");
            // Relative keys add up: @100, +5, +5 gives frames 100, 105 and 110. A "t=" line in
            // between does not change lastFrame.
            lastFrame += frames;
            line.frame = static_cast<std::uint32_t>(lastFrame);
        } else if (key.size() > 3 && key.compare(0, 2, "t=") == 0) {
            char* end = nullptr;
            const double value = std::strtod(key.c_str() + 2, &end);
            double ms = 0;
            if (std::strcmp(end, "s") == 0)
                ms = value * 1000.0;
            else if (std::strcmp(end, "ms") == 0)
                ms = value;
            else
                return fail("bad time key \"" + key + "\"");
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too. The upper bound keeps the conversion to an integer in range.
            if (!(ms >= 0 && ms < 1e15)) return fail("bad time key \"" + key + "\"");
            line.byTime = true;
            // Rounds to the nearest millisecond: t=1.5s becomes 1500 and t=2.5ms becomes 3.
            line.timeMs = static_cast<std::uint64_t>(ms + 0.5);
        } else {
            return fail("a line starts with @frame, +frames or t=seconds");
        }
        words.erase(words.begin());
        if (words.empty()) return fail("no action");
        if (words[0] == "capture") {
            std::string why;
            if (!CaptureName(words, &why)) return fail(why);
        } else if (IsCoreVerb(words[0])) {
            Event e;
            std::string why;
            if (!BuildEvent(words, &e, &why)) return fail(why);
        }
        line.words = std::move(words);
        // The text is cut from the raw line, not joined from the words, so quotes and inner
        // spacing appear in messages as they were written.
        const std::size_t start = raw.find_first_not_of(" \t", raw.find(key) + key.size());
        line.text = start == std::string::npos ? std::string() : raw.substr(start);
        while (!line.text.empty() && (line.text.back() == ' ' || line.text.back() == '\t')) line.text.pop_back();
        // words[1] and words[2] exist here because BuildEvent has already insisted on three words
        // for "key".
        if (line.words[0] == "key" && line.words[1] == "press") {
            // The key goes down now and up one frame (16 ms) later.
            ScriptLine up = line;
            line.words[1] = "down";
            up.words[1] = "up";
            line.text = "key down " + line.words[2];
            up.text = "key up " + up.words[2];
            if (up.byTime)
                up.timeMs += 16;
            else
                up.frame += up.frame < 0xFFFFFFFFu ? 1 : 0;
            parsed.push_back(std::move(line));
            parsed.push_back(std::move(up));
            continue;
        }
        parsed.push_back(std::move(line));
    }
    *lines = std::move(parsed);
    return true;
}

// Makes one pass in list order, whatever the keys: of two lines that are both due, the one written
// first runs first. The result is true even if a handler refused the line.
bool ApplyDueScriptLines()
{
    LayerState& s = State();
    bool any = false;
    // Lines are marked done before they run: what they send may pump again.
    for (std::size_t i = 0; i < s.script.size(); ++i) {
        if (s.scriptDone[i] || !Due(s, s.script[i])) continue;
        s.scriptDone[i] = true;
        // A copy, because ApplyLine runs code that may pump messages and come back here; it must
        // not depend on an element of the stored list meanwhile.
        const ScriptLine line = s.script[i];
        ApplyLine(s, line);
        any = true;
    }
    return any;
}

void ApplyStartingLines(std::string_view verb, std::string_view action)
{
    LayerState& s = State();
    for (std::size_t i = 0; i < s.script.size(); ++i) {
        const ScriptLine& line = s.script[i];
        // The action is the third word, as the second names the device: for "pad" and "plug" the
        // line "@0 pad 0 plug" matches. Time keys are passed over, even t=0s. Since the line is
        // marked done, ApplyDueScriptLines will not run it again.
        if (s.scriptDone[i] || line.byTime || line.frame != 0 || line.words.size() < 3 || line.words[0] != verb ||
            line.words[2] != action)
            continue;
        s.scriptDone[i] = true;
        const ScriptLine copy = line;
        ApplyLine(s, copy);
    }
}

// Takes the first pending line in list order, not the one with the smallest key. The frame counter
// is left alone even if the line is keyed to a later frame.
bool ApplyNextScriptLine()
{
    LayerState& s = State();
    for (std::size_t i = 0; i < s.script.size(); ++i) {
        if (s.scriptDone[i]) continue;
        const ScriptLine line = s.script[i];
        if (line.byTime && ElapsedMs() < line.timeMs) {
            // The clock jumps to the line's time, so that time read by the program agrees with the
            // script. With 2000 ms elapsed and a line at t=3.5s, both counters advance by 1500.
            const std::uint64_t step = line.timeMs - ElapsedMs();
            s.virtualElapsed += step;
            s.virtualClock += static_cast<DWORD>(step);
        }
        s.scriptDone[i] = true;
        ApplyLine(s, line);
        return true;
    }
    return false;
}

bool NextScriptLineIsForDialog()
{
    LayerState& s = State();
    for (std::size_t i = 0; i < s.script.size(); ++i) {
        if (s.scriptDone[i]) continue;
        const std::string& verb = s.script[i].words[0];
        // Only the first pending line decides. If it is a "window" line the answer is false, even
        // when a "key" line follows.
        return verb == "key" || verb == "mouse" || verb == "pad" || verb == "dialog" || verb == "capture";
    }
    return false;
}

std::string DeadlockDiagnostic()
{
    LayerState& s = State();
    std::string text = "WaitMessage would wait forever: the queue is empty and no scripted event "
                       "is pending (frame " +
                       std::to_string(s.framesPresented) + ", clock " + std::to_string(s.virtualClock) +
                       " ms); last events:";
    if (s.recentEvents.empty()) text += " none";
    for (const std::string& e : s.recentEvents) text += " [" + e + "]";
    return text;
}

} // namespace plat::detail

namespace plat {

// Matches without regard to case and fills whichever outputs are not null. On failure neither is
// touched.
bool KeyFromName(std::string_view name, int* keyCode, int* virtualKey)
{
    // Strips the "K|" that EventToScript writes, so "K|Return" and "Return" both work. The length
    // test leaves the plain name "K" alone.
    if (name.size() > 2 && (name[0] == 'K' || name[0] == 'k') && name[1] == '|') name.remove_prefix(2);
    for (const KeyEntry& k : kKeys) {
        // Lengths are compared first because a string_view need not end in a null character, and
        // so that a prefix such as "F1" does not match "F10".
        if (name.size() == std::strlen(k.name) && strncasecmp(name.data(), k.name, name.size()) == 0) {
            if (keyCode) *keyCode = k.code;
            if (virtualKey) *virtualKey = k.virtualKey;
            return true;
        }
    }
    return false;
}

// The pointer refers to the static table, so the caller must not free it; it is null for a code
// the table lacks.
const char* KeyName(int keyCode)
{
    for (const auto& k : kKeys)
        if (k.code == keyCode) return k.name;
    return nullptr;
}

// Writes what BuildEvent can read back. A close event becomes "window close" even if it came from
// "quit", as both words produce the same kind. A key without a table name gives an empty string.
std::string EventToScript(const Event& e)
{
    switch (e.kind) {
    case Event::kActivate: return "window activate";
    case Event::kDeactivate: return "window deactivate";
    case Event::kMinimise: return "window minimise";
    case Event::kRestore: return "window restore";
    case Event::kResize: return "window resize " + std::to_string(e.width) + " " + std::to_string(e.height);
    case Event::kClose: return "window close";
    case Event::kScreenSaver: return "window screensaver";
    case Event::kKey: {
        const char* name = KeyName(e.keyCode);
        return name ? std::string("key ") + (e.down ? "down K|" : "up K|") + name : std::string();
    }
    case Event::kMouseMove: return "mouse " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Event::kMouseButton:
        return "mouse " + std::to_string(e.x) + " " + std::to_string(e.y) + (e.button == 0 ? " left" : " right") +
               (e.down ? " down" : " up");
    }
    return {};
}

// Registering a verb again replaces its handler and user pointer, so each verb has one entry and
// the search in ApplyLine is unambiguous. The list lives in the layer state and is lost with it on
// a reset. The name is copied; `user` is only stored, so it must outlive its use by the handler.
void RegisterScriptVerb(std::string_view verb, ScriptVerbHandler handler, void* user)
{
    auto& s = detail::State();
    for (auto& v : s.verbs) {
        if (v.verb == verb) {
            v.handler = handler;
            v.user = user;
            return;
        }
    }
    s.verbs.push_back({std::string(verb), handler, user});
}

} // namespace plat
