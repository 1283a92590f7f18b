/*
 * Carries a generator tool from its command line to a finished output folder. Gen_ToolMain reads
 * the spec, lets the tool's build function fill a GenStaging folder and commits it only if the
 * build succeeded; otherwise the destructor clears it away. Gen_SpecLines cuts a spec into words,
 * which the number parsers and GenOutputs check. Errors travel as a false result plus a text from
 * Gen_Fail, which Gen_ToolMain prints at the end.
 */
#include "tools/datagen/gen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>

namespace fs = std::filesystem;

bool Gen_Fail(std::string* error, const std::string& source, int line, const std::string& reason)
{
    // With a null error only the false result tells of the failure.
    if (error != nullptr) {
        *error = line > 0 ? source + ":" + std::to_string(line) + ": " + reason : source + ": " + reason;
    }
    return false;
}

std::vector<std::string> Gen_SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end, where c becomes a blank, so the last word is stored by the same
    // branch as the others.
    for (size_t i = 0; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ' ';
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            continue;
        }
        // "a #b" gives the one word "a", while "a#b" is kept whole.
        if (c == '#' && word.empty()) break;
        word += c;
    }
    return words;
}

std::vector<std::string> Gen_SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the LF, so text with CRLF line ends would keep its CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<GenSpecLine> Gen_SpecLines(const std::string& text)
{
    std::vector<GenSpecLine> out;
    const std::vector<std::string> lines = Gen_SplitLines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::vector<std::string> words = Gen_SplitWords(lines[n]);
        if (!words.empty()) out.push_back({static_cast<int>(n + 1), std::move(words)});
    }
    return out;
}

bool Gen_ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    return !in.bad();
}

bool Gen_WriteFile(const std::string& path, const void* bytes, size_t size, std::string* error)
{
    const fs::path target(path);
    std::error_code ec;
    // A failure is not reported here; fopen below then fails and gives the reason.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // Sits beside the target so that the rename stays within one file system; the process id keeps
    // concurrent runs apart.
    const std::string temp = path + ".tmp-" + std::to_string(getpid());
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return Gen_Fail(error, path, 0, std::string("cannot create: ") + std::strerror(errno));
    bool ok = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    // The call stands before `&& ok` so that it runs even after a short write, and likewise
    // fclose. Both results count because buffered bytes may reach the disk only here.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, since remove may change errno.
        const int why = errno;
        std::remove(temp.c_str());
        return Gen_Fail(error, path, 0, std::string("cannot write: ") + std::strerror(why));
    }
    return true;
}

bool Gen_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    return Gen_WriteFile(path, bytes.data(), bytes.size(), error);
}

std::string Gen_CleanRelativePath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos) return "";
    std::string out;
    std::string part;
    // The extra step past the end acts as a closing '/', so "a\b" becomes "a/b", while "a//b" and
    // "a/" are refused for their empty part.
    for (size_t i = 0; i <= path.size(); ++i) {
        const char c = i < path.size() ? path[i] : '/';
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (part.empty() || part == "." || part == "..") return "";
        out += out.empty() ? part : "/" + part;
        part.clear();
    }
    return out;
}

GenStaging::GenStaging(const std::string& target) : target_(target)
{
    // Without this, "out/" would put the staging folder inside the target instead of beside it. A
    // lone "/" is kept.
    std::string t = target;
    while (t.size() > 1 && (t.back() == '/' || t.back() == '\\')) t.pop_back();
    target_ = t;
    staging_ = t + ".partial-" + std::to_string(getpid());
}

GenStaging::~GenStaging()
{
    if (!committed_) {
        // The error_code form keeps remove_all from throwing file system errors out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(staging_, ec);
    }
}

bool GenStaging::Begin(std::string* error)
{
    std::error_code ec;
    // Besides clearing leftovers, this lets create_directories return true, which it does not for
    // a folder that already exists.
    fs::remove_all(staging_, ec);
    if (!fs::create_directories(staging_, ec) || ec)
        return Gen_Fail(error, staging_, 0, "cannot create the output folder: " + ec.message());
    return true;
}

bool GenStaging::Commit(std::string* error)
{
    std::error_code ec;
    const std::string old = target_ + ".old-" + std::to_string(getpid());
    fs::remove_all(old, ec);
    const bool hadTarget = fs::exists(target_, ec);
    // The old output is moved aside first because a folder cannot be renamed over one that has
    // contents.
    if (hadTarget) {
        fs::rename(target_, old, ec);
        if (ec) return Gen_Fail(error, target_, 0, "cannot move the previous output aside: " + ec.message());
    }
    fs::rename(staging_, target_, ec);
    if (ec) {
        // A second error_code, so that putting the old output back does not overwrite the reason
        // held in ec.
        std::error_code back;
        if (hadTarget) fs::rename(old, target_, back);
        return Gen_Fail(error, target_, 0, "cannot move the new output into place: " + ec.message());
    }
    // Set before the clean-up: the new output is in place, and failing to delete the old one is no
    // error.
    committed_ = true;
    fs::remove_all(old, ec);
    return true;
}

bool Gen_ParseInt(const std::string& word, long lo, long hi, long* out)
{
    if (word.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would be mistaken for
    // one here.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool Gen_ParseFloat(const std::string& word, double lo, double hi, double* out)
{
    if (word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(word.c_str(), &end);
    // strtod accepts "nan" and "inf". NaN would pass both range tests, since its comparisons are
    // false, hence isfinite.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::string GenOutputs::Take(const std::string& word, std::initializer_list<const char*> extensions, std::string* why)
{
    const std::string path = Gen_CleanRelativePath(word);
    if (path.empty()) {
        *why = "bad output path '" + word + "'";
        return "";
    }
    bool known = false;
    for (const char* ext : extensions) {
        const size_t n = std::strlen(ext);
        // The strict > wants something before the extension, so ".mpg" alone is refused.
        known = known || (path.size() > n && strcasecmp(path.c_str() + path.size() - n, ext) == 0);
    }
    if (!known) {
        std::string list;
        for (const char* ext : extensions) list += list.empty() ? ext : std::string(" or ") + ext;
        *why = "output '" + word + "' is not " + list;
        return "";
    }
    std::string key = path;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Compared in lower case, so "Intro.mpg" and "intro.MPG" clash; the path returned keeps its
    // own case.
    if (!seen_.insert(key).second) {
        *why = "output '" + word + "' named twice";
        return "";
    }
    return path;
}

bool Gen_IsHelp(int argc, char** argv)
{
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

int Gen_ToolMain(int argc, char** argv, const char* tool, const char* help, const char* noun, GenBuildFn build)
{
    if (Gen_IsHelp(argc, argv)) {
        std::fputs(help, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(help, stderr);
        return 2;
    }
    std::string text, error;
    size_t count = 0;
    GenStaging out(argv[2]);
    // The spec is read before Begin, so an unreadable one creates no folder. The && chain then
    // runs Begin, build and Commit in order, each only if the one before succeeded.
    if (!Gen_ReadFile(argv[1], text)) {
        Gen_Fail(&error, argv[1], 0, "cannot read");
    } else if (out.Begin(&error) && build(text, argv[1], out.Folder(), &count, &error) && out.Commit(&error)) {
        std::printf("%s: %zu %s\n", argv[2], count, noun);
        return 0;
    }
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return 1;
}
