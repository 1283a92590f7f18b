/*
 * Turns a spec of statements into LightWave objects in memory and writes each one to its file.
 * Gen_ParseOutputs makes a Builder for each "object" statement, feeds it the statements that
 * follow and calls Finish when the next object starts or the text ends. The Builder changes its
 * object in place: surfaces are looked up by name, so they must be declared before the shapes that
 * use them, and shapes go into the last layer. A mistake throws out of the Builder, and the
 * half-built objects are dropped with it.
 */
#include "tools/datagen/lwogen.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tools/datagen/gen.h"
#include "tools/datagen/genstatement.h"

namespace {

// Spec angles are in degrees and are multiplied by this where they are read, so 180 is passed on
// as about 3.14159 radians.
constexpr float kDegrees = 3.14159265358979f / 180.0f;
// Point numbers in the file take at most 24 bits.
constexpr size_t kMaxLayerPoints = 0x1000000;

// Builds one object from its statements.
class Builder {
public:
    // The object lives in Gen_ParseOutputs's vector, where adding the next one may move it. That
    // is why Finish runs before the next object is added and a new Builder takes over right after.
    explicit Builder(lwo::Object& object) : o_(object) {}

    void Statement(const GenStatement& s);
    void Finish(const GenStatement& last);

private:
    // Makes the first layer on demand, so shapes need no layer statement before them. The
    // reference holds only until another layer is added.
    lwo::Layer& CurrentLayer()
    {
        if (o_.layers.empty()) o_.layers.push_back({});
        return o_.layers.back();
    }
    lwo::ShapeStyle Style(const GenStatement& s);
    // The current layer's vertex map of this type and name, made empty the
    // first time it is asked for.
    lwo::VertexMap& LayerMap(const char* type, const std::string& name, uint16_t dimension);
    // The weight maps a shape's points join (weight=MAP[,MAP...]), checked.
    std::vector<std::string> Weights(const GenStatement& s) const;
    // Gives the points of the current layer from `first` on the value 1 in
    // each of the maps (a map is made the first time it is named).
    void AddWeights(size_t first, const std::vector<std::string>& maps);
    // Gives the points of the current layer from `first` on their colour
    // of rgb= in the vertex colour map of the shape's surface.
    void AddColours(const GenStatement& s, const lwo::ShapeStyle& style, size_t first, float centreY);
    void Surface(const GenStatement& s);
    void Layer(const GenStatement& s);
    void Ribbon(const GenStatement& s);

    lwo::Object& o_;
    // While this is set, Statement sends everything to Ribbon, and Finish refuses to end the
    // object.
    bool inRibbon_ = false;
    // A copy of the opening statement, since its width, "closed" and style are used only when
    // "end" arrives; errors found then still carry the ribbon's own line.
    GenStatement ribbonStart_;
    std::vector<lwo::RibbonPoint> ribbon_;
};

// Finds the surface's index by name and reads the UV options. It can also change the object: a
// shape that names no surface, when none exists yet, adds "Default", so a later "surface Default"
// is refused as a second one. After it returns, the object has at least one surface.
lwo::ShapeStyle Builder::Style(const GenStatement& s)
{
    lwo::ShapeStyle style;
    if (s.Has("surface")) {
        bool found = false;
        for (size_t i = 0; i < o_.surfaces.size() && !found; ++i) {
            if (o_.surfaces[i].name == s.Text("surface")) {
                style.surface = uint32_t(i);
                found = true;
            }
        }
        if (!found) s.Fail("no surface named " + s.Text("surface"));
    } else if (o_.surfaces.empty()) {
        lwo::Surface d;
        d.name = "Default";
        o_.surfaces.push_back(d);
    }
    if (s.Has("uv")) style.uvMap = s.Text("uv");
    style.uvScale = s.Option("uvscale", 1.0f);
    // Written as a negated comparison so that a NaN would fail too; the other size checks take the
    // same form.
    if (!(style.uvScale > 0.0f)) s.Fail("uvscale must be above 0");
    return style;
}

// The type is part of the key, so a weight map and a colour map may share a name. The dimension
// matters only when the map is made. Finish with one map before asking for another, as adding one
// may move the rest.
lwo::VertexMap& Builder::LayerMap(const char* type, const std::string& name, uint16_t dimension)
{
    lwo::Layer& layer = CurrentLayer();
    for (lwo::VertexMap& m : layer.maps)
        if (m.type == type && m.name == name) return m;
    lwo::VertexMap& m = layer.maps.emplace_back();
    m.type = type;
    m.name = name;
    m.dimension = dimension;
    return m;
}

std::vector<std::string> Builder::Weights(const GenStatement& s) const
{
    std::vector<std::string> maps;
    if (!s.Has("weight")) return maps;
    const std::string& text = s.Text("weight");
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For "arm,hand" the first comma is at 3, giving "arm", and the search resumes at 4 for
        // "hand". With "arm," the second name starts at the end of the text and is empty, so a
        // trailing comma fails like a doubled one.
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name.empty()) s.Fail("weight= names maps: weight=MAP[,MAP...]");
        // A repeated name would give each point two values in the same map.
        if (std::find(maps.begin(), maps.end(), name) != maps.end()) s.Fail("weight map " + name + " named twice");
        maps.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return maps;
}

// The shape's points are those from `first` to the end of the layer, so the caller notes the point
// count before adding the shape and calls this after it. An empty list of maps adds nothing.
void Builder::AddWeights(size_t first, const std::vector<std::string>& maps)
{
    lwo::Layer& layer = CurrentLayer();
    for (const std::string& name : maps) {
        lwo::VertexMap& map = LayerMap("WGHT", name, 1);
        for (size_t p = first; p < layer.points.size(); ++p) map.values.push_back({uint32_t(p), lwo::kNone, {1.0f}});
    }
}

void Builder::AddColours(const GenStatement& s, const lwo::ShapeStyle& style, size_t first, float centreY)
{
    if (!s.Has("rgb")) return;
    // The index is valid because Style ran first and made sure that a surface exists.
    const std::string& mapName = o_.surfaces[style.surface].vertexColourMap;
    if (mapName.empty()) s.Fail("rgb= colours the points of a surface with vcolours=");
    const std::string& text = s.Text("rgb");
    // Five commas mean two colours; any other number of commas is read as one colour, and List
    // refuses it unless it has three parts.
    const std::vector<float> rgb = s.List("rgb", std::count(text.begin(), text.end(), ',') == 5 ? 6 : 3);
    for (const float c : rgb)
        if (!(c >= 0.0f && c <= 1.0f)) s.Fail("rgb= colours are numbers from 0 to 1");
    lwo::Layer& layer = CurrentLayer();
    lwo::VertexMap& map = LayerMap("RGB ", mapName, 3);
    for (size_t p = first; p < layer.points.size(); ++p) {
        // `at` is where the point's colour starts in the list. For a box centred at y 1 and 2
        // high, points at y 2 take numbers 3 to 5 and points at y 0 take 0 to 2. A point exactly
        // at the centre height counts as lower.
        const size_t at = rgb.size() == 6 && layer.points[p].y > centreY ? 3 : 0;
        map.values.push_back({uint32_t(p), lwo::kNone, {rgb[at], rgb[at + 1], rgb[at + 2]}});
    }
}

// The surface is put together in a local and added last, while its clips go into the object as
// they are met. Options that mean nothing without another one are refused rather than ignored.
void Builder::Surface(const GenStatement& s)
{
    s.Need(2, 3, "surface NAME [double] [options]");
    s.Allow({"colour", "luminosity", "diffuse", "specular", "smoothing", "image", "uv", "axis", "reflection",
             "envimage", "bumpimage", "bump", "dualimage", "sequence", "frames", "vcolours"});
    lwo::Surface surface;
    surface.name = s.words[1];
    // Shapes pick their surface by name, so a name must mean one surface.
    for (const lwo::Surface& other : o_.surfaces)
        if (other.name == surface.name) s.Fail("a second surface named " + surface.name);
    if (s.words.size() == 3) {
        if (s.words[2] != "double") s.Fail("unknown word " + s.words[2]);
        surface.doubleSided = true;
    }
    if (s.Has("colour")) {
        const std::vector<float> c = s.List("colour", 3);
        surface.colour = {c[0], c[1], c[2]};
    }
    surface.luminosity = s.Option("luminosity", surface.luminosity);
    surface.diffuse = s.Option("diffuse", surface.diffuse);
    surface.specular = s.Option("specular", surface.specular);
    surface.smoothingAngle = s.Option("smoothing", 0.0f) * kDegrees;
    // An environment map: the picture the surface reflects, and how much.
    if (s.Has("envimage")) {
        lwo::Clip clip;
        clip.still = s.Text("envimage");
        o_.clips.push_back(clip);
        // Clips are numbered from 1, so the size after the push is the number of the clip just
        // added; the first clip gets 1. The texture blocks below number theirs the same way.
        surface.reflectionClip = uint32_t(o_.clips.size());
        surface.reflection = s.Option("reflection", 0.5f);
        if (!(surface.reflection > 0.0f && surface.reflection <= 1.0f)) s.Fail("reflection must be above 0, up to 1");
    } else if (s.Has("reflection")) {
        s.Fail("reflection= goes with envimage=");
    }
    if (s.Has("vcolours")) surface.vertexColourMap = s.Text("vcolours");
    if (s.Has("image") && s.Has("sequence"))
        s.Fail("image= and sequence= are two kinds of colour texture: one of them");
    if (s.Has("frames") && !s.Has("sequence")) s.Fail("frames= goes with sequence=");
    if (s.Has("image") || s.Has("sequence")) {
        lwo::Clip clip;
        if (s.Has("image")) {
            clip.still = s.Text("image");
        } else {
            const std::string& name = s.Text("sequence");
            const size_t hash = name.find('#');
            const size_t end = name.find_first_not_of('#', hash);
            // For "Screen#.png", hash is 6 and end is 7, giving prefix "Screen", suffix ".png" and
            // one digit. For "Scr##", end is npos, so the suffix is empty and there are two
            // digits. "a#b#" fails because another '#' follows end.
            if (hash == std::string::npos || (end != std::string::npos && name.find('#', end) != std::string::npos))
                s.Fail("sequence= names its pictures with one run of '#' for the frame number: Screen#.png");
            clip.prefix = name.substr(0, hash);
            clip.suffix = end == std::string::npos ? "" : name.substr(end);
            if (clip.prefix.empty()) s.Fail("sequence= needs a name before its '#'");
            clip.digits = uint8_t(std::min<size_t>((end == std::string::npos ? name.size() : end) - hash, 8));
            const float frames = s.Option("frames", 0.0f);
            // A missing frames= reads as 0 and fails here. The range is tested before the cast, so
            // the conversion to int is in bounds.
            if (!(frames >= 2 && frames <= 99) || frames != float(int(frames)))
                s.Fail("frames must be a whole number from 2 to 99");
            // One digit can number only frames 1 to 9, so frames=12 needs "##".
            if (clip.digits < 2 && frames > 9) s.Fail("frames above 9 need two '#'s");
            clip.first = 1;
            clip.last = int16_t(frames);
        }
        o_.clips.push_back(clip);
        lwo::TextureBlock block;
        block.clip = uint32_t(o_.clips.size());
        if (s.Has("uv")) block.uvMap = s.Text("uv");
        if (s.Has("axis")) {
            const std::string& a = s.Text("axis");
            if (a != "x" && a != "y" && a != "z") s.Fail("axis must be x, y or z");
            // Gives 0 for x, 1 for y and 2 for z.
            block.axis = a[0] - 'x';
        }
        surface.blocks.push_back(block);
        // The bump map's and the second picture's blocks, mapped as the
        // image is.
        if (s.Has("bumpimage")) {
            lwo::Clip bumpClip;
            bumpClip.still = s.Text("bumpimage");
            o_.clips.push_back(bumpClip);
            // Copied after uv= and axis= have been applied, so the bump picture lies exactly as
            // the colour picture does; only the channel and clip change. This is reached for a
            // sequence= as well as an image=.
            lwo::TextureBlock bump = block;
            bump.channel = "BUMP";
            bump.clip = uint32_t(o_.clips.size());
            surface.blocks.push_back(bump);
            surface.bump = s.Option("bump", 1.0f);
            if (!(surface.bump > 0.0f && surface.bump <= 16.0f)) s.Fail("bump must be above 0, up to 16");
        } else if (s.Has("bump")) {
            s.Fail("bump= goes with bumpimage=");
        }
        if (s.Has("dualimage")) {
            lwo::Clip dualClip;
            dualClip.still = s.Text("dualimage");
            o_.clips.push_back(dualClip);
            // Keeps the first block's channel, which makes this a second colour picture, and
            // follows it in the block list.
            lwo::TextureBlock dual = block;
            dual.clip = uint32_t(o_.clips.size());
            surface.blocks.push_back(dual);
        }
    } else if (s.Has("uv") || s.Has("axis")) {
        s.Fail("uv= and axis= map an image= or a sequence=");
    } else if (s.Has("bumpimage") || s.Has("bump") || s.Has("dualimage")) {
        s.Fail("bumpimage= and dualimage= go over an image=");
    }
    o_.surfaces.push_back(surface);
}

void Builder::Layer(const GenStatement& s)
{
    s.Need(1, 2, "layer [NAME]");
    s.Allow({});
    // A layer without shapes yet is named rather than followed.
    if (o_.layers.empty() || !o_.layers.back().points.empty()) {
        o_.layers.push_back({});
        // Numbers follow position: the first layer is 0, the next 1.
        o_.layers.back().number = uint16_t(o_.layers.size() - 1);
    }
    // Set on both paths, so a second "layer" before any shape replaces the earlier name, and one
    // without a name clears it.
    o_.layers.back().name = s.words.size() > 1 ? s.words[1] : "";
}

// A statement inside a ribbon's point list.
void Builder::Ribbon(const GenStatement& s)
{
    if (s.words[0] == "point") {
        s.Need(4, 4, "point X Y Z [bank=DEG]");
        s.Allow({"bank"});
        ribbon_.push_back({{s.Number(1), s.Number(2), s.Number(3)}, s.Option("bank", 0.0f) * kDegrees});
    } else if (s.words[0] == "end") {
        s.Need(1, 1, "end");
        if (ribbon_.size() < 2) s.Fail("a ribbon needs at least two points");
        const GenStatement& r = ribbonStart_;
        // The third word was checked to be "closed" when the ribbon began, so counting words is
        // enough. No surface can be declared between "ribbon" and "end", so Style finds the same
        // one as it did then.
        lwo::AddRibbon(CurrentLayer(), ribbon_, r.Number(1), r.words.size() == 3, Style(r));
        inRibbon_ = false;
        // Emptied so that the next ribbon does not begin with this one's points.
        ribbon_.clear();
    } else {
        s.Fail("expected point or end inside the ribbon begun on line " + std::to_string(ribbonStart_.line));
    }
}

void Builder::Statement(const GenStatement& s)
{
    // Tested before the statement word, so a "box" or "surface" inside a ribbon fails instead of
    // being mixed into it.
    if (inRibbon_) return Ribbon(s);
    const std::string& what = s.words[0];
    if (what == "surface") {
        Surface(s);
    } else if (what == "layer") {
        Layer(s);
    } else if (what == "box") {
        // The count includes the statement word: "box" and six numbers make 7.
        s.Need(7, 7, "box CX CY CZ SX SY SZ");
        s.Allow({"surface", "uv", "uvscale", "weight", "slices", "rgb"});
        const lwo::Vec3 size{s.Number(4), s.Number(5), s.Number(6)};
        if (!(size.x > 0 && size.y > 0 && size.z > 0)) s.Fail("a box's size must be above 0");
        const float slices = s.Option("slices", 1.0f);
        // The cast comes before the range test here, which works because numbers are held within
        // 1e9 when parsed, and that fits a 32-bit int.
        if (slices != float(int(slices)) || slices < 1 || slices > 64)
            s.Fail("slices must be a whole number from 1 to 64");
        const lwo::ShapeStyle style = Style(s);
        const std::vector<std::string> weights = Weights(s);
        // Taken before the first slice is added, so the weights and colours below cover the points
        // of the whole box.
        const size_t first = CurrentLayer().points.size();
        // Slices stack along the box's longest side, so that a skin bends it
        // along its length rather than only at its ends.
        const int n = int(slices);
        // Ties go to x, then y: a 2 by 2 by 1 box is cut along x.
        const int axis = size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2;
        for (int i = 0; i < n; ++i) {
            // Fresh copies for each slice, because both are changed through the pointers below.
            // With a side of 4 centred at 0 and 4 slices, each part is 1 long and the centres are
            // -1.5, -0.5, 0.5 and 1.5. With one slice the shift cancels to 0 and the box keeps its
            // centre.
            lwo::Vec3 centre{s.Number(1), s.Number(2), s.Number(3)}, part = size;
            float* c = axis == 0 ? &centre.x : axis == 1 ? &centre.y : &centre.z;
            float* l = axis == 0 ? &part.x : axis == 1 ? &part.y : &part.z;
            *l /= float(n);
            *c += (float(i) + 0.5f) * *l - 0.5f * float(n) * *l;
            lwo::AddBox(CurrentLayer(), centre, part, style);
        }
        AddWeights(first, weights);
        // The height passed is the whole box's centre, not a slice's, so an upright sliced box
        // still changes colour only once, halfway up.
        AddColours(s, style, first, s.Number(2));
    } else if (what == "ramp") {
        s.Need(7, 7, "ramp CX CY CZ WIDTH LENGTH HEIGHT");
        s.Allow({"surface", "uv", "uvscale", "heading"});
        if (!(s.Number(4) > 0 && s.Number(5) > 0 && s.Number(6) > 0)) s.Fail("a ramp's sizes must be above 0");
        const lwo::ShapeStyle style = Style(s);
        lwo::AddRamp(CurrentLayer(), {s.Number(1), s.Number(2), s.Number(3)}, s.Number(4), s.Number(5), s.Number(6),
                     s.Option("heading", 0.0f) * kDegrees, style);
    } else if (what == "wall") {
        s.Need(9, 9, "wall X0 Y0 Z0 X1 Y1 Z1 HEIGHT THICKNESS");
        s.Allow({"surface", "uv", "uvscale"});
        const lwo::Vec3 a{s.Number(1), s.Number(2), s.Number(3)}, b{s.Number(4), s.Number(5), s.Number(6)};
        // Ends that differ only in y are refused too, since they give the wall no direction along
        // the floor.
        if (a.x == b.x && a.z == b.z) s.Fail("a wall's ends must differ in x or z");
        if (!(s.Number(7) > 0 && s.Number(8) > 0)) s.Fail("a wall's height and thickness must be above 0");
        const lwo::ShapeStyle style = Style(s);
        lwo::AddWall(CurrentLayer(), a, b, s.Number(7), s.Number(8), style);
    } else if (what == "dome") {
        s.Need(5, 5, "dome CX CY CZ RADIUS [segments=N] [rings=N]");
        s.Allow({"surface", "uv", "uvscale", "segments", "rings"});
        if (!(s.Number(4) > 0)) s.Fail("a dome's radius must be above 0");
        const float segments = s.Option("segments", 16.0f), rings = s.Option("rings", 4.0f);
        if (segments != float(int(segments)) || segments < 3 || segments > 256)
            s.Fail("segments must be a whole number from 3 to 256");
        if (rings != float(int(rings)) || rings < 1 || rings > 64) s.Fail("rings must be a whole number from 1 to 64");
        const lwo::ShapeStyle style = Style(s);
        lwo::AddDome(CurrentLayer(), {s.Number(1), s.Number(2), s.Number(3)}, s.Number(4), int(segments), int(rings),
                     style);
    } else if (what == "ribbon") {
        s.Need(2, 3, "ribbon WIDTH [closed]");
        s.Allow({"surface", "uv", "uvscale"});
        if (!(s.Number(1) > 0)) s.Fail("a ribbon's width must be above 0");
        if (s.words.size() == 3 && s.words[2] != "closed") s.Fail("unknown word " + s.words[2]);
        // Called for its checks, with the result dropped. It may already add "Default" here, and
        // the call at "end" then finds that surface instead of adding another.
        Style(s); // its mistakes are this line's
        ribbonStart_ = s;
        inRibbon_ = true;
    } else {
        s.Fail("unknown statement " + what);
    }
}

// `last` is the object's final statement, so these errors point at the line where it stopped.
void Builder::Finish(const GenStatement& last)
{
    if (inRibbon_) last.Fail("the ribbon begun on line " + std::to_string(ribbonStart_.line) + " has no end");
    // Testing only the last layer covers the others: Layer starts a new one only when the one
    // before it has points.
    if (o_.layers.empty() || o_.layers.back().points.empty()) last.Fail("the object has no shapes in its last layer");
    // Exactly 0x1000000 points still pass, because they are numbered from 0 and the highest is
    // 0xFFFFFF.
    for (const lwo::Layer& layer : o_.layers)
        if (layer.points.size() > kMaxLayerPoints) last.Fail("a layer has more points than a point number can name");
}

} // namespace

// Gen_ParseOutputs fills each LwoGenObject as {output, {}, line}, so the struct's fields must stay
// in that order.
bool LwoGen_Parse(const std::string& text, const std::string& source, std::vector<LwoGenObject>& objects,
                  std::string* error)
{
    return Gen_ParseOutputs<LwoGenObject, Builder>(
        text, source, "object", ".lwo", "an object", objects, error,
        [](const GenStatement& s) {
            // Runs before the output name is read from the second word, so that word is sure to be
            // there.
            s.Need(2, 2, "object OUTPUT.lwo");
            s.Allow({});
        },
        [](LwoGenObject& o, const GenStatement&) { return std::make_unique<Builder>(o.object); });
}

// Stops at the first file that fails and leaves the earlier ones written. Each object is turned
// into file bytes only when its turn comes.
bool LwoGen_WriteAll(const std::vector<LwoGenObject>& objects, const std::string& folder, std::string* error)
{
    for (const LwoGenObject& o : objects)
        if (!Gen_WriteFile((std::filesystem::path(folder) / o.output).string(), o.object.Build().Data(), error))
            return false;
    return true;
}
