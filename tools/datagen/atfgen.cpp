/*
 * Reads a spec text into animation sets and writes each set's bytes below a root folder.
 * AtfGen_Parse takes the statements in order: "set" appends an entry to a local list, and "anim"
 * and "trigger" fill the newest entry, so a statement's meaning depends on what stands before it.
 * A bad statement leaves the helpers as a GenStatementError, which AtfGen_Parse turns into a false
 * return with the message. AtfGen_WriteAll builds each parsed set and writes it to the path chosen
 * while parsing.
 */
#include "tools/datagen/atfgen.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/core/cache.h"
#include "tools/datagen/gen.h"
#include "tools/datagen/genstatement.h"

namespace {

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so bytes from 0x80 up have to
    // pass through unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size test comes first so that the offset cannot fall before the start of `text`: "a.LWS"
    // against ".lws" compares from 5 - 4 = 1.
    return text.size() >= end.size() && strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The cache file the engine reads for the set loaded as `name` (its folder
// and file).
std::string CacheFile(const std::string& name)
{
    char path[CACHE_PATH_SIZE];
    Cache_GetPath(path, name.c_str(), 0, "atf");
    std::string p = std::string("Data/") + path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

void Animation(const GenStatement& s, AtfGenSet& current, std::set<std::string>& names)
{
    s.Need(3, 3, "anim NAME SCENE.lws [blend=SECONDS]");
    s.Allow({"blend"});
    if (!EndsWith(s.words[2], ".lws")) s.Fail("a scene file ends in .lws");
    if (Gen_CleanRelativePath(s.words[2]).empty()) s.Fail("a scene file lies in the set's folder or below it");
    // Names are compared in lower case, so "Run" and "run" clash. AtfGen_Parse empties `names` at
    // each new set, which lets two sets use the same name.
    if (!names.insert(Lower(s.words[1])).second) s.Fail("a second animation named " + s.words[1]);
    atf::Animation a;
    a.name = s.words[1];
    a.scene = s.words[2];
    std::replace(a.scene.begin(), a.scene.end(), '/', '\\');
    a.blendLength = s.Option("blend", 0.0f);
    if (a.blendLength < 0.0f) s.Fail("a blend length is not negative");
    current.set.animations.push_back(a);
}

void Trigger(const GenStatement& s, AtfGenSet& current)
{
    s.Need(5, 6, "trigger ANIM ITEM TYPE START [END]");
    s.Allow({});
    const std::vector<atf::Animation>& animations = current.set.animations;
    // The search ignores case like the uniqueness check in Animation, so at most one animation can
    // match.
    auto named = std::find_if(animations.begin(), animations.end(), [&](const atf::Animation& a) {
        return strcasecmp(a.name.c_str(), s.words[1].c_str()) == 0;
    });
    if (named == animations.end()) s.Fail("no animation named " + s.words[1] + " before the trigger");
    const float item = s.Number(2);
    // The range is tested before the cast because converting a float that int32_t cannot hold is
    // undefined. The round trip refuses fractions: 2.5 becomes 2, which differs from 2.5.
    if (item < 0.0f || item > 65535.0f || item != float(int32_t(item))) s.Fail("an item is its index in the scene");
    const float start = s.Number(4), end = s.words.size() > 5 ? s.Number(5) : start;
    if (start < 0.0f || end < start) s.Fail("a trigger starts at 0 or later and ends no earlier");
    std::vector<std::string>& types = current.set.types;
    const auto type = std::find(types.begin(), types.end(), s.words[3]);
    atf::Trigger t;
    t.animation = uint32_t(named - animations.begin());
    // Taken before push_back, which may invalidate `type`. For a new name the iterator is the end,
    // so the difference is the old size, the very index the name then gets: 2 when two types are
    // already listed.
    t.type = uint32_t(type - types.begin());
    if (type == types.end()) types.push_back(s.words[3]);
    t.object = uint32_t(item);
    t.start = start;
    t.end = end;
    current.set.triggers.push_back(t);
}

} // namespace

bool AtfGen_Parse(const std::string& text, const std::string& source, std::vector<AtfGenSet>& sets, std::string* error)
{
    sets.clear();
    std::vector<AtfGenSet> parsed;
    std::set<std::string> outputs, names;
    // Holds the latest accepted statement, so a fault noticed only afterwards (a set left without
    // animations, a text without any set) is reported there. Its source is filled in at once for a
    // text with no statements.
    GenStatement last;
    last.source = source;
    try {
        for (const GenSpecLine& line : Gen_SpecLines(text)) {
            const GenStatement s = Gen_Statement(line, source);
            if (s.words[0] == "set") {
                s.Need(2, 2, "set NAME [file=FILE]");
                s.Allow({"file"});
                // A set can only be judged empty once the next one begins; the last set is checked
                // after the loop.
                if (!parsed.empty() && parsed.back().set.animations.empty()) last.Fail("the set has no animations");
                const std::string& name = s.words[1];
                if (name.back() != '\\' || Gen_CleanRelativePath(name.substr(0, name.size() - 1)).empty())
                    s.Fail("a set is named by its folder, ending in '\\'");
                const std::string file = s.Has("file") ? s.Text("file") : "ANIM";
                if (file.empty() || file.find_first_of("\\/.") != std::string::npos)
                    s.Fail("a set's file is a name without folder or extension");
                const std::string output = CacheFile(name + file);
                // Compared by cache path, so one folder may have several sets as long as their
                // file= names lead to different paths.
                if (!outputs.insert(Lower(output)).second) s.Fail("a second set named " + name);
                parsed.push_back({output, {}, s.line});
                names.clear();
            } else if (parsed.empty()) {
                s.Fail("statements belong to a set: begin with set NAME");
            } else if (s.words[0] == "anim") {
                Animation(s, parsed.back(), names);
            } else if (s.words[0] == "trigger") {
                Trigger(s, parsed.back());
            } else {
                s.Fail("unknown statement " + s.words[0]);
            }
            last = s;
        }
        if (parsed.empty()) last.Fail("no set");
        if (parsed.back().set.animations.empty()) last.Fail("the set has no animations");
    } catch (const GenStatementError& e) {
        if (error) *error = e.text;
        return false;
    }
    // Reached only when the whole text was accepted; after an error `sets` stays empty.
    sets = std::move(parsed);
    return true;
}

bool AtfGen_WriteAll(const std::vector<AtfGenSet>& sets, const std::string& root, std::string* error)
{
    for (const AtfGenSet& s : sets)
        if (!Gen_WriteFile((std::filesystem::path(root) / s.output).string(), s.set.Build(), error)) return false;
    return true;
}
