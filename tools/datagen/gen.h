// Shared helpers of the sample-data generators: line-numbered errors,
// files written whole or not at all, output folders built aside and renamed
// into place, the spec-file tokenizer and the seeded random numbers.
//
// Every generator is deterministic: the same sources give byte-identical
// output (fixed seeds, sorted folder walks, no clock).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

// "<source>:<line>: <reason>", or "<source>: <reason>" for line 0. Always
// returns false so that a parser can `return Gen_Fail(...)`.
bool Gen_Fail(std::string* error, const std::string& source, int line, const std::string& reason);

// The words of one spec line: split at blanks and tabs, a '#' starting a
// word begins a comment that runs to the end of the line. Empty for blank
// and comment lines.
std::vector<std::string> Gen_SplitWords(const std::string& line);

// The non-blank, non-comment lines of a spec text as their words, with
// their line numbers (from 1).
struct GenSpecLine {
    int line;
    std::vector<std::string> words;
};
std::vector<GenSpecLine> Gen_SpecLines(const std::string& text);

// The lines of a text, without their CR and LF.
std::vector<std::string> Gen_SplitLines(const std::string& text);

// Reads a whole file; false when it cannot be read.
bool Gen_ReadFile(const std::string& path, std::string& out);

// Writes `bytes` to `path` through a sibling temporary file that is flushed,
// closed and renamed over the target, so a failed write leaves whatever was
// there before. Parent folders are created. False with a reason on failure.
bool Gen_WriteFile(const std::string& path, const void* bytes, size_t size, std::string* error);
bool Gen_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// An output path named inside a spec: relative, separated by '\' or '/', no
// empty, "." or ".." parts. Returned with '/' separators; empty when bad.
std::string Gen_CleanRelativePath(const std::string& path);

// The outputs named by one spec: each a clean relative path ending in one
// of the given extensions (any case), none named twice (any case). Take
// gives the path with '/' separators, or an empty one with the reason.
class GenOutputs {
public:
    std::string Take(const std::string& word, std::initializer_list<const char*> extensions, std::string* why);

private:
    std::set<std::string> seen_;
};

// The main of a one-spec generator tool: "--help" prints `help` to standard
// output; otherwise it takes exactly <spec> <output-folder>, reads the spec
// and hands it to `build` with a staging folder that replaces the output
// folder once `build` succeeded. Prints "<folder>: <count> <noun>" or
// "<tool>: <error>"; returns the process exit code (0, 1, or 2 for a usage
// error).
using GenBuildFn = bool (*)(const std::string& text, const std::string& source, const std::string& folder,
                            size_t* count, std::string* error);
int Gen_ToolMain(int argc, char** argv, const char* tool, const char* help, const char* noun, GenBuildFn build);
// 1 when the only argument is "--help" or "-h".
bool Gen_IsHelp(int argc, char** argv);

// A folder built aside and moved into place only once everything in it was
// written: Begin makes "<target>.partial-<n>" (cleared), Commit replaces the
// target with it, and the destructor removes a folder never committed.
class GenStaging {
public:
    explicit GenStaging(const std::string& target);
    ~GenStaging();
    GenStaging(const GenStaging&) = delete;
    GenStaging& operator=(const GenStaging&) = delete;

    bool Begin(std::string* error);
    const std::string& Folder() const { return staging_; }
    bool Commit(std::string* error);

private:
    std::string target_;
    std::string staging_;
    bool committed_ = false;
};

// A small linear congruential generator (the constants of Numerical
// Recipes), so generated noise is the same on every machine and run.
struct GenRandom {
    uint32_t state;
    explicit GenRandom(uint32_t seed) : state(seed) {}
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // Uniform in [0, 1).
    float Unit() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }
};

// Whole-number and real-number words of a spec; false when the word is not
// entirely a number or lies outside [lo, hi].
bool Gen_ParseInt(const std::string& word, long lo, long hi, long* out);
bool Gen_ParseFloat(const std::string& word, double lo, double hi, double* out);
