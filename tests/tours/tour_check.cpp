/*
 * Turns a tour, a script whose comment lines carry the expectations, into a Tour, and judges the
 * text a run printed against it. ParseTour stops at the first bad line with a NAME:LINE message;
 * CheckOutput and JudgeDuring then work from what it filled in and give failures back as text, an
 * empty result meaning the run held. Tour line numbers travel with captures, log steps and frame
 * checks so that a failure can point back into the tour. The run's output is searched as one
 * string, and positions in it decide what came before what.
 */
#include "tour_check.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tourcheck {

namespace {

// Splits at white space alone: unlike in ScriptWords, quotes and "#" are ordinary characters here.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A blank string gives an empty one, which callers test for to refuse a key without its text.
// Dropping "\r" lets a tour with CRLF line ends read the same.
std::string Trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    const std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// A script line's words as the program reads them: "#" starts a comment
// outside double quotes, and quoted words keep their spaces.
std::vector<std::string> ScriptWords(const std::string& line)
{
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote opens a word even if nothing stands inside it, so "" yields an empty word: a
            // capture named "" has four words and is refused by ParseTour as nameless.
            inWord = true;
        } else if (!quoted && c == '#') {
            break;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank behind it to push it, and a "#" may end the line right after a
    // word: go#x gives "go".
    if (inWord) out.push_back(word);
    return out;
}

// "A > B > C" -> A, B, C: a ">" standing alone between spaces (or at an
// end) divides, so that a part may hold one inside a word, as in "->".
std::vector<std::string> PathParts(const std::string& value)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const bool alone =
            value[i] == '>' && (i == 0 || value[i - 1] == ' ') && (i + 1 == value.size() || value[i + 1] == ' ');
        if (!alone) continue;
        parts.push_back(Trim(value.substr(from, i - from)));
        from = i + 1;
    }
    // There is at least one part, even for an empty value. "A >" leaves an empty second part here,
    // which ParseTour refuses.
    parts.push_back(Trim(value.substr(from)));
    return parts;
}

// Cuts c->words down to the frame's name, the check and its arguments, moving a "during" text or
// an "in" part into their own fields. After true there are at least two words, which ParseTour and
// JudgeDuring rely on; after false, *c may be half filled and *why holds the reason.
bool ParseSee(const std::string& value, Check* c, std::string* why)
{
    c->text = value;
    c->words = Words(value);
    if (c->words.size() >= 2 && c->words[1] == "during") {
        const std::size_t at = value.find("during");
        c->during = Trim(value.substr(at + 6));
        if (c->during.empty()) return *why = "\"during\" needs a text", false;
        // Returning here leaves an "in" within the awaited text as plain text, not the start of a
        // part of the frame.
        c->words.resize(2);
        return true;
    }
    const auto in = std::find(c->words.begin(), c->words.end(), "in");
    const bool whole = in == c->words.end();
    if (!whole) {
        // Five counts "in" itself and its four numbers, so the part must end the line: in "shot
        // drawn in 0 0 0.5 1" the word stands at 2 of 7.
        if (c->words.end() - in != 5) return *why = "\"in\" needs X0 Y0 X1 Y1", false;
        c->x0 = std::atof(in[1].c_str());
        c->y0 = std::atof(in[2].c_str());
        c->x1 = std::atof(in[3].c_str());
        c->y1 = std::atof(in[4].c_str());
        if (!(0 <= c->x0 && c->x0 < c->x1 && c->x1 <= 1 && 0 <= c->y0 && c->y0 < c->y1 && c->y1 <= 1))
            return *why = "a part lies between 0 and 1, X0 < X1, Y0 < Y1", false;
        c->words.erase(in, c->words.end());
    }
    if (c->words.size() < 2) return *why = "see needs NAME CHECK", false;
    const std::string& k = c->words[1];
    const std::size_t n = c->words.size();
    // n counts the name and the check too, so "differs" with 3 takes one argument and "colour"
    // with 6 takes four. "identical" is refused with a part of the frame.
    const bool ok = ((k == "scene" || k == "drawn" || k == "blank") && n == 2) ||
                    ((k == "differs" || k == "same") && n == 3) || ((k == "colour" || k == "without") && n == 6) ||
                    (k == "deep" && n == 3) || (k == "size" && n == 4) || (k == "identical" && n == 2 && whole);
    if (!ok) return *why = "unknown check \"" + value + "\"", false;
    return true;
}

// Whether `at` starts a line of `text`.
bool LineStart(const std::string& text, std::size_t at) { return at == 0 || text[at - 1] == '\n'; }

// The last line of text[0, end) that starts with `prefix`: its start, or npos.
std::size_t LastLineWith(const std::string& text, const std::string& prefix, std::size_t end)
{
    // Both are unsigned: without this test the subtraction below would wrap round to a huge
    // position.
    if (end < prefix.size()) return std::string::npos;
    // The last place a match may start and still lie wholly before `end`.
    std::size_t at = end - prefix.size();
    for (;;) {
        at = text.rfind(prefix, at);
        if (at == std::string::npos || LineStart(text, at)) return at;
        if (at == 0) return std::string::npos;
        // A hit in the middle of a line does not count; stepping back one keeps rfind from finding
        // the same place again.
        --at;
    }
}

// The line starting at `at` without its "[game] " prefix.
std::string GameLine(const std::string& text, std::size_t at)
{
    // The 7 below is the length of "[game] ", so `at` must come from a search for a prefix that
    // begins with it. "[game] state menu" gives "state menu".
    const std::size_t end = text.find('\n', at);
    return text.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

// Works line by line, script lines and "# key: value" lines alike. tour->scripts and tour->envs
// must each hold an element on entry, since back() is called on them before any restart. On false
// the tour is left partly filled.
bool ParseTour(const std::string& text, const std::string& name, Tour* tour, std::string* error)
{
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    int identical = 0; // the line of an "identical" check
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // Opens a new script with its own environment; the env lines below belong to it. The line
        // itself goes into neither script, while `number` runs on through the whole tour.
        if (line == "# restart") {
            tour->scripts.emplace_back();
            tour->envs.emplace_back();
            continue;
        }
        if (line == "# twice") tour->twice = true;
        tour->scripts.back() += raw + "\n";
        auto bad = [&](const std::string& why) {
            *error = name + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        if (line.rfind("#", 0) != 0) {
            const std::vector<std::string> w = ScriptWords(line);
            // The first word is the time, as in "+20 capture frame title". A capture without a
            // name is noted with an empty one and refused after the loop.
            if (w.size() >= 3 && w[1] == "capture" && w[2] == "frame")
                tour->captures.push_back({number, w.size() > 3 ? w[3] : std::string()});
            continue;
        }
        const std::string body = Trim(line.substr(1));
        const std::size_t colon = body.find(':');
        // A "#" line without a colon is a plain comment, and so is one whose key matches none
        // below.
        if (colon == std::string::npos) continue;
        const std::string key = body.substr(0, colon);
        const std::string value = Trim(body.substr(colon + 1));
        if (key == "set") {
            tour->set = value;
        } else if (key == "args") {
            tour->args = Words(value);
        } else if (key == "timeout") {
            tour->timeout = std::atoi(value.c_str());
            if (tour->timeout <= 0) return bad("timeout needs seconds");
        } else if (key == "exit") {
            tour->exitStatus = std::atoi(value.c_str());
        } else if (key == "log" || key == "path") {
            // "log" keeps a ">" as part of its text, "path" divides at it. Both go into one list,
            // so their order in the tour is the order the output must follow.
            LogStep step{number, key == "log" ? std::vector<std::string>{value} : PathParts(value)};
            for (const std::string& part : step.parts)
                if (part.empty()) return bad(key + " needs a text" + (key == "path" ? " between each \" > \"" : ""));
            tour->logs.push_back(std::move(step));
        } else if (key == "env") {
            // Divides at the first "=", so the value may hold others or be empty: A=b=c sets A to
            // "b=c".
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) return bad("env needs NAME=VALUE");
            tour->envs.back().emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (key == "nolog") {
            if (value.empty()) return bad("nolog needs a text");
            tour->nologs.push_back(value);
        } else if (key == "hear") {
            Hearing h;
            h.line = number;
            h.text = value;
            const std::vector<std::string> w = Words(value);
            if (w.empty() || (w[0] != "sound" && w[0] != "silence")) return bad("hear needs sound or silence");
            h.sound = w[0] == "sound";
            if (w.size() == 4 && w[1] == "in") {
                h.from = std::atof(w[2].c_str());
                h.to = std::atof(w[3].c_str());
                if (!(0 <= h.from && h.from < h.to)) return bad("\"in\" needs S0 < S1");
            } else if (w.size() != 1) {
                return bad("hear: sound|silence [in S0 S1]");
            }
            tour->hears.push_back(h);
        } else if (key == "see") {
            Check c;
            c.line = number;
            std::string why;
            if (!ParseSee(value, &c, &why)) return bad(why);
            if (c.words[1] == "identical") identical = number;
            tour->sees.push_back(std::move(c));
        }
    }
    for (const Capture& c : tour->captures)
        if (c.name.empty()) return *error = name + ":" + std::to_string(c.line) + ": capture frame needs a name", false;
    if (tour->set.empty()) return *error = name + ": no \"# set:\" line", false;
    // Tested after the loop because "# twice" may stand below the check that needs it.
    if (identical != 0 && !tour->twice)
        return *error = name + ":" + std::to_string(identical) + ": \"identical\" needs a \"# twice\" line", false;
    return true;
}

// Gathers the failures of the whole run instead of stopping at the first; the hear and see lines
// are not judged here.
std::vector<std::string> CheckOutput(const Tour& tour, const std::string& err)
{
    std::vector<std::string> failures;
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (err.find(report) != std::string::npos) failures.push_back(std::string("a sanitizer report: ") + report);
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("script: ", 0) == 0) failures.push_back("the script: " + l.substr(8));

    // The log and path lines, in order: each part after the end of the one
    // before. The first part not found ends the check (where the ones after
    // it would be looked for is unknown).
    std::size_t from = 0;
    std::string last;
    int lastLine = 0;
    for (const LogStep& step : tour.logs) {
        bool broken = false;
        for (const std::string& part : step.parts) {
            const std::size_t at = err.find(part, from);
            if (at != std::string::npos) {
                // Going past the match means that the same text asked for twice must be printed
                // twice.
                from = at + part.size();
                last = part;
                lastLine = step.line;
                continue;
            }
            std::string why = "never printed " + Quoted(part) + " (line " + std::to_string(step.line) + ")";
            if (!last.empty()) why += " after " + Quoted(last) + " (line " + std::to_string(lastLine) + ")";
            // The search from `from` has failed, so a hit from the start lies before the point
            // already reached: the text came too early.
            if (!last.empty() && err.find(part) != std::string::npos) why += "; it was printed, but before that";
            failures.push_back(why);
            broken = true;
            break;
        }
        if (broken) break;
    }
    // Order plays no part here: the text is barred from the whole output.
    for (const std::string& text : tour.nologs)
        if (err.find(text) != std::string::npos) failures.push_back("printed " + Quoted(text));
    for (const Capture& c : tour.captures) {
        // A tour that says a frame must never be captured ("# nolog:
        // [capture] NAME") has a script line it means the program not to
        // reach.
        const std::string named = "[capture] " + c.name;
        // The name must end where the match does: "[capture] race2" does not bar the frame "race",
        // but "[capture] race frame" does.
        const bool barred = std::any_of(tour.nologs.begin(), tour.nologs.end(), [&](const std::string& t) {
            return t.rfind(named, 0) == 0 && (t.size() == named.size() || t[named.size()] == ' ');
        });
        if (!barred && LastLineWith(err, named + " frame ", err.size()) == std::string::npos)
            failures.push_back("the script's \"capture frame " + c.name + "\" (line " + std::to_string(c.line) +
                               ") was never captured");
    }
    return failures;
}

// Takes the last capture of that name and looks backwards from it. True means that the capture was
// found; both texts may still be empty.
bool PlaceOfFrame(const std::string& err, const std::string& name, std::string* state, std::string* screen)
{
    state->clear();
    screen->clear();
    const std::size_t capture = LastLineWith(err, "[capture] " + name + " frame ", err.size());
    if (capture == std::string::npos) return false;
    const std::size_t stateAt = LastLineWith(err, "[game] state ", capture);
    const std::size_t screenAt = LastLineWith(err, "[game] screen ", capture);
    if (stateAt != std::string::npos) *state = GameLine(err, stateAt);
    // A screen printed before the latest state belongs to an earlier one and is dropped: state
    // menu, screen main, state race, then the capture gives "state race" and no screen.
    if (screenAt != std::string::npos && (stateAt == std::string::npos || screenAt > stateAt))
        *screen = GameLine(err, screenAt);
    return true;
}

// Gives an empty string when the frame was taken in the awaited place, else the reason. The text
// may stand anywhere in the state or the screen line.
std::string JudgeDuring(const Check& check, const std::string& err)
{
    const std::string& frame = check.words[0];
    std::string state, screen;
    if (!PlaceOfFrame(err, frame, &state, &screen)) return "no frame " + frame + " was captured";
    if (!check.during.empty() &&
        (state.find(check.during) != std::string::npos || screen.find(check.during) != std::string::npos))
        return "";
    if (state.empty() && screen.empty()) return "the program had printed no state or screen before it";
    std::string where = "it was taken during ";
    where += state.empty() ? std::string("no state") : Quoted(state);
    if (!screen.empty()) where += ", " + Quoted(screen);
    return where;
}

} // namespace tourcheck
