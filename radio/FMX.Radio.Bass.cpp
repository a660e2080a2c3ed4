#include "radio/FMX.Radio.Bass.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <iterator>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <limits.h>
#  include <unistd.h>
#endif

namespace bass {

#define VAVUR_BASS_TYPED(n) decltype(&::n) n = nullptr;
#define VAVUR_BASS_UNTYPED(n) BassProc n = nullptr;
VAVUR_BASS_ENTRY_POINTS(VAVUR_BASS_TYPED, VAVUR_BASS_UNTYPED)
#undef VAVUR_BASS_TYPED
#undef VAVUR_BASS_UNTYPED

#define VAVUR_BASS_ROW(n) {#n, reinterpret_cast<void **>(&n)},
const BassEntryPoint BassEntryPoints[BassEntryPointCount] = {
    VAVUR_BASS_ENTRY_POINTS(VAVUR_BASS_ROW, VAVUR_BASS_ROW)};
#undef VAVUR_BASS_ROW

#ifdef _WIN32
const char *const BassLibraryFile = "bass.dll";
#else
const char *const BassLibraryFile = "libbass.so";
#endif
// The plug-in keeps its published name on every system; when the file is
// missing the engine simply plays what it decodes itself.
const char *const BassPluginFile = "libbass.dll";

void *BassLibraryHandle = nullptr;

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
    for (const BassEntryPoint &e : BassEntryPoints)
        *e.slot = nullptr;
}

} // namespace

QString BassLibraryPath = executableFolder();

void LoadBassLibrary()
{
    FreeBassLibrary();
    const QString file = BassLibraryPath + QLatin1String(BassLibraryFile);
#ifdef _WIN32
    HMODULE h = LoadLibraryW(reinterpret_cast<const wchar_t *>(file.utf16()));
    BassLibraryHandle = h;
    if (!h)
        return;
    for (const BassEntryPoint &e : BassEntryPoints)
        *e.slot = reinterpret_cast<void *>(GetProcAddress(h, e.name));
#else
    // RTLD_LOCAL: the engine's names must not shadow anything of ours.
    BassLibraryHandle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!BassLibraryHandle)
        return;
    for (const BassEntryPoint &e : BassEntryPoints)
        *e.slot = dlsym(BassLibraryHandle, e.name);
#endif
}

void FreeBassLibrary()
{
    clearEntryPoints();
    if (!BassLibraryHandle)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(BassLibraryHandle));
#else
    dlclose(BassLibraryHandle);
#endif
    BassLibraryHandle = nullptr;
}

void ShutDownBassLibrary()
{
    if (BassLibraryHandle && BASS_Free)
        BASS_Free();
}

namespace {
// Load at program start; at exit end the engine's threads and leave its code
// to the end of the process.
struct LibraryLifetime {
    LibraryLifetime() { LoadBassLibrary(); }
    ~LibraryLifetime() { ShutDownBassLibrary(); }
} lifetime;
} // namespace

} // namespace bass
