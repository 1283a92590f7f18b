#include "physics/base/system.h"

#include <cstdlib>
#include <cstring>

#include "physics/base/stream.h"

namespace {

struct SingletonEntry {
    phBaseObject* object;
    void* slot;
    void (*clear)(void* slot);
};

// One suppressed error location; the file name is a duplicated string.
struct Suppression {
    char* file;
    int32_t line;
};

// The suppression list, a singleton on the cleanup list.
class SuppressionList : public phBaseObject {
public:
    ~SuppressionList() override
    {
        for (Suppression& s : entries)
            phDeallocate(s.file, static_cast<uint32_t>(std::strlen(s.file) + 1), MEMCLASS_STRING);
    }
    phMemoryClass memoryClass() const override { return MEMCLASS_SINGLETON; }
    phArray<Suppression> entries;
};

// Process lifetime, bracketed by init and quit.
struct BaseState {
    bool initialized = false;
    phArray<SingletonEntry>* cleanup = nullptr; // created by init (or the first registration)
    SuppressionList* suppressions = nullptr;
};
BaseState g_base;

void ensureCleanupList()
{
    if (g_base.cleanup) return;
    // The list is the allocator's own bookkeeping, so it comes straight from
    // the host allocator rather than as a tracked physics object.
    void* block = phAllocate(sizeof(phArray<SingletonEntry>), MEMCLASS_SINGLETON);
    g_base.cleanup = ::new (block) phArray<SingletonEntry>();
}

void printBanner(phOstream& out)
{
    out.write("-------------------------------------\n");
    out.printf(" Physics Core - Version(%d) Build(%d)\n", 4545, 20021015);
    out.write(" Client version\n");
    out.write(" Base system initialized.             \n");
    out.write("--------------------------------------\n");
    out.flush();
}

// Case-insensitive comparison of the first `n` characters, folding 'A'..'Z'.
bool startsWithNoCase(const char* text, const char* prefix, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
        if (a == '\0') return true;
    }
    return true;
}

// The part of a path after its last '\', then after its last '/'.
const char* baseName(const char* path)
{
    if (const char* p = std::strrchr(path, '\\')) path = p + 1;
    if (const char* p = std::strrchr(path, '/')) path = p + 1;
    return path;
}

bool isSuppressed(const char* file, int32_t line)
{
    if (!g_base.suppressions || g_base.suppressions->entries.size == 0 || !file) return false;
    const char* name = baseName(file);
    size_t n = std::strlen(name);
    for (const Suppression& s : g_base.suppressions->entries)
        if (s.line == line && startsWithNoCase(s.file, name, n)) return true;
    return false;
}

void writeReport(const char* title, const char* message, const char* file, int32_t line)
{
    phOstream& err = phReportStreams::getInstance()->err;
    err.write(file ? file : "");
    err.put(':');
    err.writeInt(line);
    err.write(": ");
    err.write(title ? title : "");
    err.write(" : '");
    err.write(message ? message : "");
    err.write("'");
    err.endl();
}

} // namespace

phReportHook phErrorHook = phDefaultErrorReport;
phReportHook phWarningHook = phDefaultWarningReport;

int32_t phBaseSystem::init()
{
    if (g_base.initialized) return 0;
    ensureCleanupList();
    phInstallStreamFactory(phNew<phDefaultStreamFactory>(MEMCLASS_DEFAULT));
    // A report made before start-up found no factory; open those streams now
    // so that the banner and later reports are not lost.
    if (phReportStreams* streams = phFindReportStreams()) streams->reopenRefused();
    g_base.initialized = true;
    printBanner(phReportStreams::getInstance()->out);
    return 0;
}

int32_t phBaseSystem::quit()
{
    if (!g_base.initialized) return 0;
    phRemoveStreamFactories();
    phArray<SingletonEntry>* list = g_base.cleanup;
    // A singleton's destructor may register another; walk by index.
    for (int32_t i = 0; i < list->size; ++i) {
        SingletonEntry e = (*list)[i];
        e.clear(e.slot);
        delete e.object;
    }
    g_base.suppressions = nullptr;
    list->~phArray<SingletonEntry>();
    phFree(list);
    g_base.cleanup = nullptr;
    g_base.initialized = false;
    return 0;
}

bool phBaseSystem::isInitialized() { return g_base.initialized; }

void phBaseSystem::registerSingletonEntry(phBaseObject* object, void* slot, void (*clear)(void*))
{
    // A singleton used before init still lands on the list, which init would
    // otherwise create.
    ensureCleanupList();
    g_base.cleanup->pushBack({object, slot, clear});
}

void phBaseSystem::suppressError(const char* file, int32_t line)
{
    if (!g_base.suppressions) {
        g_base.suppressions = phNew<SuppressionList>(MEMCLASS_SINGLETON);
        registerSingleton(g_base.suppressions, &g_base.suppressions);
    }
    size_t n = std::strlen(file) + 1;
    char* copy = static_cast<char*>(phAllocate(static_cast<uint32_t>(n), MEMCLASS_STRING));
    std::memcpy(copy, file, n);
    g_base.suppressions->entries.pushBack({copy, line});
}

void phDefaultErrorReport(const char* title, const char* message, const char* file, int32_t line)
{
    if (isSuppressed(file, line)) return;
    writeReport(title, message, file, line);
    std::abort();
}

void phDefaultWarningReport(const char* title, const char* message, const char* file, int32_t line)
{
    writeReport(title, message, file, line);
}
