/*
 * Turns spec text into LightWave scenes and writes them out as text files. Parsing makes a Builder
 * for a scene statement; it fills the scene in place, taking the statements one at a time and
 * checking at the end what needs the whole scene. Keys, bones and dissolves carry no item name and
 * go to the item added last, so the order of statements matters, while a parent may come after its
 * child. Errors go through GenStatement::Fail, and the code after such a call relies on it not
 * returning.
 */
#include "tools/datagen/lwsgen.h"

#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "tools/datagen/gen.h"
#include "tools/datagen/genstatement.h"

namespace {

// Turns the spec's degrees into the radians that key rotations are stored in: 90 becomes about
// 1.5708. A light's cone and edge angles do not pass through it and stay in degrees.
constexpr float kDegrees = 3.14159265358979f / 180.0f;

// Builds one scene from its statements.
class Builder {
public:
    // Takes the options of the scene statement, with the values already in the scene as defaults.
    // The builder keeps a reference to the scene, which therefore has to outlive it.
    Builder(lws::Scene& scene, const GenStatement& start) : scene_(scene)
    {
        start.Allow({"fps", "first", "last"});
        scene_.framesPerSecond = start.Option("fps", scene_.framesPerSecond);
        // Frame numbers are read as floats and cut towards zero, so first=10.7 starts at frame 10.
        scene_.firstFrame = int(start.Option("first", float(scene_.firstFrame)));
        scene_.lastFrame = int(start.Option("last", float(scene_.lastFrame)));
        // Written as a negated comparison so that a NaN would be refused as well; the other range
        // checks here do the same.
        if (!(scene_.framesPerSecond > 0)) start.Fail("fps must be above 0");
        // Equal first and last frames pass, which gives a range of one frame.
        if (scene_.lastFrame < scene_.firstFrame) start.Fail("the last frame comes before the first");
    }

    // Picks the handler by the first word, so the statement must have at least one word. Handlers
    // check their own word counts and options.
    void Statement(const GenStatement& s)
    {
        const std::string& what = s.words[0];
        if (what == "ambient")
            Ambient(s);
        else if (what == "null" || what == "object" || what == "camera" || what == "light")
            AddItem(s);
        else if (what == "bone")
            AddBone(s);
        else if (what == "key")
            AddKey(s);
        else if (what == "dissolve")
            AddDissolve(s);
        else
            s.Fail("unknown statement " + what);
    }

    // Makes the checks that have to wait until the last statement is in. They run in a fixed
    // order, and the parent loop comes last because it needs the parents settled.
    void Finish(const GenStatement& last)
    {
        // A name still waiting here was never given to a null or object. The map is sorted by
        // name, so the first such name in that order is reported, at the line of its first waiting
        // child.
        for (const auto& [name, children] : pendingParents_) {
            GenStatement child = last;
            child.line = children.front().second;
            child.Fail("no null or object named " + name);
        }
        if (scene_.items.empty()) last.Fail("the scene has no items");
        for (const lws::Item& item : scene_.items)
            if (item.dissolveKeys.size() == 1) {
                GenStatement at = last;
                // The lookup cannot miss, because AddDissolve records a line for an item whenever
                // it adds a key to it.
                at.line = dissolveLine_.at(item.name);
                at.Fail("a dissolve envelope needs at least two keys (one value: dissolve VALUE)");
            }
        // An empty text is taken as the sign of a loop; the text itself is dropped and built again
        // when writing. Loops get this far because parents may come late: "null A parent=B" waits,
        // then "null B parent=A" sets A's parent to B and its own to A.
        if (scene_.Build().empty()) last.Fail("the parents form a loop");
    }

private:
    void Ambient(const GenStatement& s)
    {
        s.Need(4, 4, "ambient R G B [intensity=F]");
        s.Allow({"intensity"});
        for (int i = 0; i < 3; ++i) scene_.ambient[i] = s.Number(size_t(i) + 1);
        // The present intensity is the default, so a second ambient line without the option
        // replaces the colour and keeps the earlier intensity.
        scene_.ambientIntensity = s.Option("intensity", scene_.ambientIntensity);
    }

    // Fills a local item first and appends it as the last step, so until then scene_.items.back()
    // is still the item before.
    void AddItem(const GenStatement& s)
    {
        lws::Item item;
        if (s.words[0] == "object") {
            s.Need(3, 3, "object NAME FILE [parent=NAME] [pivot=X,Y,Z]");
            s.Allow({"parent", "pivot"});
            item.kind = lws::Item::Object;
            item.objectFile = s.words[2];
        } else if (s.words[0] == "null") {
            s.Need(2, 2, "null NAME [parent=NAME] [pivot=X,Y,Z]");
            s.Allow({"parent", "pivot"});
        } else if (s.words[0] == "light") {
            s.Need(3, 6,
                   "light NAME distant|point|spot [R G B] [intensity=F] [range=M] [cone=DEG] [edge=DEG] [parent=NAME]");
            s.Allow({"parent", "intensity", "range", "cone", "edge"});
            item.kind = lws::Item::Light;
            const std::string& kind = s.words[2];
            // An unknown word ends as -1, which the next check turns into an error.
            item.light.type = kind == "distant" ? 0 : kind == "point" ? 1 : kind == "spot" ? 2 : -1;
            if (item.light.type < 0) s.Fail("a light is distant, point or spot, not " + kind);
            // Need lets through 3 to 6 words, but 4 or 5 would be a colour with one or two parts.
            // Three words keep the default colour, and six put R G B in words 3 to 5.
            if (s.words.size() == 4 || s.words.size() == 5) s.Fail("a light's colour takes three numbers: R G B");
            if (s.words.size() == 6)
                for (int i = 0; i < 3; ++i) {
                    item.light.colour[i] = s.Number(size_t(i) + 3);
                    if (!(item.light.colour[i] >= 0 && item.light.colour[i] <= 1))
                        s.Fail("a light's colour is three numbers from 0 to 1");
                }
            item.light.intensity = s.Option("intensity", item.light.intensity);
            item.light.range = s.Option("range", item.light.range);
            item.light.coneAngle = s.Option("cone", item.light.coneAngle);
            item.light.edgeAngle = s.Option("edge", item.light.edgeAngle);
            if (!(item.light.intensity >= 0)) s.Fail("a light's intensity must not be below 0");
            if (!(item.light.range >= 0)) s.Fail("a light's range must not be below 0");
            if (!(item.light.coneAngle > 0 && item.light.coneAngle <= 90))
                s.Fail("a spot light's cone is above 0 and at most 90 degrees");
        } else {
            s.Need(2, 2, "camera NAME [parent=NAME] [zoom=F]");
            s.Allow({"parent", "zoom"});
            item.kind = lws::Item::Camera;
            item.zoom = s.Option("zoom", item.zoom);
        }
        item.name = s.words[1];
        // A new item ends the run of bones: keys go to the item again, and boneAt_ starts empty so
        // that it matches the new item's bones index for index.
        bone_ = -1;
        boneAt_.clear();
        // Cameras and lights are in byName_ too, so one name cannot serve two items even of
        // different kinds.
        if (byName_.count(item.name)) s.Fail("a second item named " + item.name);
        if (s.Has("pivot")) {
            const std::vector<float> p = s.List("pivot", 3);
            for (int i = 0; i < 3; ++i) item.pivot[i] = p[size_t(i)];
        }
        // The item is not in the list yet; the present size is the index it will get from
        // push_back below.
        const int index = int(scene_.items.size());
        byName_[item.name] = index;
        // Cameras and lights leave waiting children unresolved, so a child that named one as its
        // parent is reported by Finish.
        if (item.kind != lws::Item::Camera && item.kind != lws::Item::Light) {
            // Children named before their parent wait for it.
            auto waiting = pendingParents_.find(item.name);
            if (waiting != pendingParents_.end()) {
                for (const auto& [child, childLine] : waiting->second) scene_.items[size_t(child)].parent = index;
                pendingParents_.erase(waiting);
            }
        }
        if (s.Has("parent")) {
            const std::string& parent = s.Text("parent");
            // This has to come before the lookup: byName_ already holds the item itself, with an
            // index one past the end of scene_.items.
            if (parent == item.name) s.Fail("an item cannot be its own parent");
            auto it = byName_.find(parent);
            if (it == byName_.end())
                pendingParents_[parent].push_back({index, s.line});
            else if (scene_.items[size_t(it->second)].kind == lws::Item::Camera)
                s.Fail("a camera cannot be a parent");
            else if (scene_.items[size_t(it->second)].kind == lws::Item::Light)
                s.Fail("a light cannot be a parent");
            else
                item.parent = it->second;
        }
        scene_.items.push_back(item);
    }

    // A bone of the last object: its joint in the object's space, and the
    // bone it hangs from. Bones rest unturned, so each one's rest position
    // is its joint less its parent's.
    void AddBone(const GenStatement& s)
    {
        s.Need(2, 2, "bone NAME at=X,Y,Z [parent=BONE] [length=L] [weightmap=MAP]");
        s.Allow({"at", "parent", "length", "weightmap"});
        if (scene_.items.empty() || scene_.items.back().kind != lws::Item::Object)
            s.Fail("a bone belongs to the object before it");
        if (!s.Has("at")) s.Fail("a bone needs its joint: at=X,Y,Z");
        lws::Item& object = scene_.items.back();
        lws::Bone bone;
        bone.name = s.words[1];
        // Bone names have to differ within one object only; another object may use them again.
        for (const lws::Bone& other : object.bones)
            if (other.name == bone.name) s.Fail("a second bone named " + bone.name);
        const std::vector<float> at = s.List("at", 3);
        float parentAt[3] = {0, 0, 0};
        if (s.Has("parent")) {
            const std::string& parent = s.Text("parent");
            // The search sees only bones added earlier, so bones cannot form a loop and need no
            // check like the one for items.
            for (size_t b = 0; b < object.bones.size() && bone.parent < 0; ++b)
                if (object.bones[b].name == parent) bone.parent = int(b);
            if (bone.parent < 0) s.Fail("no bone named " + parent + " before it");
            for (int i = 0; i < 3; ++i) parentAt[i] = boneAt_[size_t(bone.parent)][size_t(i)];
        }
        // With a joint at 0,1.5,0 and a parent joint at 0,1,0 the stored rest position is 0,0.5,0.
        // A bone without a parent keeps its joint as given.
        for (int i = 0; i < 3; ++i) bone.restPosition[i] = at[size_t(i)] - parentAt[i];
        bone.restLength = s.Option("length", 0.1f);
        if (!(bone.restLength > 0)) s.Fail("a bone's length must be above 0");
        bone.weightMap = s.Has("weightmap") ? s.Text("weightmap") : bone.name;
        object.bones.push_back(bone);
        // The joint is kept in the object's space because restPosition is now relative, and a
        // later child has to subtract the full position.
        boneAt_.push_back(at);
        // From here on key statements go to this bone, until another bone or item is named.
        bone_ = int(object.bones.size() - 1);
    }

    // A bone's key: its turn about its joint at that time.
    void AddBoneKey(const GenStatement& s)
    {
        if (s.words.size() != 5) s.Fail("expected: key TIME HEADING PITCH BANK (a bone's key)");
        s.Allow({});
        lws::Bone& bone = scene_.items.back().bones[size_t(bone_)];
        lws::Key k;
        k.time = s.Number(1);
        for (int i = 0; i < 3; ++i) {
            // The spec gives no position for a bone's key, so the rest position is repeated and
            // the bone turns in place.
            k.position[i] = bone.restPosition[i];
            k.rotation[i] = s.Number(size_t(i) + 2) * kDegrees;
        }
        // Times must rise strictly, so a repeated time is refused. The first key may have any
        // time.
        if (!bone.keys.empty() && !(k.time > bone.keys.back().time)) s.Fail("key times must rise");
        bone.keys.push_back(k);
    }

    void AddKey(const GenStatement& s)
    {
        // The bone is tested first because five words fit both forms: the three numbers after the
        // time are angles for a bone and a position for an item.
        if (bone_ >= 0) return AddBoneKey(s);
        if (scene_.items.empty()) s.Fail("a key needs an item before it");
        // Five words give a position and eight add the angles in words 5 to 7; a partial set of
        // angles is refused.
        if (s.words.size() != 5 && s.words.size() != 8) s.Fail("expected: key TIME X Y Z [HEADING PITCH BANK]");
        s.Allow({"scale"});
        lws::Key k;
        k.time = s.Number(1);
        for (int i = 0; i < 3; ++i) k.position[i] = s.Number(size_t(i) + 2);
        if (s.words.size() == 8)
            for (int i = 0; i < 3; ++i) k.rotation[i] = s.Number(size_t(i) + 5) * kDegrees;
        if (s.Has("scale")) {
            const std::vector<float> scale = s.List("scale", 3);
            for (int i = 0; i < 3; ++i) k.scale[i] = scale[size_t(i)];
        }
        std::vector<lws::Key>& keys = scene_.items.back().keys;
        if (!keys.empty() && !(k.time > keys.back().time)) s.Fail("key times must rise");
        keys.push_back(k);
    }

    // The dissolve of the object named last: its one value, or a key of
    // its envelope.
    void AddDissolve(const GenStatement& s)
    {
        s.Need(2, 3, "dissolve VALUE | dissolve TIME VALUE");
        s.Allow({});
        // The test of bone_ means that an object's dissolve has to be written before its first
        // bone.
        if (scene_.items.empty() || scene_.items.back().kind != lws::Item::Object || bone_ >= 0)
            s.Fail("a dissolve belongs to the object before it");
        lws::Item& item = scene_.items.back();
        // The value is the last word in both forms, word 1 alone or word 2 after a time.
        const float value = s.Number(s.words.size() - 1);
        if (!(value >= 0.0f && value <= 1.0f)) s.Fail("a dissolve is from 0 (whole) to 1 (gone)");
        if (s.words.size() == 2) {
            if (!item.dissolveKeys.empty()) s.Fail("the object's dissolve is an envelope already");
            if (dissolveLine_.count(item.name)) s.Fail("a second dissolve for " + item.name);
            item.dissolve = value;
        } else {
            // After "dissolve 0" the value equals the untouched default and there are no keys, so
            // the recorded line is what shows that a single value was given.
            if (item.dissolve != 0.0f || (dissolveLine_.count(item.name) && item.dissolveKeys.empty()))
                s.Fail("the object's dissolve is one value already");
            const float time = s.Number(1);
            if (!(time >= 0.0f)) s.Fail("a dissolve key's time must not be below 0");
            if (!item.dissolveKeys.empty() && !(time > item.dissolveKeys.back().time)) s.Fail("key times must rise");
            item.dissolveKeys.push_back({time, value});
        }
        // emplace keeps an entry that exists, so later keys of an envelope do not move the line
        // away from the first one.
        dissolveLine_.emplace(item.name, s.line);
    }

    lws::Scene& scene_;
    std::map<std::string, int> dissolveLine_; // object name: its first dissolve line
    int bone_ = -1;                           // of the last item, the bone named last
    std::vector<std::vector<float>> boneAt_;  // of the last item's bones, their joints
    // Item name to its index in scene_.items; an index stays right when the vector grows and moves
    // its items.
    std::map<std::string, int> byName_;
    std::map<std::string, std::vector<std::pair<int, int>>> pendingParents_; // child, its line
};

} // namespace

bool LwsGen_Parse(const std::string& text, const std::string& source, std::vector<LwsGenScene>& scenes,
                  std::string* error)
{
    // The first callback checks the words of a scene statement, the second makes its Builder. That
    // Builder refers to o.scene, so the LwsGenScene must stay where it is while the Builder is in
    // use.
    return Gen_ParseOutputs<LwsGenScene, Builder>(
        text, source, "scene", ".lws", "a scene", scenes, error,
        [](const GenStatement& s) { s.Need(2, 2, "scene OUTPUT.lws [fps=F] [first=FRAME] [last=FRAME]"); },
        [](LwsGenScene& o, const GenStatement& s) { return std::make_unique<Builder>(o.scene, s); });
}

// Stops at the first file that cannot be written; nothing here removes the files written before
// it.
bool LwsGen_WriteAll(const std::vector<LwsGenScene>& scenes, const std::string& folder, std::string* error)
{
    for (const LwsGenScene& s : scenes) {
        // Scenes from LwsGen_Parse have already given a text that is not empty, so the result is
        // not tested again.
        const std::string text = s.scene.Build();
        if (!Gen_WriteFile((std::filesystem::path(folder) / s.output).string(), text.data(), text.size(), error))
            return false;
    }
    return true;
}
