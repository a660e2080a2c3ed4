// 189 bytes from the middle of an AAC (ADTS) frame, as a local Icecast sent
// them to a listener who joined mid-stream; the stream's next frame header
// follows them. They hold a chance sync word ("ff ff 67 7a ...") that a
// decoder which trusts the first sync word takes for a frame, and then
// opens without a sampling rate.
#ifndef KORVEL_TESTS_AAC_JOIN_TAIL_H
#define KORVEL_TESTS_AAC_JOIN_TAIL_H

#include <string>

inline std::string aacJoinTail()
{
    const std::string hex =
        "56aa637d3456bd9bfb2ac32e888d8376d6604208ae1cef53a790dadc18a62c31930f92d49bdbbbc3be0e9f4c566a65cd12d0"
        "9df1bbaf7266e2f4a7dfe3abb77f58e53792328e9e521ab29ae2de9eca99d3449afefabc0dbe59bd471a3b3e61a97f37dbd7"
        "dd3db61d10d8e1e3eef66ee4b352b4f77cdbea250c142b5d99286a56e8733356d193745d0df15b0ca3f4795fb63effff677a"
        "ffafdf9152b389739e3995557ceb9eaa5558000000000000000000000000000000000000000007";
    std::string b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
}

#endif
