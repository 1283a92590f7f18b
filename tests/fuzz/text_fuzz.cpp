// Feeds arbitrary bytes as a language table the way the game reads its
// tables: "language.txt" naming the language, then the platform table and
// the plain table of that language from a folder, with a variable defined
// before them; every text stored is looked up by id and occurrence and
// expanded again, so a line the reader let through is read to its end.
#include <cstring>
#include <string>

#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/core/wad.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // The first byte chooses where the input goes: the language word file
    // (odd) or the English tables (even), so both readers see every input.
    const bool languageFile = size > 0 && (data[0] & 1);
    fuzz::PutFile("DATA/language/language.txt", languageFile ? data : reinterpret_cast<const std::uint8_t*>("german\n"),
                  languageFile ? size : 7);
    for (const char* table : {"DATA/language/english_PC.txt", "DATA/language/english.txt",
                              "DATA/language/german_PC.txt", "DATA/language/german.txt"})
        fuzz::PutFile(table, data, size);
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Text_Open();
    Text_SetVariable("<SIZE>", "1");
    Text_LoadLanguage("language");

    // Every id the input could name: the text before each '=' of each line.
    const std::string input(reinterpret_cast<const char*>(data), size);
    char text[TEXT_MAX_LENGTH + 1];
    size_t start = 0;
    for (int lines = 0; start < input.size() && lines < 256; ++lines) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string id = line.substr(0, eq);
            const uint32_t hash = Text_HashId(id.c_str());
            const uint32_t count = Text_CountByHash(hash);
            for (uint32_t i = 0; i <= count && i < 8; ++i) {
                if (Text_GetByHash(hash, i, text)) {
                    volatile size_t length = std::strlen(text);
                    (void)length;
                }
                Text_Exists(id.c_str(), i);
            }
            if (TextVariable* v = Text_FindVariable(id.c_str())) Text_ApplyVariables(text, v->value);
        }
        start = end + 1;
    }
    Text_Close();
    Wad_Shutdown();
    File_Shutdown();
    return 0;
}
