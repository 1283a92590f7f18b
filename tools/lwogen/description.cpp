/*
 * Reads line-based descriptions for generator tools. RunGenerator splits each line into words and
 * key=value options, hands the resulting Statement to the tool's callback, and calls the writer
 * once all lines are accepted. Callbacks check and convert their arguments through the Statement
 * methods, which report a problem by throwing an Error that carries the line number.
 */
#include "tools/lwogen/description.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace desc {

namespace {

float ParseNumber(const Statement& s, const std::string& word)
{
    char* end = nullptr;
    const float v = std::strtof(word.c_str(), &end);
    // The empty word needs its own test, since strtof stops at its terminator just as after a full
    // number. The finite test refuses "inf", "nan" and overflows such as 1e99.
    if (word.empty() || *end != '\0' || !std::isfinite(v)) s.Fail("not a number: " + word);
    return v;
}

} // namespace

// Does not return, so callers need no exit path after it.
void Statement::Fail(const std::string& text) const { throw Error{line, text}; }

void Statement::Need(size_t least, size_t most, const char* form) const
{
    // Both limits include the statement word itself: a statement with three arguments needs 4.
    if (words.size() < least || words.size() > most) Fail(std::string("expected: ") + form);
}

void Statement::Allow(std::initializer_list<const char*> keys) const
{
    for (const auto& [key, value] : options) {
        bool known = false;
        for (const char* k : keys) known = known || key == k;
        if (!known) Fail("unknown option " + key + "=");
    }
}

float Statement::Number(size_t i) const
{
    if (i >= words.size()) Fail("too few words");
    return ParseNumber(*this, words[i]);
}

float Statement::Option(const char* key, float fallback) const
{
    auto it = options.find(key);
    return it == options.end() ? fallback : ParseNumber(*this, it->second);
}

// The option must be present, as at() throws std::out_of_range otherwise. An empty part, as in
// "1,,2", is refused as not a number.
std::vector<float> Statement::List(const char* key, size_t count) const
{
    std::vector<float> values;
    std::istringstream in(options.at(key));
    std::string part;
    while (std::getline(in, part, ',')) values.push_back(ParseNumber(*this, part));
    if (values.size() != count) Fail(std::string(key) + "= takes " + std::to_string(count) + " numbers");
    return values;
}

Statement Split(int line, const std::string& text)
{
    Statement s;
    s.line = line;
    // Without a '#', find gives npos and substr keeps the whole line.
    std::istringstream in(text.substr(0, text.find('#')));
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". A repeated key keeps
        // its last value.
        if (eq != std::string::npos) s.options[word.substr(0, eq)] = word.substr(eq + 1);
        else s.words.push_back(word);
    }
    if (s.words.empty() && !s.options.empty()) s.Fail("a line must begin with a statement word");
    return s;
}

int RunGenerator(const char* tool, const char* help, int argc, char** argv,
                 const std::function<void(const Statement&)>& statement, const std::function<void(int)>& finish,
                 const std::function<bool(const std::string&, std::string*)>& write)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(help, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(help, stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open %s\n", tool, argv[1]);
        return 1;
    }
    int line = 0;
    try {
        std::string text;
        while (std::getline(in, text)) {
            const Statement s = Split(++line, text);
            // Blank and comment lines yield no words and are skipped, but they still count towards
            // the line number.
            if (!s.words.empty()) statement(s);
        }
        // Runs inside the try so that checks on the whole description can fail with a line number
        // too.
        finish(line);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.text.c_str());
        return 1;
    }
    std::string error;
    // Reached only after every statement and finish succeeded, so a faulty description never gets
    // to the writer.
    if (!write(argv[2], &error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return 1;
    }
    return 0;
}

} // namespace desc
