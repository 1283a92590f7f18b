// lwsgen: writes a LightWave scene (".lws", format version 3) from a small
// text description. The same description always gives the same bytes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lwsgen/lws_writer.h"

namespace {

const char kHelp[] = R"(usage: lwsgen <description> <output.lws>
       lwsgen --help

Writes a LightWave scene (text, format version 3) from a description, one
statement a line ('#' starts a comment). Numbers are metres, seconds and
degrees; words of the form key=value are options.

  scene [fps=F] [first=FRAME] [last=FRAME]
      Frame rate (default 30) and preview range (default 0 to 60).
  ambient R G B [intensity=F]
  null NAME [parent=NAME] [pivot=X,Y,Z]
      A null object.
  object NAME FILE [parent=NAME] [pivot=X,Y,Z]
      An object loaded from FILE (the path as the scene names it); NAME only
      names it for parent= and key statements.
  camera NAME [parent=NAME] [zoom=F]
  key TIME X Y Z [HEADING PITCH BANK] [scale=SX,SY,SZ]
      A key of the item named last: position, and rotation in degrees.

Names are single words and unique. A parent must be a null or an object.
)";

struct Error {
    int line;
    std::string text;
};

constexpr float kDegrees = 3.14159265358979f / 180.0f;

class Builder {
  public:
    explicit Builder(lws::Scene& scene) : scene_(scene) {}

    void Statement(int line, const std::string& text)
    {
        line_ = line;
        words_.clear();
        options_.clear();
        std::istringstream in(text.substr(0, text.find('#')));
        std::string word;
        while (in >> word) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos) options_[word.substr(0, eq)] = word.substr(eq + 1);
            else words_.push_back(word);
        }
        if (words_.empty() && options_.empty()) return;
        if (words_.empty()) Fail("a line must begin with a statement word");
        const std::string& what = words_[0];
        if (what == "scene") Scene();
        else if (what == "ambient") Ambient();
        else if (what == "null" || what == "object" || what == "camera") AddItem(what);
        else if (what == "key") AddKey();
        else Fail("unknown statement " + what);
    }

    void Finish(int line)
    {
        line_ = line;
        for (const auto& [name, children] : pendingParents_) {
            line_ = children.front().second;
            Fail("no null or object named " + name);
        }
        if (scene_.items.empty()) Fail("the scene has no items");
        if (scene_.Build().empty()) Fail("the parents form a loop");
    }

  private:
    [[noreturn]] void Fail(const std::string& text) { throw Error{line_, text}; }

    float Number(const std::string& word)
    {
        char* end = nullptr;
        const float v = std::strtof(word.c_str(), &end);
        if (word.empty() || *end != '\0' || !std::isfinite(v)) Fail("not a number: " + word);
        return v;
    }
    std::vector<float> Numbers(const std::string& text, size_t count, const char* what)
    {
        std::vector<float> v;
        std::istringstream in(text);
        std::string part;
        while (std::getline(in, part, ',')) v.push_back(Number(part));
        if (v.size() != count) Fail(std::string(what) + " takes " + std::to_string(count) + " numbers");
        return v;
    }
    void Allow(std::initializer_list<const char*> allowed)
    {
        for (const auto& [key, value] : options_) {
            bool ok = false;
            for (const char* a : allowed) ok = ok || key == a;
            if (!ok) Fail("unknown option " + key + "=");
        }
    }
    void Count(size_t least, size_t most, const char* form)
    {
        if (words_.size() < least || words_.size() > most) Fail(std::string("expected: ") + form);
    }

    void Scene()
    {
        Count(1, 1, "scene [fps=F] [first=FRAME] [last=FRAME]");
        Allow({"fps", "first", "last"});
        if (options_.count("fps")) scene_.framesPerSecond = Number(options_["fps"]);
        if (options_.count("first")) scene_.firstFrame = int(Number(options_["first"]));
        if (options_.count("last")) scene_.lastFrame = int(Number(options_["last"]));
        if (!(scene_.framesPerSecond > 0)) Fail("fps must be above 0");
        if (scene_.lastFrame < scene_.firstFrame) Fail("the last frame comes before the first");
    }

    void Ambient()
    {
        Count(4, 4, "ambient R G B [intensity=F]");
        Allow({"intensity"});
        for (int i = 0; i < 3; ++i) scene_.ambient[i] = Number(words_[size_t(i) + 1]);
        if (options_.count("intensity")) scene_.ambientIntensity = Number(options_["intensity"]);
    }

    void AddItem(const std::string& what)
    {
        lws::Item item;
        if (what == "object") {
            Count(3, 3, "object NAME FILE [parent=NAME] [pivot=X,Y,Z]");
            Allow({"parent", "pivot"});
            item.kind = lws::Item::Object;
            item.objectFile = words_[2];
        } else if (what == "null") {
            Count(2, 2, "null NAME [parent=NAME] [pivot=X,Y,Z]");
            Allow({"parent", "pivot"});
        } else {
            Count(2, 2, "camera NAME [parent=NAME] [zoom=F]");
            Allow({"parent", "zoom"});
            item.kind = lws::Item::Camera;
            if (options_.count("zoom")) item.zoom = Number(options_["zoom"]);
        }
        item.name = words_[1];
        if (byName_.count(item.name)) Fail("a second item named " + item.name);
        if (options_.count("pivot")) {
            const std::vector<float> p = Numbers(options_["pivot"], 3, "pivot=");
            for (int i = 0; i < 3; ++i) item.pivot[i] = p[size_t(i)];
        }
        const int index = int(scene_.items.size());
        byName_[item.name] = index;
        if (item.kind != lws::Item::Camera) {
            // Children named before their parent wait for it.
            auto waiting = pendingParents_.find(item.name);
            if (waiting != pendingParents_.end()) {
                for (const auto& [child, childLine] : waiting->second) scene_.items[size_t(child)].parent = index;
                pendingParents_.erase(waiting);
            }
        }
        if (options_.count("parent")) {
            const std::string& parent = options_["parent"];
            if (parent == item.name) Fail("an item cannot be its own parent");
            auto it = byName_.find(parent);
            if (it == byName_.end()) pendingParents_[parent].push_back({index, line_});
            else if (scene_.items[size_t(it->second)].kind == lws::Item::Camera) Fail("a camera cannot be a parent");
            else item.parent = it->second;
        }
        scene_.items.push_back(item);
    }

    void AddKey()
    {
        if (scene_.items.empty()) Fail("a key needs an item before it");
        if (words_.size() != 5 && words_.size() != 8) Fail("expected: key TIME X Y Z [HEADING PITCH BANK]");
        Allow({"scale"});
        lws::Key k;
        k.time = Number(words_[1]);
        for (int i = 0; i < 3; ++i) k.position[i] = Number(words_[size_t(i) + 2]);
        if (words_.size() == 8)
            for (int i = 0; i < 3; ++i) k.rotation[i] = Number(words_[size_t(i) + 5]) * kDegrees;
        if (options_.count("scale")) {
            const std::vector<float> s = Numbers(options_["scale"], 3, "scale=");
            for (int i = 0; i < 3; ++i) k.scale[i] = s[size_t(i)];
        }
        std::vector<lws::Key>& keys = scene_.items.back().keys;
        if (!keys.empty() && !(k.time > keys.back().time)) Fail("key times must rise");
        keys.push_back(k);
    }

    lws::Scene& scene_;
    int line_ = 0;
    std::vector<std::string> words_;
    std::map<std::string, std::string> options_;
    std::map<std::string, int> byName_;
    std::map<std::string, std::vector<std::pair<int, int>>> pendingParents_; // child, its line
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "lwsgen: cannot open %s\n", argv[1]);
        return 1;
    }
    lws::Scene scene;
    Builder builder(scene);
    int line = 0;
    try {
        std::string text;
        while (std::getline(in, text)) builder.Statement(++line, text);
        builder.Finish(line);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.text.c_str());
        return 1;
    }
    std::string error;
    if (!scene.Write(argv[2], &error)) {
        std::fprintf(stderr, "lwsgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
