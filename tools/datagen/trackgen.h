// Race tracks: a closed road, an oval or a course of straights and bends
// either way, with banked turns, walls along both edges, ramps on the
// straights and a flat base, written as a textured visual object, a
// collision object of the same shapes and the level scene that places the
// ground object, the starting grid and the waypoints.
//
// Spec text, one statement a line ('#' starts a comment; metres and
// degrees; key=value words are options):
//
//   track VISUAL.lwo COLLISION.lwo SCENE.lws [ground=NAME]
//       The three outputs (relative to the output folder). The scene holds
//       one null NAME (default Ground) at the origin: the level object that
//       carries both objects.
//   oval STRAIGHT RADIUS WIDTH BANK
//       Two straights STRAIGHT long joined by half circles of RADIUS (at the
//       centre line), the road WIDTH wide, the turns banked BANK degrees
//       (the outer edge raised, the inner edge on the ground; the bank rises
//       smoothly over a turn's first 60 degrees and falls over its last
//       60). The lap starts
//       at the beginning of the straight at x = -RADIUS and runs along +z,
//       turning right.
//   straight LENGTH
//   bend ANGLE RADIUS [bank=DEG]
//       Instead of oval: the centre line as pieces in driving order, the lap
//       starting at the origin along +z. A straight runs LENGTH; a bend
//       turns ANGLE degrees (positive to the right, negative to the left) on
//       RADIUS at the centre line, banked DEG (the outer edge raised, the
//       inner edge on the ground; the bank rises smoothly over the bend's
//       first third, or its first 60 degrees when shorter, and falls over
//       its last). The pieces turn once round in all and must close: the
//       line ends within half a metre of its start, heading along +z again.
//       Every bend's radius is more than half the road's width (given by
//       the oval statement's WIDTH or, for a course, the width statement).
//   width WIDTH
//       The road's width on a course of straights and bends.
//   wall HEIGHT THICKNESS
//   base MARGIN DEPTH
//       The flat ground under everything, MARGIN beyond the track on every
//       side, its top just below the road.
//   ramp AT WIDTH LENGTH HEIGHT [offset=M]
//       A wedge centred AT metres along the lap (on a straight), rising in
//       the direction of travel, M to the right of the centre line.
//   start AT
//       The start line, AT metres along the lap on the first straight.
//   grid COUNT SPACING
//       COUNT slots "__TruckPosition<k>" (k from 1: slot k is player k - 1's
//       start) behind the start line in two staggered columns, rows SPACING
//       apart, facing the direction of travel, half a metre above the road.
//   waypoints COUNT BRAKE
//       COUNT nulls "__Waypoint<n>_<width>_<brake>_<corner>_<straight>"
//       (n from 1, in driving order from just past the start line, evenly
//       spaced), facing against the direction of travel (a route runs
//       along its waypoints' backward axes). The tokens are whole
//       numbers because the scene loader turns every other character of a
//       name into '_': the width the drivers use (the road less a metre on
//       each side), BRAKE, a corner speed of 1 on the straights and 0 in
//       the turns (0 leaves it to the route's geometry) and a straight
//       speed of 1.
//   pickup TYPE AT [offset=M]
//       A null TYPE (the level object's definition name, a single word of
//       letters and digits) AT metres along the lap, M to the right of the
//       centre line, a metre above the road: a pickup the karts drive
//       through.
//   hill AT LENGTH HEIGHT
//       A crest: the road rises smoothly to HEIGHT at AT metres along the
//       lap and falls again, LENGTH in all. Hills and jumps that overlap
//       add up; the walls stand on the ground and rise with the road.
//   jump AT RUN HEIGHT
//       A kicker whose lip is AT metres along the lap: the road climbs
//       HEIGHT over the RUN before it, ever steeper, and falls away after
//       it over the same run, more gently at first, so that a fast kart
//       leaves the road at the lip and lands on the far slope.
//   tunnel FROM TO HEIGHT
//       A roof HEIGHT above the road from FROM to TO metres along the lap
//       (0 <= FROM < TO <= the lap), resting on the walls, which are
//       carried up to it.
//   shortcut FROM TO WIDTH
//       A road WIDTH wide that leaves the lap at FROM metres and rejoins it
//       at TO (0 <= FROM < TO <= the lap), curving across the inside of the
//       lap through a gap in the wall there, walled on both sides where it
//       runs apart from the lap. Both ends lie on level road; it must be
//       shorter than the lap between its ends and keep clear of the rest
//       of the road.
//   cameras COUNT HEIGHT OFFSET
//       COUNT trackside camera nulls "__Fixed_Camera<n>" (n from 1, in
//       driving order, evenly spaced from the start line; at most 100)
//       OFFSET metres outside the road's outer edge and HEIGHT above the
//       road; one that would stand in a tunnel stands before its mouth.
//   reverse SCENE.lws [start=AT]
//       A second level scene for the lap driven the other way round: the
//       same ground null and pickups, the grid ahead of the start line (AT
//       metres along the lap, by default the forward lap's) facing back,
//       the waypoints and cameras in the reversed order.
//   night SCENE.lws [reverse=SCENE.lws] [visual=VISUAL.lwo] [ground=NAME]
//       The level scenes by night: the forward scene (and, with reverse=,
//       the reversed one; the track must name its reverse scene then) again
//       with the night's lamps added, its ground null named NAME (default
//       the track's). visual= writes the textured visual a second time under
//       that name, for a ground object that draws it lit by the lamps (a
//       model is converted lit or unlit once, by its file).
//   lamp TYPE AT [offset=M]
//       A null TYPE (the level object's definition name: a lamp post, a
//       floodlight, the moon) in the night scenes only, AT metres along the
//       lap, M to the right of the centre line (at most 30 m beyond the
//       road's edge), on the road's level and facing along the forward lap;
//       its object carries the light.
//   surface road|wall|base|ramp|roof IMAGE [uvscale=METRES]
//       The visual's texture of that part (metres per repeat, default 8);
//       parts without one are plain colours.
//
// Every statement but ramp, pickup, hill, jump, tunnel, shortcut, cameras,
// reverse, night, lamp and surface is required, each once; a course of straight and bend
// statements and width takes oval's place. The grid stands on level road,
// clear of hills and jumps. A lap is at most 20 km.
#pragma once

#include <string>
#include <vector>

#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

struct TrackGenRamp {
    float at = 0, width = 0, length = 0, height = 0, offset = 0;
    int line = 0;
};

// A hill (crest) or a jump: `at` is the crest's centre or the jump's lip.
struct TrackGenRise {
    float at = 0, length = 0, height = 0;
    bool jump = false;
    int line = 0;
};

// A tunnel's roof or a shortcut's ends, metres along the lap.
struct TrackGenStretch {
    float from = 0, to = 0;
    float size = 0; // a tunnel's height, a shortcut's width
    int line = 0;
};

struct TrackGenPickup {
    std::string type;
    float at = 0, offset = 0;
    int line = 0;
};

// A piece of a course: a straight (angle 0) or a bend.
struct TrackGenPiece {
    float length = 0; // along the centre line
    float angle = 0;  // radians, positive to the right
    float radius = 0;
    float bank = 0; // degrees
    int line = 0;
};

struct TrackGenSpec {
    std::string visual, collision, scene; // relative, '/' separated
    std::string ground = "Ground";
    float straight = 0, radius = 0, width = 0, bank = 0; // bank in degrees
    float wallHeight = 0, wallThickness = 0;
    float margin = 0, baseDepth = 0;
    std::vector<TrackGenPiece> course; // empty for an oval
    std::vector<TrackGenRamp> ramps;
    std::vector<TrackGenPickup> pickups;
    std::vector<TrackGenPickup> lamps; // in the night scenes only
    std::string night, nightReverse;   // the night scenes; empty for none
    std::string nightVisual;           // the visual's copy for the night; empty for none
    std::string nightGround;           // the night scenes' ground null
    int nightLine = 0;
    std::vector<TrackGenRise> rises;
    std::vector<TrackGenStretch> tunnels, shortcuts;
    int cameraCount = 0;
    float cameraHeight = 0, cameraOffset = 0;
    std::string reverse;    // the reversed lap's scene; empty for none
    float reverseStart = 0; // its start line when given, else the forward one's
    bool reverseStartGiven = false;
    float start = 0;
    int gridCount = 0;
    float gridSpacing = 0;
    int waypointCount = 0;
    float brake = 0;
    struct Image {
        std::string file;
        float uvScale = 8.0f;
    } images[5];  // road, wall, base, ramp, roof
    int line = 0; // of the "track" statement
};

// A place on the centre line.
struct TrackGenPlace {
    lwo::Vec3 position; // on the road surface, hills and jumps included
    lwo::Vec3 forward;  // direction of travel, horizontal
    float bank = 0;     // radians
    int piece = 0;      // oval: 0 first straight, 1 first turn, 2 second straight, 3 second turn;
                        // course: the index of the piece
    bool straight = false;
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line (among them: a ramp, the start line or a grid slot off the
// straights, more waypoints than a route holds, a course that does not
// close).
bool TrackGen_Parse(const std::string& text, const std::string& source, TrackGenSpec& spec, std::string* error);
float TrackGen_LapLength(const TrackGenSpec& spec);
// The place `distance` metres along the lap (any distance; it wraps).
TrackGenPlace TrackGen_At(const TrackGenSpec& spec, float distance);
// The height hills and jumps give the road `distance` metres along the lap.
float TrackGen_Rise(const TrackGenSpec& spec, float distance);

struct TrackGenOutput {
    lwo::Object visual, collision;
    lws::Scene scene;
    lws::Scene reverse; // empty unless the spec names a reversed scene
    lws::Scene night, nightReverse; // empty unless the spec names them
};
TrackGenOutput TrackGen_Build(const TrackGenSpec& spec);
// Writes the outputs (three, and the reversed and night scenes named) below `folder` (sub-folders created).
bool TrackGen_WriteAll(const TrackGenSpec& spec, const std::string& folder, std::string* error);
