// The layer state, the choice of back end, and the scripted events both back
// ends share (the headless one plays them; the parser is also what tests use).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32/backend.h"
#include "platform/win32/win32_local.h"

namespace plat::detail {
namespace {

// Keeps the one LayerState of the process, built from the environment on first use or replaced
// whole by ResetState, and creates its back end when one is first asked for. A script is parsed
// completely before any of it runs. ApplyDueScriptLines then plays the lines whose frame or time
// has come, while ApplyNextScriptLine moves the virtual clock forward to reach the next one. Both
// end in ApplyLine, which turns core verbs into events and hands the others to registered
// handlers. Recording writes events back in the same line format, so a recording can serve as a
// script.
std::unique_ptr<LayerState>& StateSlot() {
  static std::unique_ptr<LayerState> state;
  return state;
}

// Entries are marked -1 so that a later sweep over the same table passes them by.
void ReleaseKernelObjects(LayerState& s) {
  s.kernel.ForEach([](std::uint32_t, KernelObject& k) {
    if (k.fd >= 0) close(k.fd);
    k.fd = -1;
  });
}

std::unique_ptr<Backend> MakeBackend(LayerState& s) {
  std::string name = s.options.backend;
  // Only an unset name looks for a display. A name that is unknown, or an SDL back end that cannot
  // start, ends in the headless one with a message.
  if (name.empty()) name = SdlDisplayAvailable() ? "sdl" : "headless";
  if (name == "sdl") {
    if (auto b = CreateSdlBackend(s)) return b;
    std::fprintf(stderr, "platform: SDL back end unavailable, running headless\n");
  } else if (name != "headless") {
    std::fprintf(stderr, "platform: unknown back end \"%s\", running headless\n", name.c_str());
  }
  return CreateHeadlessBackend(s);
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // The flag any records that a word has begun even if it holds no characters, so "" yields an
  // empty word. Quotes may open inside a word, as in a"b c"d, which becomes the single word ab cd;
  // an unclosed quote runs to the end of the line.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Trailing characters such as the "px" of "12px" fail, and a number too large for long is caught
  // by the range, because strtol then returns its extreme value.
  if (*end != '\0' || v < -1000000 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

// Checks a line of a verb this family knows; fills the event when it is one.
bool BuildEvent(const std::vector<std::string>& w, Event* e, std::string* why) {
  // Needs at least one word. The comma expressions store the message and yield false in one
  // statement. On failure the event may be half filled, so callers use it only after a true
  // result.
  const std::string& verb = w[0];
  if (verb == "quit") {
    e->kind = Event::kClose;
    return w.size() == 1 || (*why = "quit takes no words", false);
  }
  if (verb == "window") {
    if (w.size() < 2) return *why = "window needs an action", false;
    const std::string& a = w[1];
    if (a == "activate") e->kind = Event::kActivate;
    else if (a == "deactivate") e->kind = Event::kDeactivate;
    else if (a == "minimise" || a == "minimize") e->kind = Event::kMinimise;
    else if (a == "restore") e->kind = Event::kRestore;
    else if (a == "close") e->kind = Event::kClose;
    else if (a == "screensaver") e->kind = Event::kScreenSaver;
    else if (a == "resize") {
      // Returns from its own branch, because it takes four words and the check shared by the other
      // actions accepts only two. Zero sizes are allowed.
      e->kind = Event::kResize;
      if (w.size() != 4 || !ParseInt(w[2], &e->width) || !ParseInt(w[3], &e->height) ||
          e->width < 0 || e->height < 0)
        return *why = "resize needs a width and a height", false;
      return true;
    } else {
      return *why = "unknown window action \"" + a + "\"", false;
    }
    return w.size() == 2 || (*why = "too many words", false);
  }
  if (verb == "key") {
    if (w.size() != 3 || (w[1] != "down" && w[1] != "up"))
      return *why = "key needs down|up and a key name", false;
    e->kind = Event::kKey;
    e->down = w[1] == "down";
    if (!KeyFromName(w[2], &e->keyCode, &e->virtualKey))
      return *why = "unknown key \"" + w[2] + "\"", false;
    return true;
  }
  if (verb == "mouse") {
    // Three words are a move, five a button at that position: "mouse 10 20 left down" gives
    // kMouseButton at 10,20 with button 0 and down set.
    if (w.size() != 3 && w.size() != 5) return *why = "mouse needs x y [left|right down|up]", false;
    if (!ParseInt(w[1], &e->x) || !ParseInt(w[2], &e->y)) return *why = "bad mouse position", false;
    e->kind = Event::kMouseMove;
    if (w.size() == 5) {
      if ((w[3] != "left" && w[3] != "right") || (w[4] != "down" && w[4] != "up"))
        return *why = "mouse button needs left|right down|up", false;
      e->kind = Event::kMouseButton;
      e->button = w[3] == "left" ? 0 : 1;
      e->down = w[4] == "down";
    }
    return true;
  }
  *why = "";  // not ours
  return false;
}

// Must list each verb BuildEvent knows, plus capture. One left out would skip the check at parse
// time and be looked up among the registered handlers instead.
bool IsCoreVerb(const std::string& verb) {
  return verb == "quit" || verb == "window" || verb == "key" || verb == "mouse" ||
         verb == "capture";
}

// "capture frame <name>": the name becomes a file name, so it is kept to
// letters, digits, '_', '-' and '.' (not leading).
bool CaptureName(const std::vector<std::string>& w, std::string* why) {
  if (w.size() != 3 || w[1] != "frame") return *why = "capture needs: capture frame <name>", false;
  const std::string& n = w[2];
  // Refusing a leading dot also rules out "." and "..".
  if (n.empty() || n.size() > 64 || n[0] == '.') return *why = "bad capture name", false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return *why = "bad capture name \"" + n + "\"", false;
  return true;
}

void Remember(LayerState& s, const std::string& text) {
  s.recentEvents.push_back(text);
  // Keeps the last eight lines for DeadlockDiagnostic.
  if (s.recentEvents.size() > 8) s.recentEvents.erase(s.recentEvents.begin());
}

// The line is remembered before it is tried, so refused ones show up in the diagnostic too.
void ApplyLine(LayerState& s, const ScriptLine& line) {
  Remember(s, "@" + std::to_string(s.framesPresented) + " " + line.text);
  const auto& w = line.words;
  if (w[0] == "capture") {
    std::string why;
    // Only queues the name; no picture is taken here.
    if (CaptureName(w, &why)) s.pendingCaptures.push_back(w[2]);
    return;
  }
  if (IsCoreVerb(w[0])) {
    Event e;
    std::string why;
    if (BuildEvent(w, &e, &why)) ApplyEvent(e);
    return;
  }
  for (const VerbEntry& v : s.verbs) {
    if (v.verb == w[0]) {
      const std::vector<std::string> rest(w.begin() + 1, w.end());
      // The handler gets the words after the verb, and a false result is noted as a script error
      // without stopping the script. The first entry with a matching verb is the only one tried.
      if (!v.handler(rest, v.user))
        s.scriptErrors.push_back("line " + std::to_string(line.lineNumber) + ": \"" + line.text +
                                 "\" refused");
      return;
    }
  }
  // ParseScript lets verbs outside the core set through unchecked, so an unknown one is first
  // noticed here.
  const std::string error = "line " + std::to_string(line.lineNumber) + ": no handler for \"" +
                            w[0] + "\"";
  std::fprintf(stderr, "script: %s\n", error.c_str());
  s.scriptErrors.push_back(error);
}

void RegisterFamilyVerbs() {
  RegisterInputVerbs();
  RegisterSoundVerbs();
  RegisterMovieVerbs();
  RegisterDialogVerbs();
}

bool Due(const LayerState& s, const ScriptLine& line) {
  // Times count from the start of the run. At or past the mark is enough, so a line whose frame
  // was skipped still runs.
  return line.byTime ? ElapsedMs() >= line.timeMs : s.framesPresented >= line.frame;
}

}  // namespace

LayerState& State() {
  auto& slot = StateSlot();
  if (!slot) {
    slot = std::make_unique<LayerState>();
    slot->options = OptionsFromEnvironment();
    slot->virtualClock = slot->options.clockStartMs;
    if (!slot->options.script.empty()) {
      std::string error;
      // A script with an error leaves the list empty, so none of it runs rather than the part
      // before the error.
      if (!ParseScript(slot->options.script, &slot->script, &error))
        std::fprintf(stderr, "script: %s\n", error.c_str());
      // scriptDone runs parallel to script and must have the same size.
      slot->scriptDone.assign(slot->script.size(), false);
    }
    // The slot is already filled at this point, so a call to State during registration finds it
    // instead of building another.
    RegisterFamilyVerbs();
  }
  return *slot;
}

void RecordEvent(const Event& event) {
  if (State().options.recordPath.empty()) return;
  RecordScriptLine(EventToScript(event));
}

void RecordScriptLine(const std::string& line) {
  LayerState& s = State();
  if (s.options.recordPath.empty()) return;
  if (!s.recordOpened) {
    // Set before the open, so a path that cannot be written is reported once and not tried again
    // for each event.
    s.recordOpened = true;
    s.record = std::fopen(s.options.recordPath.c_str(), "w");
    if (!s.record)
      std::fprintf(stderr, "platform: cannot record into \"%s\"\n", s.options.recordPath.c_str());
  }
  if (!s.record || line.empty()) return;
  std::fprintf(s.record, "@%u %s\n", s.framesPresented, line.c_str());
  // Flushed line by line, so the recording is complete up to the last event even if the process
  // ends abruptly.
  std::fflush(s.record);
}

void CloseRecording(LayerState& s) {
  if (s.record) std::fclose(s.record);
  s.record = nullptr;
}

// References obtained from State before this call are dead afterwards.
void ResetState(const LayerOptions& options) {
  auto& slot = StateSlot();
  if (slot) ReleaseKernelObjects(*slot);
  if (slot) CloseRecording(*slot);
  // The new state is constructed before the assignment destroys the old one, so descriptors, mutex
  // locks and the recording are let go above first.
  slot = std::make_unique<LayerState>();
  slot->options = options;
  slot->virtualClock = options.clockStartMs;
  if (!options.script.empty()) {
    std::string error;
    if (!ParseScript(options.script, &slot->script, &error))
      std::fprintf(stderr, "script: %s\n", error.c_str());
    slot->scriptDone.assign(slot->script.size(), false);
  }
  RegisterFamilyVerbs();
}

LayerOptions OptionsFromEnvironment() {
  LayerOptions o;
  if (const char* b = std::getenv("VOST_BACKEND")) o.backend = b;
  if (const char* d = std::getenv("VOST_RUN_DIR")) o.runDir = d;
  if (const char* screen = std::getenv("VOST_SCREEN")) {
    int w = 0, h = 0;
    // Expects a form like 800x600; anything else, or a side that is not positive, keeps the
    // default size.
    if (std::sscanf(screen, "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
      o.screenWidth = w, o.screenHeight = h;
  }
  if (const char* record = std::getenv("VOST_RECORD")) o.recordPath = record;
  if (const char* dir = std::getenv("VOST_CAPTURE_DIR")) o.captureDir = dir;
  if (const char* every = std::getenv("VOST_CAPTURE_EVERY"))
    o.captureEvery = static_cast<std::uint32_t>(std::strtoul(every, nullptr, 10));
  if (const char* sse = std::getenv("VOST_NO_SSE")) o.forceSseOff = std::strcmp(sse, "1") == 0;
  if (const char* path = std::getenv("VOST_SCRIPT")) {
    std::ifstream in(path);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      // Options carry the text of the script, not its path; ResetState callers supply the text
      // directly.
      o.script = text.str();
    } else {
      std::fprintf(stderr, "platform: cannot read script \"%s\"\n", path);
    }
  }
  // Taken once, and this is the moment crt::time keeps returning in a headless run.
  o.calendarTime = static_cast<std::int64_t>(::time(nullptr));
  return o;
}

std::uint64_t ElapsedMs() {
  LayerState& s = State();
  if (!s.backend || std::strcmp(s.backend->Name(), "headless") == 0) return s.virtualElapsed;
  // The cast keeps the difference right when the 32-bit clock wraps: from 0xFFFFFF00 to 0x00000100
  // is 512 ms.
  return static_cast<DWORD>(s.backend->ClockMs() - s.options.clockStartMs);
}

// All or nothing: the caller's list is replaced only after each line has passed, and a failure
// leaves it untouched. The error pointer may be null.
bool ParseScript(std::string_view text, std::vector<ScriptLine>* lines, std::string* error) {
  std::vector<ScriptLine> parsed;
  std::istringstream in{std::string(text)};
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Counted before blank lines are skipped, so messages carry the line's position in the text.
    ++number;
    // A '#' outside quotes starts a comment.
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '"') quoted = !quoted;
      if (raw[i] == '#' && !quoted) {
        raw.resize(i);
        break;
      }
    }
    // Accepts text with CRLF line ends.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::vector<std::string> words = SplitWords(raw);
    if (words.empty()) continue;
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    ScriptLine line;
    line.lineNumber = number;
    const std::string key = words[0];
    if (key.size() > 1 && key[0] == '@') {
      char* end = nullptr;
      const unsigned long frame = std::strtoul(key.c_str() + 1, &end, 10);
      if (*end != '\0' || frame > 0xFFFFFFFFul) return fail("bad frame key \"" + key + "\"");
      line.frame = static_cast<std::uint32_t>(frame);
    } else if (key.size() > 3 && key.compare(0, 2, "t=") == 0) {
      char* end = nullptr;
      const double value = std::strtod(key.c_str() + 2, &end);
      double ms = 0;
      // The unit is required: "t=1.5s" is 1500 ms and "t=250ms" is 250.
      if (std::strcmp(end, "s") == 0) ms = value * 1000.0;
      else if (std::strcmp(end, "ms") == 0) ms = value;
      else return fail("bad time key \"" + key + "\"");
      // Written as a negated range so that NaN, which strtod accepts, fails as well. The upper
      // bound keeps the conversion below within 64 bits.
      if (!(ms >= 0 && ms < 1e15)) return fail("bad time key \"" + key + "\"");
      line.byTime = true;
      // Adding a half rounds to the nearest millisecond, so 16.6 becomes 17.
      line.timeMs = static_cast<std::uint64_t>(ms + 0.5);
    } else {
      return fail("a line starts with @frame or t=seconds");
    }
    words.erase(words.begin());
    if (words.empty()) return fail("no action");
    if (words[0] == "capture") {
      std::string why;
      if (!CaptureName(words, &why)) return fail(why);
    } else if (IsCoreVerb(words[0])) {
      // The event is thrown away; building it here only brings a bad line to light before the
      // script starts. ApplyLine builds it again.
      Event e;
      std::string why;
      if (!BuildEvent(words, &e, &why)) return fail(why);
    }
    line.words = std::move(words);
    // The text is cut from the raw line, not joined from the words, so it keeps its quotes and
    // spacing for messages.
    const std::size_t start = raw.find_first_not_of(" \t", raw.find(key) + key.size());
    line.text = start == std::string::npos ? std::string() : raw.substr(start);
    while (!line.text.empty() && (line.text.back() == ' ' || line.text.back() == '\t'))
      line.text.pop_back();
    parsed.push_back(std::move(line));
  }
  *lines = std::move(parsed);
  return true;
}

bool ApplyDueScriptLines() {
  LayerState& s = State();
  bool any = false;
  // Lines are marked done before they run: what they send may pump again.
  for (std::size_t i = 0; i < s.script.size(); ++i) {
    // Each line is judged by itself, so one that is not yet due does not hold back later ones that
    // are.
    if (s.scriptDone[i] || !Due(s, s.script[i])) continue;
    s.scriptDone[i] = true;
    // A copy keeps the line intact while its handler runs, whatever happens to the script vector
    // meanwhile.
    const ScriptLine line = s.script[i];
    ApplyLine(s, line);
    any = true;
  }
  return any;
}

// Takes the first line not yet done in file order, not the one with the earliest key. A line keyed
// by frame runs at once, without waiting for that frame.
bool ApplyNextScriptLine() {
  LayerState& s = State();
  for (std::size_t i = 0; i < s.script.size(); ++i) {
    if (s.scriptDone[i]) continue;
    const ScriptLine line = s.script[i];
    if (line.byTime && ElapsedMs() < line.timeMs) {
      // With 1000 ms elapsed and a line at t=1.5s, both virtual counters move on by 500. They must
      // move together, since ElapsedMs reads one and the other is the clock value itself.
      const std::uint64_t step = line.timeMs - ElapsedMs();
      s.virtualElapsed += step;
      s.virtualClock += static_cast<DWORD>(step);
    }
    s.scriptDone[i] = true;
    ApplyLine(s, line);
    return true;
  }
  return false;
}

std::string DeadlockDiagnostic() {
  LayerState& s = State();
  std::string text = "WaitMessage would wait forever: the queue is empty and no scripted event "
                     "is pending (frame " + std::to_string(s.framesPresented) + ", clock " +
                     std::to_string(s.virtualClock) + " ms); last events:";
  if (s.recentEvents.empty()) text += " none";
  for (const std::string& e : s.recentEvents) text += " [" + e + "]";
  return text;
}

}  // namespace plat::detail

namespace plat {

Backend& CurrentBackend() {
  detail::LayerState& s = detail::State();
  // While MakeBackend runs, s.backend is still null, so ElapsedMs answers from the virtual clock
  // during construction.
  if (!s.backend) s.backend = detail::MakeBackend(s);
  return *s.backend;
}

}  // namespace plat
