/*
 * Merges layers of source folders and turns each source into its outputs by its extension.
 * DataSet_Build gathers the layers into one map keyed by lower-case path, pairs each overlay with
 * its configuration, then walks the map, handing ".like" sources to BuildLike and the rest to
 * BuildOne. All builders share one Outputs object and claim their paths there before writing, so a
 * path made twice stops the build. Files go to a GenStaging folder, which is committed only after
 * the last write succeeded.
 */
#include "tools/datagen/dataset.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <map>
#include <strings.h>

#include "tools/cfbc/cfb_writer.h"
#include "tools/datagen/atfgen.h"
#include "tools/datagen/filmgen.h"
#include "tools/datagen/fontgen.h"
#include "tools/datagen/gen.h"
#include "tools/datagen/langgen.h"
#include "tools/datagen/lwogen.h"
#include "tools/datagen/lwsgen.h"
#include "tools/datagen/musicgen.h"
#include "tools/datagen/texgen.h"
#include "tools/datagen/trackgen.h"
#include "tools/datagen/taxigen.h"
#include "tools/datagen/wavgen.h"

namespace fs = std::filesystem;

namespace {

// Matched by file name alone, in any case and any folder. These are copied as they are, and can be
// neither the target of an overlay nor the base of a ".like" source.
constexpr const char* kPlainTextConfigs[] = {"listSizes.cfg", "Logos.cfg", "EndLogos.cfg"};
constexpr const char* kCacheMarker = "Data/[Cache]/cache.dir";
// Both suffixes must stay in lower case, since IsOverlay and IsLike compare them byte for byte
// with lower-cased keys.
constexpr const char* kOverlaySuffix = ".over"; // "X.cfg.over" lays its keys over "X.cfg"
constexpr const char* kLikeSuffix = ".like";    // "X.cfg.like": another configuration with its keys laid over

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Gives the part from the last dot on, dot included and in lower case: "Kart01.CFG.over" gives
// ".over". A dot in a folder name does not count, so "v1.2/readme" gives an empty string. Only '/'
// is taken as a separator.
std::string Extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot));
}

std::string Folder(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A top-level output gets no leading '/', so its claim is spelled like the relative path of a
// copied file and a clash between the two is found.
std::string Join(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// `relative` decides the kind of a source and where its output goes; `path` serves for reading it
// and for error messages.
struct Source {
    std::string relative; // '/' separated, as found
    std::string path;     // on disk
};

// Every output, by its lower-case path, with the source that makes it.
class Outputs {
public:
    // emplace leaves an existing entry alone, so on a clash `it` still names the first owner for
    // the message. Because the key is in lower case, "Menu/Font.tga" and "menu/font.tga" count as
    // one output.
    bool Claim(const std::string& output, const std::string& source, std::string* error)
    {
        const auto [it, added] = owners_.emplace(Lower(output), source);
        if (added) return true;
        return Gen_Fail(error, source, 0, "makes '" + output + "', which " + it->second + " makes too");
    }

private:
    std::map<std::string, std::string> owners_;
};

// Adds one layer to `sources`. Must be called in layer order, since a later call replaces entries
// of the same path.
bool CollectLayer(const std::string& layer, std::map<std::string, Source>& sources, std::string* error)
{
    std::error_code ec;
    if (!fs::is_directory(layer, ec)) return Gen_Fail(error, layer, 0, "not a folder");
    // Kept apart from `sources` because the same path in an earlier layer is a wanted replacement,
    // while two files of one layer that differ only in case leave no rule for choosing between
    // them.
    std::map<std::string, std::string> own; // this layer's files by lower-case path
    for (auto it = fs::recursive_directory_iterator(layer, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // generic_string gives '/' on every platform, which Extension, Folder and IsUnderData rely
        // on.
        const std::string relative = fs::relative(it->path(), layer, ec).generic_string();
        const std::string key = Lower(relative);
        const auto [at, added] = own.emplace(key, relative);
        if (!added) {
            // The order in which a folder is listed is unspecified; sorting the two names keeps
            // the message the same from run to run.
            const std::string& first = std::min(at->second, relative);
            const std::string& second = std::max(at->second, relative);
            return Gen_Fail(error, (fs::path(layer) / second).string(), 0,
                            "names the same file as " + first + " (paths differ only in case)");
        }
        // Assigned rather than emplaced, so the later layer's file wins, and the spelling of its
        // path is the one used for the output.
        sources[key] = Source{relative, it->path().string()};
    }
    if (ec) return Gen_Fail(error, layer, 0, "cannot read the folder: " + ec.message());
    return true;
}

// `key` is a lower-case path.
bool IsOverlay(const std::string& key)
{
    const size_t n = std::strlen(kOverlaySuffix);
    // The size test keeps the start position from wrapping below zero, and a key that is nothing
    // but the suffix is not an overlay.
    return key.size() > n && key.compare(key.size() - n, n, kOverlaySuffix) == 0;
}

// `key` is a lower-case path.
bool IsLike(const std::string& key)
{
    const size_t n = std::strlen(kLikeSuffix);
    // DataSet_Build asks IsOverlay first, so "x.cfg.like.over" is treated as an overlay and
    // refused there, because what it lies over ends in ".like" and not in ".cfg".
    return key.size() > n && key.compare(key.size() - n, n, kLikeSuffix) == 0;
}

bool IsUnderData(const std::string& relative)
{
    // More than five characters are required, so the callers' substr(5) leaves a name that is not
    // empty.
    return relative.size() > 5 && strncasecmp(relative.c_str(), "data/", 5) == 0;
}

// Parses configuration text; errors name `path` and the line.
bool ParseConfig(const std::string& path, const std::string& text, std::vector<CfbEntry>& entries, std::string* error)
{
    std::string why;
    if (Cfb_Parse(text, entries, &why)) return true;
    // "line N: reason" -> "<source>:N: reason"
    if (why.rfind("line ", 0) == 0) {
        const size_t colon = why.find(':');
        return Gen_Fail(error, path, std::stoi(why.substr(5, colon - 5)), why.substr(colon + 2));
    }
    return Gen_Fail(error, path, 0, why);
}

// `over`, when given, is laid over the configuration before it is compiled.
bool BuildConfig(const Source& s, const std::string& text, const Source* over, const std::string& root,
                 Outputs& outputs, std::string* error)
{
    if (!IsUnderData(s.relative)) return Gen_Fail(error, s.path, 0, "a configuration must lie under Data");
    // Turns the path into the name the cache path is made from: "Data/Vehicles/Kart01.cfg" becomes
    // "Vehicles\Kart01.cfg".
    std::string name = s.relative.substr(5);
    std::replace(name.begin(), name.end(), '/', '\\');
    std::vector<CfbEntry> entries;
    if (!ParseConfig(s.path, text, entries, error)) return false;
    // The overlay is parsed as a text of its own, so a mistake in it is reported with its own path
    // and line.
    if (over) {
        std::string overText;
        std::vector<CfbEntry> overEntries;
        if (!Gen_ReadFile(over->path, overText)) return Gen_Fail(error, over->path, 0, "cannot read");
        if (!ParseConfig(over->path, overText, overEntries, error)) return false;
        Cfb_Overlay(entries, overEntries);
    }
    const std::string output = "Data/" + Cfb_CachePath(name);
    std::string owner = s.path + " (configuration " + name + ")";
    if (over) owner += " with " + over->path;
    // The claim is on the cache path and not on the name, so two different names that lead to the
    // same cache file are refused too.
    if (!outputs.Claim(output, owner, error)) return false;
    return Gen_WriteFile((fs::path(root) / output).string(), Cfb_Build(entries), error);
}

// The first line of a ".like" source that is neither blank nor a comment:
// "like PATH", PATH a configuration below Data as the game names it
// ("Vehicles\Kart01.cfg"). Gives PATH's lower-case source key and the
// text after that line (blank lines keep the line numbers).
bool ReadLike(const Source& s, const std::string& text, std::string& baseKey, std::string& rest, std::string* error)
{
    size_t at = 0;
    int line = 0;
    while (at < text.size()) {
        // A last line without '\n' makes find return npos, which min cuts to the text's end. `at`
        // may then be one past the size, which both the loop condition and the test before
        // substr(at) allow for.
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string l = text.substr(at, end - at);
        ++line;
        at = end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        const size_t first = l.find_first_not_of(" \t");
        if (first == std::string::npos || l[first] == '#') continue;
        if (l.compare(first, 5, "like ") != 0)
            return Gen_Fail(error, s.path, line, "the first line must be \"like PATH\" (a configuration below Data)");
        std::string path = l.substr(first + 5);
        // If nothing follows "like " but blanks, find_first_not_of returns npos and the whole path
        // is erased; on the empty string the next line's npos + 1 wraps to 0, which is harmless,
        // and the extension check refuses the result.
        path.erase(0, path.find_first_not_of(" \t"));
        path.erase(path.find_last_not_of(" \t") + 1);
        std::replace(path.begin(), path.end(), '\\', '/');
        // As the base has to be a ".cfg", one ".like" source cannot build on another, and no
        // chains or cycles can arise.
        if (Extension(path) != ".cfg") return Gen_Fail(error, s.path, line, "'" + path + "' is no configuration");
        // Has the form of the keys in `sources`: "Vehicles\Kart01.cfg" becomes
        // "data/vehicles/kart01.cfg".
        baseKey = Lower("data/" + path);
        rest = std::string(static_cast<size_t>(line), '\n') + (at < text.size() ? text.substr(at) : "");
        return true;
    }
    return Gen_Fail(error, s.path, 0, "empty: the first line must be \"like PATH\"");
}

// A ".like" source: the configuration it names, with that one's own overlay
// when a layer has one, and then its own keys laid over, compiled under the
// source's name without ".like".
bool BuildLike(const Source& s, const Source& base, const Source* baseOver, const std::string& rest,
               const std::string& root, Outputs& outputs, std::string* error)
{
    std::string baseText;
    if (!Gen_ReadFile(base.path, baseText)) return Gen_Fail(error, base.path, 0, "cannot read");
    // Only the suffix is cut, so "Data/Vehicles/Kart02.cfg.like" is compiled as
    // "Data/Vehicles/Kart02.cfg".
    const Source named{s.relative.substr(0, s.relative.size() - std::strlen(kLikeSuffix)), s.path};
    if (!IsUnderData(named.relative)) return Gen_Fail(error, s.path, 0, "a configuration must lie under Data");
    std::string name = named.relative.substr(5);
    std::replace(name.begin(), name.end(), '/', '\\');
    std::vector<CfbEntry> entries, over;
    // The layers go on from the most general to the most specific and the last value wins: with
    // MaxSpeed 10 in the base, 12 in the base's overlay and 15 in this source, 15 is compiled. The
    // base is parsed from its source text, so it need not have been built before.
    if (!ParseConfig(base.path, baseText, entries, error)) return false;
    if (baseOver) {
        std::string overText;
        std::vector<CfbEntry> overEntries;
        if (!Gen_ReadFile(baseOver->path, overText)) return Gen_Fail(error, baseOver->path, 0, "cannot read");
        if (!ParseConfig(baseOver->path, overText, overEntries, error)) return false;
        Cfb_Overlay(entries, overEntries);
    }
    if (!ParseConfig(s.path, rest, over, error)) return false;
    Cfb_Overlay(entries, over);
    const std::string output = "Data/" + Cfb_CachePath(name);
    // A ".cfg" source of the same name claims this same path, so having both "Kart02.cfg" and
    // "Kart02.cfg.like" is an error.
    if (!outputs.Claim(output, s.path + " (configuration " + name + ", like " + base.path + ")", error)) return false;
    return Gen_WriteFile((fs::path(root) / output).string(), Cfb_Build(entries), error);
}

// Picks the generator by extension. Each branch parses the text, claims every output it lists and
// only then writes, so a clash is found before any file of that source is made. `over` matters
// only to the configuration branch; DataSet_Build accepts overlays for no other kind.
bool BuildOne(const Source& s, const Source* over, const std::string& root, Outputs& outputs, std::string* error)
{
    std::string text;
    if (!Gen_ReadFile(s.path, text)) return Gen_Fail(error, s.path, 0, "cannot read");
    const std::string ext = Extension(s.relative);
    const std::string folder = Folder(s.relative);
    // For a top-level file find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken.
    const std::string fileName = s.relative.substr(s.relative.find_last_of('/') + 1);
    // A texture sequence's timing (".sqt" beside its first picture) is a
    // configuration the engine reads by its own name.
    if ((ext == ".cfg" && !DataSet_IsPlainTextConfig(fileName)) || ext == ".sqt")
        return BuildConfig(s, text, over, root, outputs, error);
    // The owner is given as path and line, so a clash message points at the statement that makes
    // the file and not just at its source.
    if (ext == ".tex") {
        std::vector<TexGenSpec> specs;
        if (!TexGen_Parse(text, s.path, specs, error)) return false;
        for (const TexGenSpec& t : specs)
            if (!outputs.Claim(Join(folder, TexGen_FileName(t)), s.path + ":" + std::to_string(t.line), error))
                return false;
        return TexGen_WriteAll(specs, (fs::path(root) / folder).string(), s.path, error);
    }
    if (ext == ".fonts") {
        std::vector<FontGenSpec> specs;
        if (!FontGen_Parse(text, s.path, specs, error)) return false;
        // One font statement makes several files, and each of them is claimed.
        for (const FontGenSpec& f : specs)
            for (const std::string& file : MetFont_Files(f.font))
                if (!outputs.Claim(Join(folder, file), s.path + ":" + std::to_string(f.line), error)) return false;
        return FontGen_WriteAll(specs, (fs::path(root) / folder).string(), s.path, error);
    }
    if (ext == ".wavs") {
        std::vector<WavGenSpec> specs;
        if (!WavGen_Parse(text, s.path, specs, error)) return false;
        for (const WavGenSpec& w : specs)
            if (!outputs.Claim(Join(folder, w.output), s.path + ":" + std::to_string(w.line), error)) return false;
        return WavGen_WriteAll(specs, (fs::path(root) / folder).string(), error);
    }
    if (ext == ".films") {
        std::vector<FilmGenSpec> specs;
        if (!FilmGen_Parse(text, s.path, specs, error)) return false;
        for (const FilmGenSpec& f : specs)
            if (!outputs.Claim(Join(folder, f.output), s.path + ":" + std::to_string(f.line), error)) return false;
        return FilmGen_WriteAll(specs, (fs::path(root) / folder).string(), error);
    }
    if (ext == ".music") {
        std::vector<MusicGenSpec> specs;
        if (!MusicGen_Parse(text, s.path, specs, error)) return false;
        for (const MusicGenSpec& m : specs)
            if (!outputs.Claim(Join(folder, m.output), s.path + ":" + std::to_string(m.line), error)) return false;
        return MusicGen_WriteAll(specs, (fs::path(root) / folder).string(), error);
    }
    if (ext == ".lwos") {
        std::vector<LwoGenObject> objects;
        if (!LwoGen_Parse(text, s.path, objects, error)) return false;
        for (const LwoGenObject& o : objects)
            if (!outputs.Claim(Join(folder, o.output), s.path + ":" + std::to_string(o.line), error)) return false;
        return LwoGen_WriteAll(objects, (fs::path(root) / folder).string(), error);
    }
    if (ext == ".lwss") {
        std::vector<LwsGenScene> scenes;
        if (!LwsGen_Parse(text, s.path, scenes, error)) return false;
        for (const LwsGenScene& c : scenes)
            if (!outputs.Claim(Join(folder, c.output), s.path + ":" + std::to_string(c.line), error)) return false;
        return LwsGen_WriteAll(scenes, (fs::path(root) / folder).string(), error);
    }
    if (ext == ".atfs") {
        std::vector<AtfGenSet> sets;
        if (!AtfGen_Parse(text, s.path, sets, error)) return false;
        // Set outputs are already relative to the root of the data set, so unlike the other
        // generated kinds they are not joined to the source's folder, and the writer gets `root`
        // itself.
        for (const AtfGenSet& a : sets)
            if (!outputs.Claim(a.output, s.path + ":" + std::to_string(a.line), error)) return false;
        return AtfGen_WriteAll(sets, root, error);
    }
    if (ext == ".track") {
        TrackGenSpec spec;
        if (!TrackGen_Parse(text, s.path, spec, error)) return false;
        // An output the spec leaves empty is skipped; otherwise the folder itself would be
        // claimed.
        for (const std::string& out : {spec.visual, spec.collision, spec.scene, spec.reverse})
            if (!out.empty() && !outputs.Claim(Join(folder, out), s.path + ":" + std::to_string(spec.line), error))
                return false;
        return TrackGen_WriteAll(spec, (fs::path(root) / folder).string(), error);
    }
    if (ext == ".taxi") {
        TaxiGenSpec spec;
        if (!TaxiGen_Parse(text, s.path, spec, error)) return false;
        // A ".track" source in the same folder that names this scene makes the same claim, so the
        // two cannot both provide it.
        if (!outputs.Claim(Join(folder, spec.track.scene), s.path, error)) return false;
        return TaxiGen_WriteScene(spec, (fs::path(root) / folder).string(), error);
    }
    if (ext == ".lang") {
        std::vector<LangGenTable> tables;
        if (!LangGen_Parse(text, s.path, tables, error)) return false;
        for (const LangGenTable& t : tables)
            if (!outputs.Claim(Join(folder, t.language + ".txt"), s.path, error)) return false;
        return LangGen_WriteAll(tables, (fs::path(root) / folder).string(), error);
    }
    // Any remaining kind is copied to its own relative path, the plain text configurations among
    // them.
    if (!outputs.Claim(s.relative, s.path, error)) return false;
    return Gen_WriteFile((fs::path(root) / s.relative).string(), text.data(), text.size(), error);
}

} // namespace

// Accepts both separators because callers pass bare file names as well as whole keys; only the
// part after the last one is compared.
bool DataSet_IsPlainTextConfig(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* plain : kPlainTextConfigs)
        if (strcasecmp(name.c_str(), plain) == 0) return true;
    return false;
}

// Works in three passes: collect all layers, match overlays to their configurations, then build.
// The matching has to be complete before building starts, because a ".like" source may need the
// overlay of a base anywhere in the map.
bool DataSet_Build(const std::vector<std::string>& layers, const std::string& output, std::string* error)
{
    if (layers.empty()) return Gen_Fail(error, output, 0, "no source folder given");
    std::map<std::string, Source> sources;
    for (const std::string& layer : layers)
        if (!CollectLayer(layer, sources, error)) return false;
    // Begun only after every layer was read, so a missing source folder is reported before staging
    // starts.
    GenStaging staging(output);
    if (!staging.Begin(error)) return false;
    // Overlays, by the lower-case path of the configuration they change.
    std::map<std::string, const Source*> overlays;
    const size_t suffix = std::strlen(kOverlaySuffix);
    for (const auto& [key, source] : sources) {
        if (!IsOverlay(key)) continue;
        // The lower-case key is for lookups, the path as found is for messages. Lower-casing byte
        // by byte keeps the length, so the same suffix length fits both.
        const std::string base = key.substr(0, key.size() - suffix);
        const std::string baseName = source.relative.substr(0, source.relative.size() - suffix);
        if (Extension(base) != ".cfg" || DataSet_IsPlainTextConfig(base))
            return Gen_Fail(error, source.path, 0, "lays over '" + baseName + "', which is no compiled configuration");
        // The whole merged map is searched, so an overlay may change a configuration that comes
        // from another layer.
        if (sources.find(base) == sources.end())
            return Gen_Fail(error, source.path, 0, "lays over '" + baseName + "', which no layer holds");
        // Pointing into `sources` is sound because the map is not changed from here on. Overlays
        // of one configuration in several layers share a key, so only the last layer's is applied;
        // they do not add up.
        overlays[base] = &source;
    }
    Outputs outputs;
    // Claimed before any source is built, so a source file at this path is refused rather than
    // overwritten by the marker.
    if (!outputs.Claim(kCacheMarker, "the cache marker", error)) return false;
    // The map is sorted by key, so sources are built in the same order on every run and the first
    // error reported is the same too.
    for (const auto& [key, source] : sources) {
        if (IsOverlay(key)) continue; // built with its configuration
        if (IsLike(key)) {
            std::string text, baseKey, rest;
            if (!Gen_ReadFile(source.path, text)) return Gen_Fail(error, source.path, 0, "cannot read");
            if (!ReadLike(source, text, baseKey, rest, error)) return false;
            const auto base = sources.find(baseKey);
            if (base == sources.end() || DataSet_IsPlainTextConfig(baseKey))
                return Gen_Fail(error, source.path, 0, "is like '" + baseKey + "', which no layer holds");
            // The base's overlay counts here as well, so a change made by a later layer to
            // "Kart01.cfg" also reaches the configurations that are like it.
            const auto baseOver = overlays.find(baseKey);
            if (!BuildLike(source, base->second, baseOver != overlays.end() ? baseOver->second : nullptr, rest,
                           staging.Folder(), outputs, error))
                return false;
            continue;
        }
        const auto over = overlays.find(key);
        if (!BuildOne(source, over != overlays.end() ? over->second : nullptr, staging.Folder(), outputs, error))
            return false;
    }
    if (!Gen_WriteFile((fs::path(staging.Folder()) / kCacheMarker).string(), "", 0, error)) return false;
    // Has to stay the last step: each failure above returns without it, so an incomplete build is
    // never committed.
    return staging.Commit(error);
}
