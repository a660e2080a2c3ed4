// Names of parameterised test cases. ctest registers every case under its
// name, so the name says which case it is and stays the same from run to run
// (ctest's timing history and --rerun-failed go by it); GoogleTest allows
// letters, digits and '_' only.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, UpdateGet, testing::ValuesIn(kCases),
//       [](const auto &info) { return vavurtest::caseName(info.param.path); });
//
// Header only; any thread.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vavurtest {

// `text` with every run of other characters turned into one '_' and none at
// either end: "/status/404/k1000.bin" gives "status_404_k1000_bin".
inline std::string caseName(std::string_view text)
{
    std::string out;
    bool gap = false;
    for (const char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            if (gap && !out.empty())
                out += '_';
            out += ch;
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

// A number as it reads in a name: 2.5 gives "2_5", 2.0 gives "2".
inline std::string caseName(double value)
{
    std::string s = std::to_string(value);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    return caseName(std::string_view(s));
}

} // namespace vavurtest
