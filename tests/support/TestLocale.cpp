#include "TestLocale.h"

#include <clocale>
#include <cstdlib>
#include <stdexcept>

#ifndef VAVUR_TEST_LOCALES
#error "VAVUR_TEST_LOCALES names the folder of the generated locales"
#endif

namespace vavurtest {

std::string localeFolder() { return VAVUR_TEST_LOCALES; }

ProcessLocale::ProcessLocale(const std::string &name)
{
    // glibc reads LOCPATH at every setlocale; the folder holds only the
    // listeners' locales, "C" is built in.
    ::setenv("LOCPATH", localeFolder().c_str(), 1);
    if (!std::setlocale(LC_ALL, name.c_str())) {
        std::setlocale(LC_ALL, "C");
        throw std::runtime_error("locale " + name + " is not in " + localeFolder()
                                 + " (made by scripts/locales.sh while building)");
    }
}

ProcessLocale::~ProcessLocale() { std::setlocale(LC_ALL, "C"); }

std::vector<std::pair<std::string, std::string>> localeEnvironment(const std::string &name)
{
    return {{"LOCPATH", localeFolder()}, {"LC_ALL", name}, {"LANG", name}};
}

} // namespace vavurtest
