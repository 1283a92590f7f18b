// What tour_run reads from a tour file and the checks it makes on the
// program's stderr (the picture and sound checks stay in tour_run): kept
// apart so that a test can run them on made-up tours and outputs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tourcheck {

// A "# see:" line.
struct Check {
    int line = 0;
    std::string text;               // as written, for messages
    std::vector<std::string> words; // NAME CHECK args...
    double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    std::string during; // "NAME during TEXT": TEXT, else empty
};

// A "# hear:" line.
struct Hearing {
    int line = 0;
    std::string text;
    bool sound = true;
    double from = 0, to = 1e9;
};

// A "# log:" line (one part) or a "# path:" line (its parts split at " > "):
// the parts must be printed in order, each after the previous part of the
// tour's log and path lines.
struct LogStep {
    int line = 0;
    std::vector<std::string> parts;
};

// A "capture frame NAME" line of the script.
struct Capture {
    int line = 0;
    std::string name;
};

struct Tour {
    std::vector<Hearing> hears;
    std::string set;
    std::vector<std::string> args;
    int timeout = 300;
    int exitStatus = 0;
    std::vector<Check> sees;
    std::vector<LogStep> logs; // in the tour's order
    std::vector<std::string> nologs;
    std::vector<Capture> captures;
    // The script of each run: the tour's lines split at "# restart".
    std::vector<std::string> scripts{std::string()};
    // The environment variables each run sets ("# env: NAME=VALUE" lines,
    // by the run they stand in), after the runner's own.
    std::vector<std::vector<std::pair<std::string, std::string>>> envs{{}};
    bool twice = false;
};

// Reads a tour's text (`name` names it in messages); false with the bad
// line in *error.
bool ParseTour(const std::string& text, const std::string& name, Tour* tour, std::string* error);

// The failures that one playing's stderr (every run of it, appended) shows:
// script lines the program refused, sanitizer reports, log and path lines
// not printed in order, nolog lines printed, frames the script captures
// that were never captured. Empty when all hold.
std::vector<std::string> CheckOutput(const Tour& tour, const std::string& err);

// Where the program was when it captured frame NAME: the latest "[game]
// state" line printed before the frame's (last) "[capture] NAME frame"
// line, and the latest "[game] screen" line printed after that state line
// and before the capture ("" for either when there was none). False when
// the frame was never captured.
bool PlaceOfFrame(const std::string& err, const std::string& name, std::string* state, std::string* screen);

// A "during" check: "" when it holds, else what was found.
std::string JudgeDuring(const Check& check, const std::string& err);

} // namespace tourcheck
