// lwogen: writes a LightWave object (".lwo", LWO2 layout) from a small text
// description. The same description always gives the same bytes.
#include <string>
#include <vector>

#include "tools/lwogen/description.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

// Printed as it stands, so line breaks and indents are part of the output. The words and options
// listed here have to be kept in step with the Need and Allow calls in Builder.
const char kHelp[] = R"(usage: lwogen <description> <output.lwo>
       lwogen --help

Writes a LightWave object in the LWO2 layout from a description, one
statement a line ('#' starts a comment). Numbers are metres and degrees.
Words of the form key=value are options; the others are in the order shown.

  surface NAME [colour=R,G,B] [luminosity=F] [diffuse=F] [specular=F]
               [smoothing=DEG] [double] [image=FILE] [uv=MAP] [axis=x|y|z]
      A surface (its name is the polygon tag). With image=, the file becomes
      a still clip and the surface gets a colour texture block mapped through
      the UV map given by uv=, or projected along the axis given by axis=.
  layer [NAME]
      Starts a new layer; shapes before the first layer statement go to
      layer 0.
  box CX CY CZ SX SY SZ
      An axis-aligned box of that centre and size.
  ramp CX CY CZ WIDTH LENGTH HEIGHT [heading=DEG]
      A wedge with its floor centred on the point, rising along +z (turned by
      the heading about +y) from 0 to HEIGHT.
  wall X0 Y0 Z0 X1 Y1 Z1 HEIGHT THICKNESS
      A wall standing on the line between the two points.
  ribbon WIDTH [closed]
    point X Y Z [bank=DEG]
    ...
  end
      A road surface along the points (banked by bank=, positive lifting the
      left edge), joined back to the first point when closed.

Every shape takes surface=NAME (default: the first surface; one named
"Default" is made when there is none), uv=MAP (per-point texture
coordinates in that UV map) and uvscale=METRES (metres per texture repeat,
default 1).
)";

// Turns degrees into the radians the writer expects: 90 becomes about 1.5708.
constexpr float kDegrees = 3.14159265358979f / 180.0f;

// Fills the object one statement at a time, in file order, so a surface must be declared before a
// shape names it. A ribbon spans several lines: its first statement is kept, its points are
// gathered, and the shape is added at "end". Finish must be called after the last statement, since
// some mistakes show only then. The object is held by reference and must outlive the builder.
class Builder {
  public:
    explicit Builder(lwo::Object& object) : o_(object) {}

    void Statement(const desc::Statement& s);
    void Finish(int line);

  private:
    // Makes layer 0 when a shape comes before any layer statement. The reference must not be kept
    // across a statement that may add a layer.
    lwo::Layer& CurrentLayer()
    {
        if (o_.layers.empty()) o_.layers.push_back({});
        return o_.layers.back();
    }
    lwo::ShapeStyle Style(const desc::Statement& s);
    void Surface(const desc::Statement& s);
    void Ribbon(const desc::Statement& s);

    lwo::Object& o_;
    bool inRibbon_ = false;
    // A copy, because its width and style are read again at "end", after the call that brought it
    // has returned.
    desc::Statement ribbonStart_;
    std::vector<lwo::RibbonPoint> ribbon_;
};

// Without surface= the index stays 0, the first surface, and "Default" is added first if the list
// is empty so that index 0 exists. A name that is given must already be declared; it never creates
// a surface.
lwo::ShapeStyle Builder::Style(const desc::Statement& s)
{
    lwo::ShapeStyle style;
    if (s.Has("surface")) {
        const std::string& name = s.options.at("surface");
        bool found = false;
        for (size_t i = 0; i < o_.surfaces.size() && !found; ++i) {
            if (o_.surfaces[i].name == name) {
                style.surface = uint32_t(i);
                found = true;
            }
        }
        if (!found) s.Fail("no surface named " + name);
    } else if (o_.surfaces.empty()) {
        lwo::Surface d;
        d.name = "Default";
        o_.surfaces.push_back(d);
    }
    if (s.Has("uv")) style.uvMap = s.options.at("uv");
    style.uvScale = s.Option("uvscale", 1.0f);
    // AddPoint divides by this scale.
    if (!(style.uvScale > 0.0f)) s.Fail("uvscale must be above 0");
    return style;
}

// Values not given keep the defaults of lwo::Surface, which are passed as the fallbacks.
void Builder::Surface(const desc::Statement& s)
{
    s.Need(2, 3, "surface NAME [double] [options]");
    s.Allow({"colour", "luminosity", "diffuse", "specular", "smoothing", "image", "uv", "axis"});
    lwo::Surface surface;
    surface.name = s.words[1];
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
    if (s.Has("image")) {
        lwo::Clip clip;
        clip.still = s.options.at("image");
        o_.clips.push_back(clip);
        lwo::TextureBlock block;
        // Taken after the clip is added, so the size is its number counted from 1: the first image
        // gets 1, and 0 stays free for no clip.
        block.clip = uint32_t(o_.clips.size());
        if (s.Has("uv")) block.uvMap = s.options.at("uv");
        if (s.Has("axis")) {
            const std::string& a = s.options.at("axis");
            if (a != "x" && a != "y" && a != "z") s.Fail("axis must be x, y or z");
            // The letters follow each other, so x, y and z give 0, 1 and 2.
            block.axis = a[0] - 'x';
        }
        surface.blocks.push_back(block);
    }
    o_.surfaces.push_back(surface);
}

// A statement inside a ribbon's point list.
void Builder::Ribbon(const desc::Statement& s)
{
    if (s.words[0] == "point") {
        s.Need(4, 4, "point X Y Z [bank=DEG]");
        s.Allow({"bank"});
        ribbon_.push_back({{s.Number(1), s.Number(2), s.Number(3)}, s.Option("bank", 0.0f) * kDegrees});
    } else if (s.words[0] == "end") {
        s.Need(1, 1, "end");
        // AddRibbon adds nothing for fewer than two points, so this is reported instead of losing
        // the shape silently.
        if (ribbon_.size() < 2) s.Fail("a ribbon needs at least two points");
        const desc::Statement& r = ribbonStart_;
        // Width, closing word and style come from the opening statement, so a mistake found here
        // names that line. Style may add a surface but never a layer, so the layer reference holds
        // whichever argument is worked out first.
        lwo::AddRibbon(CurrentLayer(), ribbon_, r.Number(1), r.words.size() == 3, Style(r));
        // Back to ordinary statements, with the points cleared so that the next ribbon starts
        // empty.
        inRibbon_ = false;
        ribbon_.clear();
    } else {
        s.Fail("expected point or end inside the ribbon begun on line " + std::to_string(ribbonStart_.line));
    }
}

void Builder::Statement(const desc::Statement& s)
{
    // Tested before the statement word, so a box or layer inside a ribbon is refused by Ribbon and
    // the current layer cannot change before "end".
    if (inRibbon_) return Ribbon(s);
    // The first word exists because RunGenerator passes on only non-blank statements.
    const std::string& what = s.words[0];
    if (what == "surface") {
        Surface(s);
    } else if (what == "layer") {
        s.Need(1, 2, "layer [NAME]");
        s.Allow({});
        // A layer without shapes yet is named rather than followed.
        if (o_.layers.empty() || !o_.layers.back().points.empty()) {
            o_.layers.push_back({});
            o_.layers.back().number = uint16_t(o_.layers.size() - 1);
        }
        o_.layers.back().name = s.words.size() > 1 ? s.words[1] : "";
    } else if (what == "box") {
        s.Need(7, 7, "box CX CY CZ SX SY SZ");
        s.Allow({"surface", "uv", "uvscale"});
        const lwo::Vec3 size{s.Number(4), s.Number(5), s.Number(6)};
        // A size of 0 would flatten faces and leave them without a normal to turn outward by.
        if (!(size.x > 0 && size.y > 0 && size.z > 0)) s.Fail("a box's size must be above 0");
        const lwo::ShapeStyle style = Style(s);
        lwo::AddBox(CurrentLayer(), {s.Number(1), s.Number(2), s.Number(3)}, size, style);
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
        // AddWall sets the thickness across the level direction between the ends, so a difference
        // in y alone is not enough.
        if (a.x == b.x && a.z == b.z) s.Fail("a wall's ends must differ in x or z");
        if (!(s.Number(7) > 0 && s.Number(8) > 0)) s.Fail("a wall's height and thickness must be above 0");
        const lwo::ShapeStyle style = Style(s);
        lwo::AddWall(CurrentLayer(), a, b, s.Number(7), s.Number(8), style);
    } else if (what == "ribbon") {
        s.Need(2, 3, "ribbon WIDTH [closed]");
        s.Allow({"surface", "uv", "uvscale"});
        if (!(s.Number(1) > 0)) s.Fail("a ribbon's width must be above 0");
        if (s.words.size() == 3 && s.words[2] != "closed") s.Fail("unknown word " + s.words[2]);
        // The result is dropped and worked out again at "end". Both calls agree, as no surface
        // statement can come between them.
        Style(s); // its mistakes are this line's
        ribbonStart_ = s;
        inRibbon_ = true;
    } else {
        s.Fail("unknown statement " + what);
    }
}

void Builder::Finish(int line)
{
    // Made only to carry the last line number into Fail.
    desc::Statement last;
    last.line = line;
    if (inRibbon_) last.Fail("the ribbon begun on line " + std::to_string(ribbonStart_.line) + " has no end");
    // Checking the last layer is enough, since a new layer is started only once the one before has
    // points.
    if (o_.layers.empty() || o_.layers.back().points.empty()) last.Fail("the object has no shapes in its last layer");
    for (const lwo::Layer& layer : o_.layers)
        if (layer.points.size() > 0x1000000u) last.Fail("a layer has more points than a point number can name");
}

} // namespace

int main(int argc, char** argv)
{
    lwo::Object object;
    Builder builder(object);
    // The callbacks hold references to the builder and object, which live until main returns. Each
    // statement is handled first, then Finish checks the whole, and only then is the object
    // written.
    return desc::RunGenerator(
        "lwogen", kHelp, argc, argv, [&](const desc::Statement& s) { builder.Statement(s); },
        [&](int line) { builder.Finish(line); },
        [&](const std::string& path, std::string* error) { return object.Write(path, error); });
}
