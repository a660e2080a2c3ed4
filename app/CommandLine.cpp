#include "app/CommandLine.h"

#include "app/StartUp.h"

#include <cstdlib>
#include <string_view>

namespace commandline {
namespace {

struct Texts {
    const char *help;
    const char *version;
    const char *unknown; // printf format: the argument
    const char *usage;
};

// The settings' path is the one of store/Settings.h for a listener without
// XDG_CONFIG_HOME; the manual page tells the rest.
constexpr Texts Turkish{
    "Korvel Vavur, Türkçe arayüzlü internet radyosu çalar.\n"
    "\n"
    "Kullanım: vavur [SEÇENEK]\n"
    "\n"
    "  --help     bu yardımı gösterir ve çıkar\n"
    "  --version  sürümü gösterir ve çıkar\n"
    "\n"
    "Seçeneksiz başlatıldığında ana pencere açılır. Veritabanı ayarları\n"
    "~/.config/Korvel/Vavur.ini dosyasındadır; eksikse ayarlar penceresi açılır.\n"
    "Ayrıntılar: man vavur\n",
    "Korvel Vavur %s\n",
    "vavur: bilinmeyen argüman: \"%s\"\n",
    "Kullanım: vavur [--help | --version]\n",
};

constexpr Texts English{
    "Korvel Vavur, an internet radio player with a Turkish interface.\n"
    "\n"
    "Usage: vavur [OPTION]\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Without an option the main window opens. The database settings are in\n"
    "~/.config/Korvel/Vavur.ini; when some are missing the settings window opens.\n"
    "Details: man vavur\n",
    "Korvel Vavur %s\n",
    "vavur: unknown argument: \"%s\"\n",
    "Usage: vavur [--help | --version]\n",
};

const char *firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const char *v = std::getenv(name);
        if (v && *v)
            return v;
    }
    return "";
}

} // namespace

bool englishMessages()
{
    const std::string_view locale = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
    return locale == "en" || locale.starts_with("en_") || locale.starts_with("en.") || locale.starts_with("en@");
}

std::optional<int> answer(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    if (argc <= 1)
        return std::nullopt;
    const Texts &t = englishMessages() ? English : Turkish;
    const std::string_view arg = argv[1];
    // One option alone: a second argument is as unknown as a wrong first one.
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
        std::fputs(t.help, out);
        return 0;
    }
    if (argc == 2 && arg == "--version") {
        // The C locale's point: nothing has called setlocale() yet.
        char version[32];
        std::snprintf(version, sizeof version, "%.1f", StartUp::OwnVersion);
        std::fprintf(out, t.version, version);
        return 0;
    }
    // The first argument that is no option, else the one after an option.
    const bool known = arg == "--help" || arg == "-h" || arg == "--version";
    const char *wrong = known ? argv[2] : argv[1];
    std::fprintf(err, t.unknown, wrong);
    std::fputs(t.usage, err);
    return 2;
}

} // namespace commandline
