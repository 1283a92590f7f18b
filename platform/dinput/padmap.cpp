/*
 * Turns a line of the mapping database into lists of sources, one list for each button and axis,
 * and evaluates those lists against a pad's raw controls. Parsing cuts the line at commas and each
 * field at its colon; the PadMapping it builds is only read when it is applied. A lookup by
 * product name scans the lines for the name and hands the matches to the parser. The one piece of
 * shared changing state is the list of lines, kept behind a mutex and filled at the first lookup
 * unless a replacement was set before.
 */
#include "platform/dinput/padmap.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/port/port_local.h"

namespace plat::input {
namespace {

// The position here is the ControllerButton value, as ParsePadMapping indexes PadMapping::buttons
// with it: "dpup" is entry 11, kButtonDpadUp. Both name tables must keep the order of their enums.
constexpr const char* kButtonNames[kControllerButtons] = {"a",
                                                          "b",
                                                          "x",
                                                          "y",
                                                          "back",
                                                          "guide",
                                                          "start",
                                                          "leftstick",
                                                          "rightstick",
                                                          "leftshoulder",
                                                          "rightshoulder",
                                                          "dpup",
                                                          "dpdown",
                                                          "dpleft",
                                                          "dpright"};
constexpr const char* kAxisNames[kControllerAxes] = {"leftx",  "lefty",       "rightx",
                                                     "righty", "lefttrigger", "righttrigger"};

// A whole number from `text` (all of it), within 0 .. limit - 1.
std::optional<int> Number(const std::string& text, int limit)
{
    // At most four digits, so atoi cannot overflow; leading zeros pass, and "0007" is 7.
    if (text.empty() || text.size() > 4) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const int v = std::atoi(text.c_str());
    return v < limit ? std::optional<int>(v) : std::nullopt;
}

// "b3", "a2", "+a2", "-a5~", "h0.4".
std::optional<PadMapping::Source> ParseSource(std::string text)
{
    PadMapping::Source s;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        s.half = text[0] == '+' ? 1 : -1;
        text.erase(0, 1);
    }
    if (!text.empty() && text.back() == '~') {
        s.inverted = true;
        text.pop_back();
    }
    // By now "-a5~" is down to "a5", with half -1 and inverted set; a kind letter and one more
    // character are the least a source has.
    if (text.size() < 2) return std::nullopt;
    const char kind = text[0];
    const std::string rest = text.substr(1);
    // Signs and '~' belong to axis sources only: "+b3" drops through to the last return, and
    // ParsePadMapping then refuses the whole line.
    if (kind == 'b' && !s.half && !s.inverted) {
        // The limits 32, 8 and 4 are the array sizes in RawPadState, so SourcePressed and
        // AxisValue can use a parsed index without a check.
        const auto n = Number(rest, 32);
        if (!n) return std::nullopt;
        s.kind = PadMapping::kButton;
        s.index = *n;
        return s;
    }
    if (kind == 'a') {
        const auto n = Number(rest, 8);
        if (!n) return std::nullopt;
        s.kind = PadMapping::kAxis;
        s.index = *n;
        return s;
    }
    if (kind == 'h' && !s.half && !s.inverted) {
        const std::size_t dot = rest.find('.');
        if (dot == std::string::npos) return std::nullopt;
        const auto hat = Number(rest.substr(0, dot), 4);
        const auto mask = Number(rest.substr(dot + 1), 16);
        // A mask of 0 could match no direction. A mask may hold several bits: 3 is up or right.
        if (!hat || !mask || *mask == 0) return std::nullopt;
        s.kind = PadMapping::kHat;
        s.index = *hat;
        s.hatMask = *mask;
        return s;
    }
    return std::nullopt;
}

// Hat bits of a joystick hat reading: 1 up, 2 right, 4 down, 8 left.
int HatBits(std::uint32_t hundredths)
{
    if (hundredths == 0xFFFFFFFFu) return 0;
    // Eight sectors of 45 degrees centred on the directions.
    static const int kSectors[8] = {1, 1 | 2, 2, 2 | 4, 4, 4 | 8, 8, 8 | 1};
    // Half a sector is added so that each direction sits in the middle of its sector, and the last
    // % 8 brings the end of the circle back to up: 35000 gives 37250 / 4500 = 8, then sector 0.
    const std::uint32_t sector = ((hundredths % 36000u) + 2250u) / 4500u % 8u;
    return kSectors[sector];
}

// An axis source's input range as SDL takes it: the whole axis, or one half;
// '~' swaps its ends.
void InputRange(const PadMapping::Source& s, float* from, float* to)
{
    *from = s.half > 0 ? 0.0f : -1.0f;
    *to = s.half < 0 ? 0.0f : 1.0f;
    // The order of the ends carries the direction, from released to full: "-a2" runs 0 -> -1,
    // "-a2~" runs -1 -> 0 and "a2~" runs 1 -> -1.
    if (s.half < 0) std::swap(*from, *to); // the negative half runs 0 -> -1
    if (s.inverted) std::swap(*from, *to);
}

bool SourcePressed(const PadMapping::Source& s, const RawPadState& raw)
{
    switch (s.kind) {
    case PadMapping::kButton: return raw.buttons[s.index];
    // One common bit is enough, so a hat at 4500 (up and right, 3) presses both h0.1 and h0.2.
    case PadMapping::kHat: return (HatBits(raw.hats[s.index]) & s.hatMask) != 0;
    case PadMapping::kAxis: {
        float from = 0, to = 0;
        InputRange(s, &from, &to);
        const float v = raw.axes[s.index];
        // Pressed from the middle of the range on, toward its far end.
        const float middle = (from + to) * 0.5f;
        // The other half of the axis does not count: for "+a2" a reading of -0.3 is released,
        // while 0.5, the middle, is pressed.
        if (v < std::min(from, to) || v > std::max(from, to)) return false;
        return to > from ? v >= middle : v <= middle;
    }
    default: return false;
    }
}

// The value an axis target takes from a source: the output range is the
// whole stick (-1 .. 1), a trigger (0 .. 1) or a half-axis target; a
// button or hat gives the range's far end when pressed, its near end when
// not. Nothing when an axis reading lies outside the source's range.
std::optional<float> AxisValue(const PadMapping::Source& s, bool trigger, const RawPadState& raw)
{
    // outFrom is the released end and outTo the full end. A target half overrides the trigger or
    // stick range: "-leftx:b4" gives -1 when pressed and 0 when not.
    float outFrom = trigger ? 0.0f : -1.0f, outTo = 1.0f;
    if (s.targetHalf > 0) outFrom = 0.0f;
    if (s.targetHalf < 0) outFrom = 0.0f, outTo = -1.0f;
    if (s.kind == PadMapping::kButton || s.kind == PadMapping::kHat) return SourcePressed(s, raw) ? outTo : outFrom;
    if (s.kind != PadMapping::kAxis) return std::nullopt;
    float from = 0, to = 0;
    InputRange(s, &from, &to);
    const float v = raw.axes[s.index];
    const float lo = std::min(from, to), hi = std::max(from, to);
    if (v < lo || v > hi) return std::nullopt;
    // InputRange's ends are 1 or 2 apart, so the divisor is not 0, and its sign cancels for ranges
    // that run downward: "-a2" at -0.25 gives t = 0.25. A trigger fed by a whole axis reads 0.5
    // when the axis is at 0.
    const float t = (v - from) / (to - from);
    return outFrom + t * (outTo - outFrom);
}

// The mutex guards both other fields; take it before reading or changing either.
struct Database {
    std::mutex lock;
    bool loaded = false;
    std::vector<std::string> lines;
};

Database& Db()
{
    static Database db;
    return db;
}

} // namespace

bool ParsePadMapping(const std::string& line, PadMapping* out)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    // With <= a trailing comma yields one last empty field, which has no colon and is passed over
    // below.
    while (start <= line.size()) {
        const std::size_t comma = line.find(',', start);
        const std::size_t end = comma == std::string::npos ? line.size() : comma;
        fields.push_back(line.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 3 || fields[1].empty()) return false;
    // Filled locally and moved to the caller at the end, so that a bad field late in the line
    // leaves `out` as it was.
    PadMapping m;
    m.name = fields[1];
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        std::string target = field.substr(0, colon);
        const std::string source = field.substr(colon + 1);
        if (target == "platform") {
            // Compared with regard to case; a line with no platform field is accepted.
            if (source != "Linux") return false;
            continue;
        }
        int targetHalf = 0;
        if (!target.empty() && (target[0] == '+' || target[0] == '-')) {
            targetHalf = target[0] == '+' ? 1 : -1;
            target.erase(0, 1);
        }
        const auto* button = std::find(std::begin(kButtonNames), std::end(kButtonNames), target);
        const auto* axis = std::find(std::begin(kAxisNames), std::end(kAxisNames), target);
        // Unknown targets are dropped before their source is parsed, so an odd source there does
        // not reject the line.
        if (button == std::end(kButtonNames) && axis == std::end(kAxisNames)) continue; // a field of no use here
        auto s = ParseSource(source);
        if (!s) return false;
        s->targetHalf = targetHalf;
        if (button != std::end(kButtonNames))
            m.buttons[button - std::begin(kButtonNames)].push_back(*s);
        else
            m.axes[axis - std::begin(kAxisNames)].push_back(*s);
    }
    *out = std::move(m);
    return true;
}

ControllerState ApplyPadMapping(const PadMapping& mapping, const RawPadState& raw)
{
    ControllerState c;
    for (int b = 0; b < kControllerButtons; ++b)
        for (const PadMapping::Source& s : mapping.buttons[b]) c.buttons[b] = c.buttons[b] || SourcePressed(s, raw);
    for (int a = 0; a < kControllerAxes; ++a) {
        // Axes start at 0 and only a strictly larger magnitude replaces the value, so on a tie the
        // source listed first stays: with "-leftx:b4" before "+leftx:b5" and both pressed, the
        // axis is -1.
        const bool trigger = a == kLeftTrigger || a == kRightTrigger;
        // Of several sources the one pushed furthest holds the axis.
        for (const PadMapping::Source& s : mapping.axes[a])
            if (const auto v = AxisValue(s, trigger, raw); v && std::fabs(*v) > std::fabs(c.axes[a])) c.axes[a] = *v;
    }
    return c;
}

std::shared_ptr<const PadMapping> FindPadMapping(const std::string& productName)
{
    if (productName.empty()) return nullptr;
    std::vector<std::string> lines;
    {
        Database& db = Db();
        std::lock_guard<std::mutex> hold(db.lock);
        if (!db.loaded) {
            db.lines = detail::ControllerMappingDatabase();
            db.loaded = true;
        }
        // Copied so that the scan and the parsing run without the lock, while another thread may
        // replace the list.
        lines = db.lines;
    }
    for (const std::string& line : lines) {
        const std::size_t first = line.find(',');
        const std::size_t second = first == std::string::npos ? first : line.find(',', first + 1);
        if (second == std::string::npos) continue;
        if (strcasecmp(line.substr(first + 1, second - first - 1).c_str(), productName.c_str()) != 0) continue;
        auto mapping = std::make_shared<PadMapping>();
        // A matching name on a line the parser refuses, such as one for another platform, does not
        // end the search; a later line of the same name can still serve.
        if (ParsePadMapping(line, mapping.get())) return mapping;
    }
    return nullptr;
}

void SetPadMappingDatabase(std::vector<std::string> lines)
{
    Database& db = Db();
    std::lock_guard<std::mutex> hold(db.lock);
    db.lines = std::move(lines);
    // Also keeps the first lookup from loading the built-in lines over these. Mappings handed out
    // earlier are separate objects and stay as they are.
    db.loaded = true;
}

} // namespace plat::input
