// A stand-in target for the replay driver's own tests: an input that holds
// the word "PROBE" does what REPLAY_PROBE names (abort, a 40 MB allocation,
// three seconds' sleep, a read past its end), anything else nothing.  The
// driver must reach the word through its dictionary and report each kind.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const std::string mode = std::getenv("REPLAY_PROBE") ? std::getenv("REPLAY_PROBE") : "";
    static const char word[] = "PROBE";
    if (std::search(data, data + size, word, word + 5) == data + size) return 0;
    if (mode == "abort") std::abort();
    if (mode == "allocate") {
        std::vector<char> big(size_t(40) << 20);
        return big[size];
    }
    if (mode == "sleep") ::sleep(3);
    if (mode == "overread") return data[size];
    return 0;
}
