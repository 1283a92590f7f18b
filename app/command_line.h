// The command-line text the Windows entry point expects, rebuilt from the
// words Linux hands to main: words joined by single spaces, words holding
// white space (or empty ones) put in double quotes so that they split back
// into the same words. The program name is not part of it.
#pragma once

#include <string>

inline std::string BuildCommandLine(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] != nullptr ? argv[i] : "";
        if (i > 1) line += ' ';
        const bool quote = word.empty() || word.find_first_of(" \t\n\v\f\r") != std::string::npos;
        if (quote) line += '"';
        line += word;
        if (quote) line += '"';
    }
    return line;
}
