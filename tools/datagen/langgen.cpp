/*
 * Reads the lines of several languages from one source into tables, then writes each table as its
 * own text file. Parsing is a single pass in which the last table in the vector is the current
 * one, so a header has to come before its entries. It stops at the first bad line and leaves the
 * tables read so far in place, so use them only on success.
 */
#include "tools/datagen/langgen.h"

#include <filesystem>

#include "tools/datagen/gen.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLanguages[] = {"english", "japanese", "german", "french", "spanish", "italian"};
constexpr size_t kMaxLine = 1023;

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

} // namespace

bool LangGen_Parse(const std::string& text, const std::string& source, std::vector<LangGenTable>& tables,
                   std::string* error)
{
    tables.clear();
    const std::vector<std::string> lines = Gen_SplitLines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        const int line = static_cast<int>(n + 1);
        const std::string body = Trim(lines[n]);
        if (body.empty() || body[0] == '#') continue;
        if (body.front() == '[') {
            // A lone '[' fails here as well, so body has at least two characters below and size()
            // - 2 cannot wrap.
            if (body.back() != ']') return Gen_Fail(error, source, line, "a table header is '[language]'");
            const std::string language = Trim(body.substr(1, body.size() - 2));
            bool known = false;
            for (const char* l : kLanguages) known = known || language == l;
            if (!known) return Gen_Fail(error, source, line, "unknown language '" + language + "'");
            for (const LangGenTable& t : tables)
                if (t.language == language)
                    return Gen_Fail(error, source, line, "language '" + language + "' given twice");
            tables.push_back({language, {}});
            continue;
        }
        if (tables.empty()) return Gen_Fail(error, source, line, "text before the first '[language]' header");
        // The first '=' ends the id, so the text may hold more of them. It may also be empty:
        // "LS_X =" is kept as "LS_X=".
        const size_t eq = body.find('=');
        if (eq == std::string::npos) return Gen_Fail(error, source, line, "expected ID = text");
        const std::string id = Trim(body.substr(0, eq));
        if (id.empty()) return Gen_Fail(error, source, line, "empty id");
        const std::string entry = id + "=" + Trim(body.substr(eq + 1));
        // The limit is in bytes on the trimmed entry, '=' included and line end not: a 2-byte id
        // leaves 1020 for the text.
        if (entry.size() > kMaxLine) return Gen_Fail(error, source, line, "line longer than 1023 characters");
        tables.back().lines.push_back(entry);
    }
    return true;
}

bool LangGen_WriteAll(const std::vector<LangGenTable>& tables, const std::string& folder, std::string* error)
{
    for (const LangGenTable& t : tables) {
        std::string text;
        for (const std::string& l : t.lines) text += l + "\n";
        // Stops at the first file that fails; those written before it stay.
        if (!Gen_WriteFile((fs::path(folder) / (t.language + ".txt")).string(), text.data(), text.size(), error))
            return false;
    }
    return true;
}
