/*
 * Splits a spec line into positional words and key=value options and hands them to the generators
 * with checks. Values stay text until Number, Option or List reads them, so a malformed number is
 * noticed only when a statement asks for it. A failed check goes through Fail, which throws, so
 * callers carry on without testing results.
 */
#include "tools/datagen/genstatement.h"

#include <sstream>

namespace {

// Large enough for any coordinate, small enough to stay finite in sums.
constexpr double kLargest = 1e9;

float ParseNumber(const GenStatement& s, const std::string& word)
{
    double v = 0;
    if (!Gen_ParseFloat(word, -kLargest, kLargest, &v)) s.Fail("not a number: " + word);
    return static_cast<float>(v);
}

} // namespace

void GenStatement::Fail(const std::string& reason) const
{
    std::string text;
    Gen_Fail(&text, source, line, reason);
    throw GenStatementError{text};
}

void GenStatement::Need(size_t least, size_t most, const char* form) const
{
    if (words.size() < least || words.size() > most) Fail(std::string("expected: ") + form);
}

void GenStatement::Allow(std::initializer_list<const char*> keys) const
{
    // The map is walked in key order, so of two unknown options the one that sorts first is named,
    // not the first on the line.
    for (const auto& [key, value] : options) {
        bool known = false;
        for (const char* k : keys) known = known || key == k;
        if (!known) Fail("unknown option " + key + "=");
    }
}

float GenStatement::Number(size_t i) const
{
    if (i >= words.size()) Fail("too few words");
    return ParseNumber(*this, words[i]);
}

float GenStatement::Option(const char* key, float fallback) const
{
    auto it = options.find(key);
    return it == options.end() ? fallback : ParseNumber(*this, it->second);
}

std::vector<float> GenStatement::List(const char* key, size_t count) const
{
    std::vector<float> values;
    // at() throws std::out_of_range for an absent key, which Gen_ParseOutputs does not catch, so
    // ask Has first.
    std::istringstream in(options.at(key));
    std::string part;
    while (std::getline(in, part, ',')) values.push_back(ParseNumber(*this, part));
    if (values.size() != count) Fail(std::string(key) + "= takes " + std::to_string(count) + " numbers");
    return values;
}

GenStatement Gen_Statement(const GenSpecLine& line, const std::string& source)
{
    GenStatement s;
    s.source = source;
    s.line = line.line;
    for (const std::string& word : line.words) {
        // Only the first '=' splits: a=b=c gives key a and value b=c.
        const size_t eq = word.find('=');
        if (eq == std::string::npos) {
            s.words.push_back(word);
            continue;
        }
        if (s.words.empty()) s.Fail("a line must begin with a statement word");
        // emplace leaves a stored value alone and returns false for a repeated key.
        if (!s.options.emplace(word.substr(0, eq), word.substr(eq + 1)).second)
            s.Fail("option " + word.substr(0, eq) + "= given twice");
    }
    return s;
}
