// The driver a fuzz target links in the test build instead of libFuzzer's:
// it runs the target's LLVMFuzzerTestOneInput on an empty input, on every
// file of the corpus folders (or the files) its command line names, then
// on deterministic mutations of them (bytes erased, inserted, changed and
// flipped, integers of every width put in, parts copied, corpora crossed,
// dictionary words put in) until the run count or the time is reached.
// Coverage plays no part: the same seed gives the same inputs every time.
//
// It takes libFuzzer's spelling of the flags it knows, so the same command
// lines drive both:
//   -runs=N             inputs in all (the empty one and the seeds first,
//                       whatever N is); without it only the named inputs run
//   -seed=N             the mutations' seed (default 1)
//   -max_total_time=S   no new mutation after S seconds
//   -timeout=S          an input running longer than S seconds is a finding
//   -malloc_limit_mb=M  one allocation of more than M MB while an input runs
//                       is a finding (default 2048; needs the sanitizers)
//   -max_len=N          mutations grow no longer (default: the longest seed,
//                       or 4096 without seeds)
//   -dict=FILE          words for the mutations (libFuzzer's format)
//   -close_fd_mask=N    1 silences the target's stdout, 2 its stderr (the
//                       driver's and the sanitizers' reports still show)
//   -artifact_prefix=P  where an input that fails is written (crash-N,
//                       oom-N, timeout-N after the prefix)
// Any other flag is refused.  A finding prints what it was and where its
// input went, and the process fails.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);
__attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// The sanitizers' runtime, when the build has it.
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                                    void (*free_hook)(const volatile void*));
__attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));
__attribute__((weak)) void __sanitizer_set_report_fd(void* fd);
__attribute__((weak)) void __sanitizer_print_stack_trace(void);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the signal handlers and hooks need: plain data, set before each run.
int g_report = 2; // the driver's own stderr (kept when the target's is closed)
const std::uint8_t* g_input = nullptr;
size_t g_inputSize = 0;
volatile sig_atomic_t g_running = 0;
volatile sig_atomic_t g_reported = 0;
size_t g_mallocLimit = size_t(2048) << 20;
unsigned g_timeout = 0;
char g_artifactPrefix[4096] = "./";

void Say(const char* text)
{
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = ::write(g_report, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

// Writes the running input as <prefix><kind>-<pid> and names it (once,
// and only while an input runs); only calls that are safe in a signal
// handler.
void SaveInput(const char* kind)
{
    if (g_reported || !g_running) return;
    g_reported = 1;
    char path[4200];
    std::snprintf(path, sizeof path, "%s%s-%ld", g_artifactPrefix, kind, long(::getpid()));
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        while (done < g_inputSize) {
            ssize_t w = ::write(fd, g_input + done, g_inputSize - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        ::close(fd);
    }
    char line[4300];
    std::snprintf(line, sizeof line, "fuzz replay: the input (%lu bytes) is in %s\n",
                  static_cast<unsigned long>(g_inputSize), fd >= 0 ? path : "(it could not be written)");
    Say(line);
}

void OnDeath()
{
    ::alarm(0);
    SaveInput("crash");
}

void OnAbort(int signal)
{
    SaveInput("crash");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// (No stack trace: the alarm may come while the sanitizers symbolize a
// report of their own, under the lock a trace would wait for.  The input
// it names shows where it hangs when replayed.)
void OnAlarm(int)
{
    if (g_reported) return; // a report of another finding is under way
    char line[128];
    std::snprintf(line, sizeof line, "fuzz replay: an input ran longer than %u s\n", g_timeout);
    Say(line);
    SaveInput("timeout");
    ::_exit(70);
}

void OnMalloc(const volatile void*, size_t size)
{
    if (!g_running || size <= g_mallocLimit || g_reported) return;
    char line[160];
    std::snprintf(line, sizeof line, "fuzz replay: out of memory: one allocation of %lu bytes (the limit is %lu MB)\n",
                  static_cast<unsigned long>(size), static_cast<unsigned long>(g_mallocLimit >> 20));
    ::alarm(0);
    Say(line);
    SaveInput("oom");
    if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
    ::_exit(71);
}

void OnFree(const volatile void*) {}

[[noreturn]] void Fail(const std::string& message)
{
    Say(("fuzz replay: " + message + "\n").c_str());
    std::exit(2);
}

// xorshift64*: small, and the same sequence on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t Next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
    bool Coin() { return Next() & 1; }
};

// A dictionary in libFuzzer's format: one word a line, `name="..."` or
// `"..."`, with \\, \" and \xNN escapes; # starts a comment line.
std::vector<Bytes> ReadDictionary(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("the dictionary " + path + " cannot be read");
    std::vector<Bytes> words;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t open = line.find('"', start);
        if (open == std::string::npos || line.back() != '"' || line.size() - 1 <= open)
            Fail(path + ":" + std::to_string(number) + ": a word must stand in double quotes");
        Bytes word;
        for (size_t i = open + 1; i + 1 < line.size(); ++i) {
            char c = line[i];
            if (c != '\\') {
                word.push_back(std::uint8_t(c));
                continue;
            }
            if (i + 2 >= line.size()) Fail(path + ":" + std::to_string(number) + ": an escape is cut short");
            char e = line[++i];
            if (e == '\\' || e == '"') {
                word.push_back(std::uint8_t(e));
            } else if (e == 'x' && i + 2 < line.size() && std::isxdigit(std::uint8_t(line[i + 1])) &&
                       std::isxdigit(std::uint8_t(line[i + 2]))) {
                word.push_back(std::uint8_t(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                Fail(path + ":" + std::to_string(number) + ": an unknown escape");
            }
        }
        if (word.empty()) Fail(path + ":" + std::to_string(number) + ": an empty word");
        words.push_back(std::move(word));
    }
    return words;
}

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("the input " + path.string() + " cannot be read");
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts `value` of `width` bytes at `at`, either byte order.
void PutInteger(Bytes& data, size_t at, std::uint64_t value, size_t width, bool big)
{
    for (size_t b = 0; b < width; ++b) data[at + b] = std::uint8_t(value >> (8 * (big ? width - 1 - b : b)));
}

std::uint64_t GetInteger(const Bytes& data, size_t at, size_t width, bool big)
{
    std::uint64_t value = 0;
    for (size_t b = 0; b < width; ++b) value |= std::uint64_t(data[at + b]) << (8 * (big ? width - 1 - b : b));
    return value;
}

// One change of `data`, kept within `maxLen` bytes.
void MutateOnce(Bytes& data, size_t maxLen, Random& r, const std::vector<Bytes>& corpus,
                const std::vector<Bytes>& words)
{
    static const std::uint64_t kInteresting[] = {
        0,      1,       2,          0x7f,       0x80,       0xff,           0x100,      0x7fff, 0x8000,
        0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull, ~0ull >> 1, ~0ull};
    const size_t kinds = words.empty() ? 10 : 12;
    const size_t kind = r.Below(kinds);
    switch (kind) {
    case 0: // erase a run
        if (data.size() > 1) {
            size_t at = r.Below(data.size());
            size_t n = 1 + r.Below(std::min<size_t>(data.size() - at, 16));
            data.erase(data.begin() + long(at), data.begin() + long(at + n));
        }
        break;
    case 1: // insert one byte, or a run of one value
        if (data.size() < maxLen) {
            size_t n = r.Coin() ? 1 : 1 + r.Below(std::min<size_t>(maxLen - data.size(), 128));
            std::uint8_t value = r.Coin() ? std::uint8_t(r.Next()) : (r.Coin() ? 0 : 0xff);
            data.insert(data.begin() + long(r.Below(data.size() + 1)), n, value);
        }
        break;
    case 2: // change a byte
        if (!data.empty()) data[r.Below(data.size())] = std::uint8_t(r.Next());
        break;
    case 3: // flip a bit
        if (!data.empty()) data[r.Below(data.size())] ^= std::uint8_t(1u << r.Below(8));
        break;
    case 4:   // put in an interesting integer
    case 5: { // or add a small amount to the one there
        size_t width = size_t(1) << r.Below(4);
        if (data.size() < width) break;
        size_t at = r.Below(data.size() - width + 1);
        bool big = r.Coin();
        std::uint64_t value;
        if (kind == 5) {
            value = GetInteger(data, at, width, big) + std::uint64_t(std::int64_t(r.Below(33)) - 16);
        } else {
            switch (r.Below(8)) {
            case 0: value = data.size(); break;
            case 1: value = r.Next(); break;
            default: value = kInteresting[r.Below(std::size(kInteresting))]; break;
            }
            if (r.Coin()) value = ~value + 1; // or its negative
        }
        PutInteger(data, at, value, width, big);
        break;
    }
    case 6: { // copy a part over another place, or in beside it
        if (data.size() < 2) break;
        size_t from = r.Below(data.size());
        size_t n = 1 + r.Below(data.size() - from);
        Bytes part(data.begin() + long(from), data.begin() + long(from + n));
        if (r.Coin()) {
            size_t to = r.Below(data.size() - n + 1);
            std::copy(part.begin(), part.end(), data.begin() + long(to));
        } else if (data.size() + n <= maxLen) {
            data.insert(data.begin() + long(r.Below(data.size() + 1)), part.begin(), part.end());
        }
        break;
    }
    case 7: { // cross with another input of the corpus
        if (corpus.empty()) break;
        const Bytes& other = corpus[r.Below(corpus.size())];
        if (other.empty()) break;
        size_t from = r.Below(other.size());
        size_t n = 1 + r.Below(other.size() - from);
        if (r.Coin() && data.size() >= n) {
            std::copy(other.begin() + long(from), other.begin() + long(from + n),
                      data.begin() + long(r.Below(data.size() - n + 1)));
        } else {
            size_t keep = r.Below(data.size() + 1);
            data.resize(keep);
            data.insert(data.end(), other.begin() + long(from), other.begin() + long(from + n));
        }
        break;
    }
    case 8: // cut the end off
        if (!data.empty()) data.resize(r.Below(data.size()));
        break;
    case 9: { // change a number written in digits
        std::vector<size_t> digits;
        for (size_t i = 0; i < data.size(); ++i)
            if (data[i] >= '0' && data[i] <= '9') digits.push_back(i);
        if (digits.empty()) break;
        size_t at = digits[r.Below(digits.size())];
        static const char* const kNumbers[] = {
            "0", "-1", "65536", "2147483648", "4294967295", "99999999999999999999", "1e308", "nan"};
        const char* number = kNumbers[r.Below(std::size(kNumbers))];
        size_t end = at;
        while (end < data.size() && data[end] >= '0' && data[end] <= '9') ++end;
        data.erase(data.begin() + long(at), data.begin() + long(end));
        data.insert(data.begin() + long(at), number, number + std::strlen(number));
        break;
    }
    case 10:   // put a word in
    case 11: { // or over what stands there
        const Bytes& word = words[r.Below(words.size())];
        if (r.Coin() && data.size() >= word.size()) {
            std::copy(word.begin(), word.end(), data.begin() + long(r.Below(data.size() - word.size() + 1)));
        } else {
            data.insert(data.begin() + long(r.Below(data.size() + 1)), word.begin(), word.end());
        }
        break;
    }
    }
    if (data.size() > maxLen) data.resize(maxLen);
}

// Runs the target on an exact copy of the bytes (a read past their end is
// the sanitizers' to see).
void RunOne(const Bytes& bytes)
{
    std::uint8_t* copy = new std::uint8_t[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    g_input = copy;
    g_inputSize = bytes.size();
    if (g_timeout) ::alarm(g_timeout);
    g_running = 1;
    LLVMFuzzerTestOneInput(copy, bytes.size());
    g_running = 0;
    if (g_timeout) ::alarm(0);
    g_input = nullptr;
    g_inputSize = 0;
    delete[] copy;
}

bool Flag(const std::string& arg, const char* name, std::string* value)
{
    const size_t n = std::strlen(name);
    if (arg.compare(0, n, name) != 0) return false;
    *value = arg.substr(n);
    return true;
}

unsigned long Number(const std::string& flag, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || text[0] == '-')
        Fail("the flag " + flag + " wants a number, not \"" + text + "\"");
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    long runs = -1;
    std::uint64_t seed = 1;
    unsigned long maxTime = 0, maxLen = 0, closeMask = 0;
    bool mallocLimitAsked = false;
    std::string dictionary;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        if (arg.empty()) continue;
        if (arg[0] != '-')
            paths.push_back(arg);
        else if (Flag(arg, "-runs=", &v))
            runs = long(Number("-runs", v));
        else if (Flag(arg, "-seed=", &v))
            seed = Number("-seed", v);
        else if (Flag(arg, "-max_total_time=", &v))
            maxTime = Number("-max_total_time", v);
        else if (Flag(arg, "-timeout=", &v))
            g_timeout = unsigned(Number("-timeout", v));
        else if (Flag(arg, "-malloc_limit_mb=", &v)) {
            g_mallocLimit = size_t(Number("-malloc_limit_mb", v)) << 20;
            mallocLimitAsked = true;
        } else if (Flag(arg, "-max_len=", &v))
            maxLen = Number("-max_len", v);
        else if (Flag(arg, "-dict=", &v))
            dictionary = v;
        else if (Flag(arg, "-close_fd_mask=", &v))
            closeMask = Number("-close_fd_mask", v);
        else if (Flag(arg, "-artifact_prefix=", &v)) {
            if (v.size() >= sizeof g_artifactPrefix) Fail("the artifact prefix is too long");
            std::strcpy(g_artifactPrefix, v.c_str());
        } else if (Flag(arg, "-print_final_stats=", &v)) {
        } else
            Fail("unknown flag " + arg + " (see tests/fuzz/fuzz_replay.cpp)");
    }

    std::vector<Bytes> corpus;
    for (const std::string& p : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(p, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(p, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            if (error) Fail("the folder " + p + " cannot be listed");
            std::sort(files.begin(), files.end());
            for (const auto& f : files) corpus.push_back(ReadFile(f));
        } else if (std::filesystem::is_regular_file(p, error)) {
            corpus.push_back(ReadFile(p));
        } else {
            Fail("no such input or folder: " + p);
        }
    }
    const std::vector<Bytes> words = dictionary.empty() ? std::vector<Bytes>{} : ReadDictionary(dictionary);
    if (maxLen == 0) {
        for (const Bytes& b : corpus) maxLen = std::max<unsigned long>(maxLen, b.size());
        if (corpus.empty()) maxLen = 4096;
    }

    if (closeMask & 2) {
        g_report = ::dup(2);
        if (g_report < 0) Fail("stderr cannot be kept");
        if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(g_report)));
    }
    if (closeMask) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null < 0) Fail("/dev/null cannot be opened");
        if (closeMask & 1) ::dup2(null, 1);
        if (closeMask & 2) ::dup2(null, 2);
        ::close(null);
    }
    if (__sanitizer_install_malloc_and_free_hooks)
        __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    else if (mallocLimitAsked)
        Fail("-malloc_limit_mb needs a build with the sanitizers");
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(OnDeath);
    ::signal(SIGABRT, OnAbort);
    ::signal(SIGALRM, OnAlarm);

    const auto started = std::chrono::steady_clock::now();
    // The empty input first, as libFuzzer does, then every seed.
    RunOne(Bytes{});
    for (const Bytes& b : corpus) RunOne(b);
    long done = long(corpus.size()) + 1;
    long mutations = 0;
    Random r{seed * 0x9E3779B97F4A7C15ull + 1};
    const std::vector<Bytes> bases = corpus.empty() ? std::vector<Bytes>{Bytes{}} : corpus;
    while (done < runs) {
        if (maxTime && std::chrono::steady_clock::now() - started >= std::chrono::seconds(maxTime)) break;
        Bytes data = bases[r.Below(bases.size())];
        for (size_t n = 1 + r.Below(4); n > 0; --n) MutateOnce(data, maxLen, r, corpus, words);
        RunOne(data);
        ++done;
        ++mutations;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[256];
    std::snprintf(line, sizeof line, "fuzz replay: %s: %lu seeds and %ld mutations in %.1f s, no finding\n",
                  name.c_str(), static_cast<unsigned long>(corpus.size()), mutations, seconds);
    Say(line);
    return 0;
}
