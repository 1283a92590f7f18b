// lwogen: writes a LightWave object (".lwo", LWO2 layout) from a small text
// description. The same description always gives the same bytes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/lwogen/lwo_writer.h"

namespace {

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

struct Error {
    int line;
    std::string text;
};

struct Statement {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    std::vector<std::string> flags; // bare words after the positional ones
};

Statement Split(const std::string& line)
{
    Statement s;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) s.options[word.substr(0, eq)] = word.substr(eq + 1);
        else s.words.push_back(word);
    }
    return s;
}

class Builder {
  public:
    explicit Builder(lwo::Object& object) : o_(object) {}

    void Statement(int line, const std::string& text);
    void Finish(int line);

  private:
    [[noreturn]] void Fail(const std::string& text) { throw Error{line_, text}; }
    float Number(const std::string& word)
    {
        char* end = nullptr;
        const float v = std::strtof(word.c_str(), &end);
        if (word.empty() || *end != '\0' || !std::isfinite(v)) Fail("not a number: " + word);
        return v;
    }
    float Number(const ::Statement& s, size_t i) { return Number(s.words.at(i)); }
    float Option(const ::Statement& s, const char* key, float fallback)
    {
        auto it = s.options.find(key);
        return it == s.options.end() ? fallback : Number(it->second);
    }
    void Need(const ::Statement& s, size_t least, size_t most, const char* form)
    {
        if (s.words.size() < least || s.words.size() > most) Fail(std::string("expected: ") + form);
    }
    void CheckOptions(const ::Statement& s, std::initializer_list<const char*> allowed)
    {
        for (const auto& [key, value] : s.options) {
            bool ok = false;
            for (const char* a : allowed) ok = ok || key == a;
            if (!ok) Fail("unknown option " + key + "=");
        }
    }
    lwo::Layer& CurrentLayer()
    {
        if (o_.layers.empty()) o_.layers.push_back({});
        return o_.layers.back();
    }
    lwo::ShapeStyle Style(const ::Statement& s);
    void Surface(const ::Statement& s);

    lwo::Object& o_;
    int line_ = 0;
    bool inRibbon_ = false;
    int ribbonLine_ = 0;
    float ribbonWidth_ = 0;
    bool ribbonClosed_ = false;
    lwo::ShapeStyle ribbonStyle_;
    std::vector<lwo::RibbonPoint> ribbon_;
};

constexpr float kDegrees = 3.14159265358979f / 180.0f;

lwo::ShapeStyle Builder::Style(const ::Statement& s)
{
    lwo::ShapeStyle style;
    auto it = s.options.find("surface");
    if (it != s.options.end()) {
        bool found = false;
        for (size_t i = 0; i < o_.surfaces.size() && !found; ++i) {
            if (o_.surfaces[i].name == it->second) {
                style.surface = uint32_t(i);
                found = true;
            }
        }
        if (!found) Fail("no surface named " + it->second);
    } else if (o_.surfaces.empty()) {
        lwo::Surface d;
        d.name = "Default";
        o_.surfaces.push_back(d);
    }
    auto uv = s.options.find("uv");
    if (uv != s.options.end()) style.uvMap = uv->second;
    style.uvScale = Option(s, "uvscale", 1.0f);
    if (!(style.uvScale > 0.0f)) Fail("uvscale must be above 0");
    return style;
}

void Builder::Surface(const ::Statement& s)
{
    lwo::Surface surface;
    surface.name = s.words[1];
    for (const lwo::Surface& other : o_.surfaces)
        if (other.name == surface.name) Fail("a second surface named " + surface.name);
    for (size_t i = 2; i < s.words.size(); ++i) {
        if (s.words[i] != "double") Fail("unknown word " + s.words[i]);
        surface.doubleSided = true;
    }
    auto colour = s.options.find("colour");
    if (colour != s.options.end()) {
        std::vector<float> c;
        std::istringstream in(colour->second);
        std::string part;
        while (std::getline(in, part, ',')) c.push_back(Number(part));
        if (c.size() != 3) Fail("colour=R,G,B takes three numbers");
        surface.colour = {c[0], c[1], c[2]};
    }
    surface.luminosity = Option(s, "luminosity", surface.luminosity);
    surface.diffuse = Option(s, "diffuse", surface.diffuse);
    surface.specular = Option(s, "specular", surface.specular);
    surface.smoothingAngle = Option(s, "smoothing", 0.0f) * kDegrees;
    auto image = s.options.find("image");
    if (image != s.options.end()) {
        lwo::Clip clip;
        clip.still = image->second;
        o_.clips.push_back(clip);
        lwo::TextureBlock block;
        block.clip = uint32_t(o_.clips.size());
        auto uv = s.options.find("uv");
        auto axis = s.options.find("axis");
        if (uv != s.options.end()) block.uvMap = uv->second;
        if (axis != s.options.end()) {
            const std::string& a = axis->second;
            if (a != "x" && a != "y" && a != "z") Fail("axis must be x, y or z");
            block.axis = a[0] - 'x';
        }
        surface.blocks.push_back(block);
    }
    o_.surfaces.push_back(surface);
}

void Builder::Statement(int line, const std::string& text)
{
    line_ = line;
    const ::Statement s = Split(text.substr(0, text.find('#')));
    if (s.words.empty() && s.options.empty()) return;
    if (s.words.empty()) Fail("a line must begin with a statement word");
    const std::string& what = s.words[0];

    if (inRibbon_) {
        if (what == "point") {
            Need(s, 4, 4, "point X Y Z [bank=DEG]");
            CheckOptions(s, {"bank"});
            ribbon_.push_back({{Number(s, 1), Number(s, 2), Number(s, 3)}, Option(s, "bank", 0.0f) * kDegrees});
        } else if (what == "end") {
            Need(s, 1, 1, "end");
            if (ribbon_.size() < 2) Fail("a ribbon needs at least two points");
            lwo::AddRibbon(CurrentLayer(), ribbon_, ribbonWidth_, ribbonClosed_, ribbonStyle_);
            inRibbon_ = false;
            ribbon_.clear();
        } else {
            Fail("expected point or end inside the ribbon begun on line " + std::to_string(ribbonLine_));
        }
        return;
    }

    if (what == "surface") {
        Need(s, 2, 3, "surface NAME [double] [options]");
        CheckOptions(s, {"colour", "luminosity", "diffuse", "specular", "smoothing", "image", "uv", "axis"});
        Surface(s);
    } else if (what == "layer") {
        Need(s, 1, 2, "layer [NAME]");
        CheckOptions(s, {});
        // A layer without shapes yet is named rather than followed.
        if (o_.layers.empty() || !o_.layers.back().points.empty()) {
            o_.layers.push_back({});
            o_.layers.back().number = uint16_t(o_.layers.size() - 1);
        }
        o_.layers.back().name = s.words.size() > 1 ? s.words[1] : "";
    } else if (what == "box") {
        Need(s, 7, 7, "box CX CY CZ SX SY SZ");
        CheckOptions(s, {"surface", "uv", "uvscale"});
        const lwo::Vec3 size{Number(s, 4), Number(s, 5), Number(s, 6)};
        if (!(size.x > 0 && size.y > 0 && size.z > 0)) Fail("a box's size must be above 0");
        lwo::AddBox(CurrentLayer(), {Number(s, 1), Number(s, 2), Number(s, 3)}, size, Style(s));
    } else if (what == "ramp") {
        Need(s, 7, 7, "ramp CX CY CZ WIDTH LENGTH HEIGHT");
        CheckOptions(s, {"surface", "uv", "uvscale", "heading"});
        if (!(Number(s, 4) > 0 && Number(s, 5) > 0 && Number(s, 6) > 0)) Fail("a ramp's sizes must be above 0");
        lwo::AddRamp(CurrentLayer(), {Number(s, 1), Number(s, 2), Number(s, 3)}, Number(s, 4), Number(s, 5),
                     Number(s, 6), Option(s, "heading", 0.0f) * kDegrees, Style(s));
    } else if (what == "wall") {
        Need(s, 9, 9, "wall X0 Y0 Z0 X1 Y1 Z1 HEIGHT THICKNESS");
        CheckOptions(s, {"surface", "uv", "uvscale"});
        const lwo::Vec3 a{Number(s, 1), Number(s, 2), Number(s, 3)}, b{Number(s, 4), Number(s, 5), Number(s, 6)};
        if (a.x == b.x && a.z == b.z) Fail("a wall's ends must differ in x or z");
        if (!(Number(s, 7) > 0 && Number(s, 8) > 0)) Fail("a wall's height and thickness must be above 0");
        lwo::AddWall(CurrentLayer(), a, b, Number(s, 7), Number(s, 8), Style(s));
    } else if (what == "ribbon") {
        Need(s, 2, 3, "ribbon WIDTH [closed]");
        CheckOptions(s, {"surface", "uv", "uvscale"});
        ribbonWidth_ = Number(s, 1);
        if (!(ribbonWidth_ > 0)) Fail("a ribbon's width must be above 0");
        ribbonClosed_ = s.words.size() == 3;
        if (ribbonClosed_ && s.words[2] != "closed") Fail("unknown word " + s.words[2]);
        ribbonStyle_ = Style(s);
        ribbonLine_ = line;
        inRibbon_ = true;
    } else {
        Fail("unknown statement " + what);
    }
}

void Builder::Finish(int line)
{
    line_ = line;
    if (inRibbon_) Fail("the ribbon begun on line " + std::to_string(ribbonLine_) + " has no end");
    if (o_.layers.empty() || o_.layers.back().points.empty()) Fail("the object has no shapes in its last layer");
    for (const lwo::Layer& layer : o_.layers)
        if (layer.points.size() > 0x1000000u) Fail("a layer has more points than a point number can name");
}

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
        std::fprintf(stderr, "lwogen: cannot open %s\n", argv[1]);
        return 1;
    }
    lwo::Object object;
    Builder builder(object);
    int line = 0;
    try {
        std::string text;
        while (std::getline(in, text)) builder.Statement(++line, text);
        builder.Finish(line);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.text.c_str());
        return 1;
    } catch (const std::out_of_range&) {
        std::fprintf(stderr, "%s:%d: too few words\n", argv[1], line);
        return 1;
    }
    std::string error;
    if (!object.Write(argv[2], &error)) {
        std::fprintf(stderr, "lwogen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
