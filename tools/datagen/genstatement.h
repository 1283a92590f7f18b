// Statements of the shape and scene generators: a spec line's positional
// words (the statement word first) and its key=value options, with the
// checks every statement makes. A failed check throws GenStatementError
// carrying "<source>:<line>: <reason>"; a generator's parser catches it and
// hands the text on as its error.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/datagen/gen.h"

struct GenStatementError {
    std::string text;
};

struct GenStatement {
    std::string source;
    int line = 0;
    std::vector<std::string> words;
    std::map<std::string, std::string> options;

    [[noreturn]] void Fail(const std::string& reason) const;
    // Fails unless there are least..most positional words (the statement
    // word counted); `form` is shown.
    void Need(size_t least, size_t most, const char* form) const;
    // Fails on an option not in the list.
    void Allow(std::initializer_list<const char*> keys) const;
    bool Has(const char* key) const { return options.count(key) != 0; }
    const std::string& Text(const char* key) const { return options.at(key); }
    // Word i as a finite number.
    float Number(size_t i) const;
    // The option as a finite number, or the fallback when absent.
    float Option(const char* key, float fallback) const;
    // The option as exactly `count` comma-separated numbers.
    std::vector<float> List(const char* key, size_t count) const;
};

// The statement of a spec line; a word with '=' is an option (fails when it
// comes first or names an option twice).
GenStatement Gen_Statement(const GenSpecLine& line, const std::string& source);

// Parses a spec of several outputs, each an aggregate {file name, content,
// line}. A statement `opener` (first checked by `check`) starts the next
// output, named by its second word with `extension`, and `make` gives the
// builder of its content; every other statement goes to the current
// builder's Statement, and a builder's Finish runs when the next output
// starts and at the end. `noun` ("an object") names an output in messages.
// False with the first failure's text; `outputs` is only filled on success.
template <typename Output, typename Builder, typename Check, typename Make>
bool Gen_ParseOutputs(const std::string& text, const std::string& source, const std::string& opener,
                      const std::string& extension, const std::string& noun, std::vector<Output>& outputs,
                      std::string* error, Check check, Make make)
{
    outputs.clear();
    GenOutputs names;
    std::vector<Output> parsed;
    std::unique_ptr<Builder> current; // of parsed.back()
    GenStatement last;
    last.source = source;
    try {
        for (const GenSpecLine& line : Gen_SpecLines(text)) {
            const GenStatement s = Gen_Statement(line, source);
            if (s.words[0] == opener) {
                check(s);
                if (current) current->Finish(last);
                std::string why;
                const std::string output = names.Take(s.words[1], {extension.c_str()}, &why);
                if (output.empty()) s.Fail(why);
                parsed.push_back({output, {}, s.line});
                current = make(parsed.back(), s);
            } else if (!current) {
                s.Fail("statements belong to " + noun + ": begin with " + opener + " OUTPUT" + extension);
            } else {
                current->Statement(s);
            }
            last = s;
        }
        if (!current) last.Fail("no " + opener);
        current->Finish(last);
    } catch (const GenStatementError& e) {
        if (error) *error = e.text;
        return false;
    }
    outputs = std::move(parsed);
    return true;
}
