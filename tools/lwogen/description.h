// The text descriptions the LightWave generators read: one statement a line,
// '#' starting a comment, positional words and key=value options; and the
// command line they share. A mistake stops the run with "file:line: reason".
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace desc {

struct Error {
    int line;
    std::string text;
};

struct Statement {
    int line = 0;
    std::vector<std::string> words;             // positional, the statement word first
    std::map<std::string, std::string> options; // key=value words

    // Throws an Error naming this statement's line.
    [[noreturn]] void Fail(const std::string& text) const;
    // Fails unless there are least..most positional words (the statement
    // word counted); `form` is shown.
    void Need(size_t least, size_t most, const char* form) const;
    // Fails on an option not in the list.
    void Allow(std::initializer_list<const char*> keys) const;
    // Word i as a finite number.
    float Number(size_t i) const;
    bool Has(const char* key) const { return options.count(key) != 0; }
    // The option as a finite number, or the fallback when absent.
    float Option(const char* key, float fallback) const;
    // The option as exactly `count` comma-separated numbers.
    std::vector<float> List(const char* key, size_t count) const;
};

// The statement of one line (no words for a blank or comment line).
Statement Split(int line, const std::string& text);

// A generator's main: "--help" prints `help`; otherwise
// "<tool> <description> <output>" reads the description, hands every
// non-blank statement to `statement`, calls `finish` with the last line
// number and writes the output with `write`. Returns the exit status.
int RunGenerator(const char* tool, const char* help, int argc, char** argv,
                 const std::function<void(const Statement&)>& statement, const std::function<void(int)>& finish,
                 const std::function<bool(const std::string&, std::string*)>& write);

} // namespace desc
