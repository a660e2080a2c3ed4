#include "radio/EngineLibrary.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace bass {

#define VAVUR_BASS_TYPED(n) decltype(&::n) n = nullptr;
#define VAVUR_BASS_UNTYPED(n) UntypedEntryPoint n = nullptr;
VAVUR_BASS_ENTRY_POINTS(VAVUR_BASS_TYPED, VAVUR_BASS_UNTYPED)
#undef VAVUR_BASS_TYPED
#undef VAVUR_BASS_UNTYPED

#define VAVUR_BASS_ROW(n) {#n, reinterpret_cast<void **>(&n)},
const EntryPoint entryPoints[EntryPointCount] = {VAVUR_BASS_ENTRY_POINTS(VAVUR_BASS_ROW, VAVUR_BASS_ROW)};
#undef VAVUR_BASS_ROW

#ifdef _WIN32
const char *const libraryFileName = "bass.dll";
#else
const char *const libraryFileName = "libbass.so";
#endif
// The plug-in keeps its published name on every system; when the file is
// missing the engine simply plays what it decodes itself.
const char *const pluginFileName = "libbass.dll";

void *libraryHandle = nullptr;

namespace {

// The executable's folder, found without the application object: the library
// is loaded before main() runs.
QString executableFolder()
{
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    const QString file = QString::fromWCharArray(buf, int(n));
#else
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    const QString file = n > 0 ? QString::fromLocal8Bit(buf, n) : QString();
#endif
    if (file.isEmpty())
        return {};
    return QFileInfo(file).absolutePath() + QLatin1Char('/');
}

void clearEntryPoints()
{
    for (const EntryPoint &e : entryPoints)
        *e.slot = nullptr;
}

} // namespace

QString libraryFolder = executableFolder();

void loadEngineLibrary()
{
    unloadEngineLibrary();
    const QString file = libraryFolder + QLatin1String(libraryFileName);
#ifdef _WIN32
    HMODULE h = LoadLibraryW(reinterpret_cast<const wchar_t *>(file.utf16()));
    libraryHandle = h;
    if (!h)
        return;
    for (const EntryPoint &e : entryPoints)
        *e.slot = reinterpret_cast<void *>(GetProcAddress(h, e.name));
#else
    // RTLD_LOCAL: the engine's names must not shadow anything of ours.
    libraryHandle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!libraryHandle)
        return;
    for (const EntryPoint &e : entryPoints)
        *e.slot = dlsym(libraryHandle, e.name);
#endif
}

void unloadEngineLibrary()
{
    clearEntryPoints();
    if (!libraryHandle)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(libraryHandle));
#else
    dlclose(libraryHandle);
#endif
    libraryHandle = nullptr;
}

void shutDownEngineLibrary()
{
    if (libraryHandle && BASS_Free)
        BASS_Free();
}

namespace {
// Load at program start; at exit end the engine's threads and leave its code
// to the end of the process.
struct LibraryLifetime {
    LibraryLifetime() { loadEngineLibrary(); }
    ~LibraryLifetime() { shutDownEngineLibrary(); }
} lifetime;
} // namespace

} // namespace bass
