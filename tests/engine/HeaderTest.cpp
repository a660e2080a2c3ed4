// What engine/bass.h tells a caller, held against the code: its error codes
// in numeric order, each with a text of its own from BASS_ErrorText, and the
// limits its comments state, as the constants the engine runs on.
#include "engine/bass.h"
#include "engine/download.h"
#include "engine/icy.h"
#include "engine/playlist.h"
#include "engine/stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string header()
{
    std::ifstream f(ENGINE_BASS_H);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The header's comments as one line, so that a phrase broken over two lines
// is still found.
std::string comments(const std::string &text)
{
    std::string out;
    const std::regex comment(R"(/\*([\s\S]*?)\*/)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), comment); it != std::sregex_iterator(); ++it) {
        std::string c = (*it)[1];
        c = std::regex_replace(c, std::regex(R"(\n\s*\*?\s*)"), " ");
        out += c + ' ';
    }
    return out;
}

struct Code {
    std::string name;
    int value;
};

std::vector<Code> errorCodes(const std::string &text)
{
    std::vector<Code> codes;
    const std::regex define(R"(#define (BASS_OK|BASS_ERROR_\w+) (-?\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), define); it != std::sregex_iterator(); ++it)
        codes.push_back({(*it)[1], std::stoi((*it)[2])});
    return codes;
}

TEST(Header, ErrorCodesAreInNumericOrderEachWithItsOwnText)
{
    const std::vector<Code> codes = errorCodes(header());
    ASSERT_GE(codes.size(), 19u) << "the error codes of " << ENGINE_BASS_H;
    const std::string generic = BASS_ErrorText(INT_MAX);
    std::map<std::string, std::string> seen; // text -> code
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Code &c = codes[i];
        if (i > 0) {
            EXPECT_LT(codes[i - 1].value, c.value) << codes[i - 1].name << " comes before " << c.name;
        }
        const char *text = BASS_ErrorText(c.value);
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_NE(text, generic) << c.name << " has only the text of an unknown code";
        EXPECT_FALSE(std::string(text).empty()) << c.name;
        auto [it, fresh] = seen.emplace(text, c.name);
        EXPECT_TRUE(fresh) << c.name << " and " << it->second << " share the text \"" << text << "\"";
    }
}

TEST(Header, AnUnknownErrorCodeHasTheGenericText)
{
    std::set<int> known;
    for (const Code &c : errorCodes(header()))
        known.insert(c.value);
    const std::string generic = BASS_ErrorText(INT_MAX);
    EXPECT_FALSE(generic.empty());
    for (int code : {4, 7, 9, 45, 1000, -2, INT_MIN, INT_MAX}) {
        ASSERT_FALSE(known.count(code)) << code;
        const char *text = BASS_ErrorText(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_EQ(text, generic) << code;
    }
}

// Each limit the header states, written from the constant the code uses: a
// change to either without the other fails here.
TEST(Header, StatedLimitsAreTheCodes)
{
    using namespace engine;
    const std::string text = comments(header());
    auto seconds = [](double s) {
        std::ostringstream os;
        os << s << " s";
        return os.str();
    };
    const std::string rows[] = {
        // the download buffer (BASS_FILEPOS_END) and what lies behind it
        "held to between " + seconds(kMinEndMs / 1000.0) + " and " + seconds(kEndMs / 1000.0),
        "to between " + std::to_string(kMinEndBytes / 1024) + " KiB and 512 KiB",
        "up to " + seconds(kStoreMs / 1000.0) + " of a burst (at most " + std::to_string(kMaxStoreBytes >> 20)
            + " MiB)",
        seconds(kPcmSeconds) + " of decoded audio is kept ahead of the output",
        // hostile servers
        "at most " + std::to_string(kMaxHeadBytes / 1024) + " KiB, " + std::to_string(kMaxHeadLines) + " lines",
        "a metadata block is at most " + std::to_string(kMaxMetaBlock) + " bytes",
        "a playlist is read up to " + std::to_string(kMaxPlaylistBytes / 1024) + " KiB, "
            + std::to_string(kMaxPlaylistEntries) + " entries, " + std::to_string(kMaxPlaylistDepth) + " levels",
        "at most " + std::to_string(kMaxOpenAttempts) + " URLs are tried per BASS_StreamCreateURL",
    };
    for (const std::string &row : rows)
        EXPECT_NE(text.find(row), std::string::npos) << "bass.h does not say: " << row;
    EXPECT_EQ(downloadBufferBytes(100000, 5000), 512u * 1024) << "the ceiling the header states";
}

} // namespace
