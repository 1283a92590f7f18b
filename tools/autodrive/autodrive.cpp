// autodrive: plays the game from a tour's script, drives a person's kart
// round the track with a pad where the tour asks for it, and writes the tour
// again with every line at its frame and the pad's moves in it, so that the
// program replays the drive from input alone.
//
//   autodrive SOURCE OUTPUT [program options]
//
// Run it in a copy of a data set, as the program runs.  SOURCE is a tour
// (docs/headless.md script lines, "+n" keys included) in which comment
// lines of the form
//   # drive: PAD until finish      drive until that person's race is over
//   # drive: PAD for FRAMES        drive for so many frames
//   # drive: PAD laps N            drive until N laps are done
// stand between the script lines, where the drive begins (at the frame of
// the line before).  A drive until the finish or for laps that has not
// ended after kDriveBudget frames (ten minutes of play) has failed: the
// tool says so, stops the program and writes nothing.  A drive may end in "side=S": it keeps to a line S
// half-widths of the road off the route (positive to its right, as the
// track generator's offsets; at most 1), and in "stunts": when the kart leaves the ground it holds R2
// (button 8, the first stunt trigger) with Cross (the stunt's direction)
// until the driver's stunt begins.  PAD is the pad (plugged by the script itself) whose
// stick and Cross and Circle buttons the tool works: it steers at a point
// on the computer drivers' route a little ahead of the kart with a pull back
// toward the line, brakes for the bends within braking distance, and backs
// away when stuck.  After the first drive the script lines must be keyed
// "+n", counted from the end of the drive or the line before, and may only
// move pads, capture frames or quit: the tool applies them itself when they
// fall due.  The program knows nothing of this tool: what it replays is the
// pad, at the frames the tool wrote.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "engine/shell/engine.h"
#include "engine/shell/win.h"
#include "engine/physics/vhraycastvehicle.h"
#include "game/race/drivers/ai.h"
#include "game/race/boot/game.h"
#include "game/race/core/player.h"
#include "game/race/karts/truck.h"
#include "platform/dinput/pads.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"

namespace {

// One item of the source: a script line, a comment kept as it is, or a drive.
struct Item {
    enum Kind { kLine, kComment, kDrive } kind = kLine;
    std::string text;      // the line's words (kLine), the comment (kComment)
    bool relative = false; // "+n" key
    bool timed = false;    // "t=" key (static part only)
    std::string key;       // the key as written
    unsigned frames = 0;   // "@n" frame or "+n" count
    unsigned frame = 0;    // absolute frame, once known
    // Drives.
    int pad = 0;
    enum Until { kFinish, kFrames, kLaps } until = kFinish;
    unsigned count = 0;
    float side = 0.0f;   // "side=S"
    bool stunts = false; // "stunts"
    int line = 0;
};

std::vector<Item> g_items;
std::size_t g_firstDrive = 0; // items from here on are run by the tool
constexpr unsigned kLastFrame = 200000;
constexpr unsigned kDriveBudget = 36000; // frames a drive may take to reach its goal

std::string Trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool ReadSource(const char* path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "autodrive: cannot read %s\n", path);
        return false;
    }
    std::string raw;
    int number = 0;
    unsigned last = 0;
    bool driven = false;
    auto bad = [&](const std::string& why) {
        std::fprintf(stderr, "autodrive: %s:%d: %s\n", path, number, why.c_str());
        return false;
    };
    while (std::getline(in, raw)) {
        ++number;
        Item item;
        item.line = number;
        const std::string t = Trim(raw);
        if (t.empty() || t[0] == '#') {
            char what[16] = {};
            unsigned pad = 0, count = 0;
            if (std::sscanf(t.c_str(), "# drive: %u %15s %u", &pad, what, &count) >= 2) {
                item.kind = Item::kDrive;
                item.pad = static_cast<int>(pad);
                if (std::string(what) == "until" && t.find("finish") != std::string::npos) {
                    item.until = Item::kFinish;
                } else if (std::string(what) == "for" && count > 0) {
                    item.until = Item::kFrames;
                } else if (std::string(what) == "laps" && count > 0) {
                    item.until = Item::kLaps;
                } else {
                    return bad("a drive is \"# drive: PAD until finish|for FRAMES|laps N\"");
                }
                item.count = count;
                std::istringstream words(t);
                for (std::string word; words >> word;) {
                    if (word.rfind("side=", 0) == 0) {
                        char* end = nullptr;
                        item.side = std::strtof(word.c_str() + 5, &end);
                        if (*end != '\0' || !(std::fabs(item.side) <= 1.0f))
                            return bad("side=S is a number from -1 to 1");
                    } else if (word == "stunts") {
                        item.stunts = true;
                    }
                }
                if (!driven) g_firstDrive = g_items.size();
                driven = true;
            } else {
                item.kind = Item::kComment;
                item.text = raw;
            }
            g_items.push_back(item);
            continue;
        }
        const std::size_t space = t.find_first_of(" \t");
        item.key = t.substr(0, space);
        item.text = space == std::string::npos ? "" : Trim(t.substr(space));
        if (item.key[0] == '@' || item.key[0] == '+') {
            item.relative = item.key[0] == '+';
            item.frames = static_cast<unsigned>(std::strtoul(item.key.c_str() + 1, nullptr, 10));
            if (driven && !item.relative) return bad("after a drive, lines are keyed +n");
            if (!driven) last = item.relative ? last + item.frames : item.frames;
            item.frame = last;
        } else if (item.key.rfind("t=", 0) == 0) {
            if (driven) return bad("after a drive, lines are keyed +n");
            item.timed = true;
        } else {
            return bad("a line starts with @frame, +frames or t=");
        }
        if (driven) {
            const std::string verb = item.text.substr(0, item.text.find(' '));
            if (verb != "pad" && verb != "capture" && verb != "quit")
                return bad("after a drive, only pad, capture and quit lines");
        }
        g_items.push_back(item);
    }
    if (!driven) {
        std::fprintf(stderr, "autodrive: %s has no \"# drive:\" line\n", path);
        return false;
    }
    return true;
}

// ---- The driver -------------------------------------------------------------------

struct PadState {
    std::string axis;
    bool cross = false, circle = false, trigger = false;
};
std::map<int, PadState> g_pads;
std::map<unsigned, std::vector<std::string>> g_moves; // frame -> lines the tool applied

void Emit(const std::string& line) { g_moves[plat::PresentedFrameCount()].push_back(line); }

// Applies a "pad ..." line the way the script would, and keeps it.
void ApplyPad(const std::string& words)
{
    std::istringstream in(words);
    std::string verb, action, a, b;
    int pad = 0;
    in >> verb >> pad >> action >> a >> b;
    if (action == "axis" && a == "x") {
        plat::input::SetPadAxis(pad, plat::input::kAxisX, std::strtof(b.c_str(), nullptr));
        g_pads[pad].axis = b;
    } else if (action == "axis" && a == "y") {
        plat::input::SetPadAxis(pad, plat::input::kAxisY, std::strtof(b.c_str(), nullptr));
    } else if (action == "button") {
        plat::input::SetPadButton(pad, std::atoi(a.c_str()), b == "down");
        if (a == "1") g_pads[pad].cross = b == "down";
        if (a == "2") g_pads[pad].circle = b == "down";
        if (a == "8") g_pads[pad].trigger = b == "down";
    } else if (action == "pov") {
        plat::input::SetPadPov(pad, std::atoi(a.c_str()),
                               a.empty() || b == "centre" || b == "center"
                                   ? plat::input::kPovCentred
                                   : static_cast<std::uint32_t>(std::atoi(b.c_str())));
    } else {
        std::fprintf(stderr, "autodrive: cannot apply \"%s\"\n", words.c_str());
    }
    Emit(words);
}

// Steering in steps of 0.05 (the text written is the value applied);
// pedal 1 holds Cross (accelerate), -1 Circle (reverse, or brake), 0 neither.
// The game gives the stick a dead zone of a quarter of its travel and
// stretches the rest over the whole range: as a player does, the stick goes
// past the dead zone by the share of the turn wanted.
void SetControls(int pad, float steer, int pedal)
{
    constexpr float kDeadZone = 0.25f;
    PadState& state = g_pads[pad];
    const float wanted = std::clamp(steer, -1.0f, 1.0f);
    const float stick =
        std::fabs(wanted) < 0.025f ? 0.0f : std::copysign(kDeadZone + (1.0f - kDeadZone) * std::fabs(wanted), wanted);
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", std::round(stick * 20.0f) / 20.0f);
    if (std::string(text) == "-0.00") std::snprintf(text, sizeof text, "0.00");
    const std::string p = "pad " + std::to_string(pad) + " ";
    if (state.axis != text) ApplyPad(p + "axis x " + text);
    if (state.cross != (pedal > 0)) ApplyPad(p + "button 1 " + (pedal > 0 ? "down" : "up"));
    if (state.circle != (pedal < 0)) ApplyPad(p + "button 2 " + (pedal < 0 ? "down" : "up"));
}

// The person's kart (the pad's person is the pad's number: pads go to the
// persons in order), or null outside a race.
TruckRecord* KartOf(int pad)
{
    int humans = 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        Player* p = Player_Get(i);
        if (p == nullptr || p->kart == nullptr) continue;
        TruckRecord* t = Truck_Get(p->kart);
        if (t == nullptr || t->kind == TruckKind_Computer) continue;
        if (humans++ == pad) return t;
    }
    return nullptr;
}

// How far the kart is to the right of the route's segment into `point`.
float Side(const AiRoutePoint* point, const GrV3d& at)
{
    const AiRoutePoint* from = Ai_PreviousPoint(point);
    if (from == nullptr) return 0.0f;
    const float dx = point->position.x - from->position.x, dz = point->position.z - from->position.z;
    const float length = std::sqrt(dx * dx + dz * dz);
    if (length <= 0.0f) return 0.0f;
    // The right of a direction (dx, dz) seen from above is (dz, -dx).
    return ((at.x - from->position.x) * dz - (at.z - from->position.z) * dx) / length;
}

struct Driver {
    unsigned stuckFrames = 0;
    unsigned reverseFrames = 0;
    unsigned airFrames = 0;
    bool stunted = false; // this flight's stunt has begun
    float reverseSteer = 0.0f;
};

// The steering value that turns a kart with this vehicle's steering onto a
// circle through `target` (pure pursuit: the circle that leaves the kart's
// place along its heading and passes through the target has curvature
// 2 x sideways offset / distance squared; the wheels' angle for it is
// atan(curvature x wheelbase)), as a share of the angle the vehicle allows
// at this speed (its full angle up to its full-angle speed, falling as the
// square of full-angle speed / speed above it). Positive turns left.
float PursuitSteer(const TruckRecord* t, const GrV3d& target)
{
    constexpr float kWheelbase = 1.5f; // the karts' wheelbases are about this
    const float dx = target.x - t->position.x, dz = target.z - t->position.z;
    float fx = t->forward.x, fz = t->forward.z;
    const float fl = std::sqrt(fx * fx + fz * fz);
    if (fl <= 0.0f) return 0.0f;
    fx /= fl;
    fz /= fl;
    const float left = -(dx * fz - dz * fx); // the right of (fx, fz) seen from above is (fz, -fx)
    const float d2 = std::fmax(dx * dx + dz * dz, 1.0f);
    const float angle = std::atan(2.0f * left / d2 * kWheelbase);
    float most = 0.35f, full = 15.0f;
    if (t->vehicle != nullptr) {
        most = std::fmax(VhRaycastVehicle_GetMaxSteeringAngle(t->vehicle), 0.01f);
        full = VhRaycastVehicle_GetFullSteeringSpeed(t->vehicle);
    }
    const float v = std::fabs(t->speed) * 0.44704f;
    if (v > full && v > 0.0f) most *= (full / v) * (full / v);
    return std::clamp(angle / std::fmax(most, 0.001f), -1.0f, 1.0f);
}

// One frame of driving: look ahead along the route from the point the kart
// heads for and steer onto it (positive steering turns left; the stick's x
// runs right); hold the throttle unless the kart is faster than the bends
// within braking distance allow, coast when a little over and brake when
// well over; a kart stuck against something backs away for a second with
// its wheels turned the other way.
void DriveFrame(int pad, TruckRecord* t, Driver& d, float side, bool stunts)
{
    if (stunts) {
        // Off the ground (for a few frames, not a bump), the trigger starts
        // one stunt a flight; it is let go as the stunt begins, so the kart
        // does not land on its handbrake.
        d.airFrames = t->wheelsInContact == 0 ? d.airFrames + 1 : 0;
        const bool stunting = t->driverAnim >= TruckAnim_Stunt1U && t->driverAnim < TruckAnim_Penalty;
        if (d.airFrames == 0) d.stunted = false;
        if (stunting) d.stunted = true;
        const bool hold = d.airFrames >= 3 && !d.stunted;
        if (g_pads[pad].trigger != hold) ApplyPad("pad " + std::to_string(pad) + " button 8 " + (hold ? "down" : "up"));
    }
    AiRoutePoint* point = t->nearestRoutePoint != nullptr ? t->nearestRoutePoint : Ai_NearestPoint(&t->position);
    if (point == nullptr || Ai_GetRoute() == nullptr) {
        SetControls(pad, 0.0f, 1);
        return;
    }
    const float mph = t->speed;
    const float metres = std::fabs(mph) * 0.447f;
    GrV3d target;
    Ai_LookaheadTarget(point, &t->position, std::fmax(7.0f, metres * 0.7f), side, &target);
    const float steer = PursuitSteer(t, target);
    float limit = 1e9f;
    float along = -Ai_PointParam(point, &t->position);
    const AiRoutePoint* p = point;
    for (int i = 0; i < 8 && p != nullptr; ++i) {
        limit = std::fmin(limit, 0.85f * Ai_CornerSpeed(p) + std::fmax(along, 0.0f) * 0.6f);
        along += p->followingDistance;
        if (along > 80.0f) break;
        p = Ai_NextPoint(p);
    }
    if (d.reverseFrames > 0) {
        --d.reverseFrames;
        SetControls(pad, d.reverseSteer, -1);
        return;
    }
    const bool throttle = mph < limit;
    d.stuckFrames = throttle && std::fabs(mph) < 3.0f ? d.stuckFrames + 1 : 0;
    if (d.stuckFrames > 45) {
        d.stuckFrames = 0;
        // Backing up with the stick the other way turns the nose the way
        // the route asks (the stick's sign is the steering's opposite).
        d.reverseFrames = 75;
        d.reverseSteer = steer > 0.0f ? 1.0f : -1.0f;
    }
    if (std::getenv("AUTODRIVE_DEBUG") && plat::PresentedFrameCount() % 25 == 0)
        std::fprintf(stderr,
                     "drive %u at %.1f %.1f heading %.2f %.2f, %.1f mph (limit %.1f), steer %.2f, side %.1f, point %d, "
                     "lap %d, wheels %u, anim %u, score %.0f\n",
                     plat::PresentedFrameCount(), t->position.x, t->position.z, t->forward.x, t->forward.z, mph, limit,
                     steer, Side(point, t->position), point->index, t->lapsDone, t->wheelsInContact, t->driverAnim,
                     t->score);
    SetControls(pad, -steer, throttle ? 1 : mph > limit + 5.0f ? -1 : 0);
}

// ---- The tool's part of the tour ---------------------------------------------------

struct Run {
    std::size_t next = 0; // the item being worked
    unsigned anchor = 0;  // the frame "+n" counts from
    unsigned driveStart = 0;
    int startLaps = 0;
    bool driving = false;
    Driver driver;
    bool done = false;
    bool failed = false; // a drive never reached its goal
} g_run;

// Called every frame from the first drive on: works the items due.
bool TourVerb(const std::vector<std::string>&, void*)
{
    const unsigned now = plat::PresentedFrameCount();
    while (!g_run.done && g_run.next < g_items.size()) {
        Item& item = g_items[g_run.next];
        if (item.kind == Item::kComment) {
            ++g_run.next;
            continue;
        }
        if (item.kind == Item::kDrive) {
            TruckRecord* t = KartOf(item.pad);
            if (!g_run.driving) {
                g_run.driving = true;
                g_run.driveStart = now;
                g_run.driver = Driver{};
                g_run.startLaps = t != nullptr ? t->lapsDone : 0;
            }
            bool over = false;
            switch (item.until) {
            case Item::kFinish: over = t != nullptr && t->kind == TruckKind_Finished; break;
            case Item::kFrames: over = now - g_run.driveStart >= item.count; break;
            case Item::kLaps:
                over = t != nullptr && t->lapsDone - g_run.startLaps >= static_cast<int>(item.count);
                break;
            }
            if (!over && item.until != Item::kFrames && now - g_run.driveStart > kDriveBudget) {
                const int laps = t != nullptr ? t->lapsDone - g_run.startLaps : 0;
                std::fprintf(stderr,
                             "autodrive: the drive of line %d did not reach its goal in %u frames (%d laps done%s); "
                             "nothing written\n",
                             item.line, kDriveBudget, laps, t == nullptr ? ", no kart of that pad" : "");
                g_run.failed = g_run.done = true;
                PostMessageA(Win_GetWindow(), WM_CLOSE, 0, 0);
                return true;
            }
            if (over) {
                SetControls(item.pad, 0.0f, 0);
                if (g_pads[item.pad].trigger) ApplyPad("pad " + std::to_string(item.pad) + " button 8 up");
                g_run.driving = false;
                g_run.anchor = now;
                item.frame = now;
                std::fprintf(stderr, "autodrive: the drive of line %d ended at frame %u\n", item.line, now);
                ++g_run.next;
                continue;
            }
            if (t != nullptr && t->kind == TruckKind_Human)
                DriveFrame(item.pad, t, g_run.driver, item.side, item.stunts);
            else
                SetControls(item.pad, 0.0f, 0);
            return true;
        }
        // A script line "+n ...".
        if (now < g_run.anchor + item.frames) return true;
        item.frame = now;
        g_run.anchor = now;
        ++g_run.next;
        const std::string verb = item.text.substr(0, item.text.find(' '));
        if (verb == "pad") {
            // Kept with the drive's moves, in the order applied.
            ApplyPad(item.text.substr(0, item.text.find('#')));
            g_moves[now].pop_back();
            g_moves[now].push_back(item.text);
        } else if (verb == "quit") {
            g_run.done = true;
            Emit(item.text);
            PostMessageA(Win_GetWindow(), WM_CLOSE, 0, 0);
        } else {
            Emit(item.text); // captures: for the replay only
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: autodrive SOURCE OUTPUT [program options]\n"
                             "Plays SOURCE (a tour with \"# drive:\" lines) in the data set in this folder,\n"
                             "drives the karts it names and writes the tour with every line at its frame\n"
                             "and the pads' moves to OUTPUT.\n");
        return 2;
    }
    if (!ReadSource(argv[1])) return 2;
    // The program's script: the lines before the first drive, then the
    // tool's own verb on every frame from there.
    std::string script;
    unsigned start = 0;
    for (std::size_t i = 0; i < g_firstDrive; ++i) {
        const Item& item = g_items[i];
        if (item.kind != Item::kLine) continue;
        script += (item.timed ? item.key : "@" + std::to_string(item.frame)) + " " + item.text + "\n";
        if (!item.timed) start = item.frame;
    }
    g_run.next = g_firstDrive;
    g_run.anchor = start;
    for (unsigned f = start; f < kLastFrame; ++f) script += "@" + std::to_string(f) + " autodrive\n";
    script += "@" + std::to_string(kLastFrame) + " quit\n";
    const std::string scriptPath = std::string(argv[2]) + ".script";
    std::ofstream(scriptPath) << script;
    setenv("VOST_BACKEND", "headless", 1);
    setenv("VOST_SCRIPT", scriptPath.c_str(), 1);
    unsetenv("VOST_RECORD");
    // Saves the drive makes stay in the data set's folder, not the user's.
    const std::string home = std::filesystem::current_path().string() + "/home";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    plat::RegisterScriptVerb("autodrive", TourVerb, nullptr);

    Engine_SetGameStart(Game_CreateProcess);
    Win_SetVideoListLoader(Game_LoadVideoList);
    const std::string commandLine = BuildCommandLine(argc - 2, argv + 2);
    const int status = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.c_str(), SW_SHOWDEFAULT);
    std::remove(scriptPath.c_str());
    if (g_run.failed) return 1;
    if (!g_run.done) {
        std::fprintf(stderr, "autodrive: the program ended (status %d) before the tour did; nothing written\n", status);
        return 1;
    }

    // The tour again: comments and drives in place, each line at its frame,
    // the tool's moves merged in by frame.
    std::ostringstream out;
    for (std::size_t i = 0; i < g_items.size(); ++i) {
        const Item& item = g_items[i];
        if (i >= g_firstDrive && item.kind != Item::kComment) {
            // Everything the tool applied up to this item's frame.
            while (!g_moves.empty() && g_moves.begin()->first <= item.frame) {
                for (const std::string& m : g_moves.begin()->second)
                    out << "@" << g_moves.begin()->first << " " << m << "\n";
                g_moves.erase(g_moves.begin());
            }
            if (item.kind == Item::kDrive)
                out << "# (a drive by tools/autodrive ended here, frame " << item.frame << ")\n";
            continue;
        }
        if (item.kind == Item::kComment) {
            out << item.text << "\n";
        } else if (item.kind == Item::kDrive) {
            out << "# (tools/autodrive drove from here)\n";
        } else {
            out << (item.timed ? item.key : "@" + std::to_string(item.frame)) << " " << item.text << "\n";
        }
    }
    for (const auto& [frame, lines] : g_moves)
        for (const std::string& m : lines) out << "@" << frame << " " << m << "\n";
    std::ofstream(argv[2]) << out.str();
    std::fprintf(stderr, "autodrive: %s written\n", argv[2]);
    return status;
}
