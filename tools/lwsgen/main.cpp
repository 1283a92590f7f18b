// lwsgen: writes a LightWave scene (".lws", format version 3) from a small
// text description. The same description always gives the same bytes.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/lwogen/description.h"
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

// Multiplying by this turns the degrees of a description into the radians that lws::Key holds.
constexpr float kDegrees = 3.14159265358979f / 180.0f;

// Fills a scene from statements given one at a time, in file order. Items are linked by name while
// reading, and a child may come before its parent. Finish has to run after the last statement,
// since only then is it known which parent names were never defined. The scene is held by
// reference and must outlive the builder.
class Builder {
  public:
    explicit Builder(lws::Scene& scene) : scene_(scene) {}

    void Statement(const desc::Statement& s)
    {
        const std::string& what = s.words[0];
        if (what == "scene") Scene(s);
        else if (what == "ambient") Ambient(s);
        else if (what == "null" || what == "object" || what == "camera") AddItem(s);
        else if (what == "key") AddKey(s);
        else s.Fail("unknown statement " + what);
    }

    void Finish(int line)
    {
        desc::Statement last;
        last.line = line;
        // A name still waiting here was never defined as a null or object. The error carries the
        // line of the first child that asked for it, not the end of the description.
        for (const auto& [name, children] : pendingParents_) {
            desc::Statement child;
            child.line = children.front().second;
            child.Fail("no null or object named " + name);
        }
        if (scene_.items.empty()) last.Fail("the scene has no items");
        // Build is called here for its checks. The version stays at 3 and AddItem stores only
        // indexes of nulls and objects, so a loop is the cause left for an empty result. "null A
        // parent=B" followed by "null B parent=A" passes AddItem and is caught here.
        if (scene_.Build().empty()) last.Fail("the parents form a loop");
    }

  private:
    void Scene(const desc::Statement& s)
    {
        s.Need(1, 1, "scene [fps=F] [first=FRAME] [last=FRAME]");
        s.Allow({"fps", "first", "last"});
        // The present values serve as defaults, so a second scene statement changes only the
        // options it names.
        scene_.framesPerSecond = s.Option("fps", scene_.framesPerSecond);
        // The cast drops any fraction: first=2.9 gives frame 2.
        scene_.firstFrame = int(s.Option("first", float(scene_.firstFrame)));
        scene_.lastFrame = int(s.Option("last", float(scene_.lastFrame)));
        // Written as a negated comparison so that a value that is not a number is refused too.
        if (!(scene_.framesPerSecond > 0)) s.Fail("fps must be above 0");
        if (scene_.lastFrame < scene_.firstFrame) s.Fail("the last frame comes before the first");
    }

    void Ambient(const desc::Statement& s)
    {
        s.Need(4, 4, "ambient R G B [intensity=F]");
        s.Allow({"intensity"});
        // Word 0 is the statement's own name, so the colour starts at word 1.
        for (int i = 0; i < 3; ++i) scene_.ambient[i] = s.Number(size_t(i) + 1);
        scene_.ambientIntensity = s.Option("intensity", scene_.ambientIntensity);
    }

    void AddItem(const desc::Statement& s)
    {
        lws::Item item;
        if (s.words[0] == "object") {
            s.Need(3, 3, "object NAME FILE [parent=NAME] [pivot=X,Y,Z]");
            s.Allow({"parent", "pivot"});
            item.kind = lws::Item::Object;
            item.objectFile = s.words[2];
        } else if (s.words[0] == "null") {
            // The kind is not set here because a new Item is already a Null.
            s.Need(2, 2, "null NAME [parent=NAME] [pivot=X,Y,Z]");
            s.Allow({"parent", "pivot"});
        } else {
            s.Need(2, 2, "camera NAME [parent=NAME] [zoom=F]");
            s.Allow({"parent", "zoom"});
            item.kind = lws::Item::Camera;
            item.zoom = s.Option("zoom", item.zoom);
        }
        item.name = s.words[1];
        if (byName_.count(item.name)) s.Fail("a second item named " + item.name);
        if (s.Has("pivot")) {
            const std::vector<float> p = s.List("pivot", 3);
            for (int i = 0; i < 3; ++i) item.pivot[i] = p[size_t(i)];
        }
        // This is the slot that push_back fills at the end of the method. Until then the index is
        // registered but items has no such element.
        const int index = int(scene_.items.size());
        byName_[item.name] = index;
        // A camera does not take over waiting children. They stay pending, and Finish then reports
        // that no null or object has that name.
        if (item.kind != lws::Item::Camera) {
            // Children named before their parent wait for it.
            auto waiting = pendingParents_.find(item.name);
            if (waiting != pendingParents_.end()) {
                // The children were stored with parent -1 and get their real index now.
                for (const auto& [child, childLine] : waiting->second) scene_.items[size_t(child)].parent = index;
                pendingParents_.erase(waiting);
            }
        }
        if (s.Has("parent")) {
            const std::string& parent = s.options.at("parent");
            // This has to come before the lookup: the item is already in byName_, and its index
            // would point one past the end of items.
            if (parent == item.name) s.Fail("an item cannot be its own parent");
            auto it = byName_.find(parent);
            // The parent may still follow, so the child's index and line are kept until an item of
            // that name appears.
            if (it == byName_.end()) pendingParents_[parent].push_back({index, s.line});
            else if (scene_.items[size_t(it->second)].kind == lws::Item::Camera) s.Fail("a camera cannot be a parent");
            else item.parent = it->second;
        }
        scene_.items.push_back(item);
    }

    void AddKey(const desc::Statement& s)
    {
        // Must come first, because the key is added to items.back() further down.
        if (scene_.items.empty()) s.Fail("a key needs an item before it");
        // Five words are the statement name, the time and a position; eight add the three angles.
        if (s.words.size() != 5 && s.words.size() != 8) s.Fail("expected: key TIME X Y Z [HEADING PITCH BANK]");
        s.Allow({"scale"});
        lws::Key k;
        k.time = s.Number(1);
        for (int i = 0; i < 3; ++i) k.position[i] = s.Number(size_t(i) + 2);
        // The angles start at word 5, after the position. An input of 90 is stored as about
        // 1.5708.
        if (s.words.size() == 8)
            for (int i = 0; i < 3; ++i) k.rotation[i] = s.Number(size_t(i) + 5) * kDegrees;
        if (s.Has("scale")) {
            const std::vector<float> scale = s.List("scale", 3);
            for (int i = 0; i < 3; ++i) k.scale[i] = scale[size_t(i)];
        }
        std::vector<lws::Key>& keys = scene_.items.back().keys;
        // Times must rise strictly within one item, so a repeated time is refused. Each item
        // starts afresh, and its first key may have any time.
        if (!keys.empty() && !(k.time > keys.back().time)) s.Fail("key times must rise");
        keys.push_back(k);
    }

    lws::Scene& scene_;
    // Item name to index in scene_.items. Cameras are included, which keeps names unique across
    // kinds and lets a camera used as a parent get its own message.
    std::map<std::string, int> byName_;
    // Keyed by the missing parent's name. An entry is created only by adding a child to it, so its
    // list is never empty and Finish may read the front.
    std::map<std::string, std::vector<std::pair<int, int>>> pendingParents_; // child, its line
};

} // namespace

int main(int argc, char** argv)
{
    lws::Scene scene;
    Builder builder(scene);
    return desc::RunGenerator(
        "lwsgen", kHelp, argc, argv, [&](const desc::Statement& s) { builder.Statement(s); },
        [&](int line) { builder.Finish(line); },
        [&](const std::string& path, std::string* error) { return scene.Write(path, error); });
}
