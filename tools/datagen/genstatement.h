// Statements of the shape and scene generators: a spec line's positional
// words (the statement word first) and its key=value options, with the
// checks every statement makes. A failed check throws GenStatementError
// carrying "<source>:<line>: <reason>"; a generator's parser catches it and
// hands the text on as its error.
#pragma once

#include <initializer_list>
#include <map>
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
