// Language tables ("<language>.txt", one "ID=text" a line) from one source
// that holds every language.
//
// Source text:
//
//   # a comment
//   [english]                 <- the table the following lines go to
//   LS_PLAY = PLAY            <- an id, '=', the text (blanks around both
//   <NAME> = Ann                 are dropped); ids in angle brackets are
//                                the tables' text variables
//
// Languages are the six the engine knows: english, japanese, german,
// french, spanish, italian, each at most once. Lines are at most 1023
// characters, as the engine reads them. Each table is written as
// "<language>.txt" with LF line ends, in source order.
#pragma once

#include <string>
#include <vector>

struct LangGenTable {
    std::string language;
    std::vector<std::string> lines; // "ID=text"
};

// False with "<source>:<line>: reason" on the first bad line.
bool LangGen_Parse(const std::string& text, const std::string& source, std::vector<LangGenTable>& tables,
                   std::string* error);

// Writes "<language>.txt" for every table into `folder`.
bool LangGen_WriteAll(const std::vector<LangGenTable>& tables, const std::string& folder, std::string* error);
