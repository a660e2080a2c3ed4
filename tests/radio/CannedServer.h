// A loopback stream server that answers every request with a canned response
// head, kept as data by the test, followed by real MP3 audio (a sine tone
// made once with ffmpeg) at the stream's bit rate after a burst, as stations
// send it. For header lines that a real Icecast never writes exactly so.
// The sockets and threads are LoopbackServer's; this only says what to send.
#pragma once

#include "LoopbackServer.h"

#include <string>

namespace radiotest {

class CannedServer {
public:
    // `head`: status line and header lines, each ending in CRLF, without the
    // closing empty line.
    explicit CannedServer(std::string head, int toneHz = 660);
    CannedServer(const CannedServer &) = delete;
    CannedServer &operator=(const CannedServer &) = delete;

    std::string url() const; // http://127.0.0.1:PORT/stream
    int requests() const { return m_server.connections(); }

private:
    void serve(const LoopbackServer::Conn &c) const;

    std::string m_head;
    std::string m_audio;
    // Last, so that its threads are joined before the texts they send go.
    LoopbackServer m_server;
};

// `seconds` of a `hz` sine tone as 128 kbit/s MP3 (ffmpeg), made once per tone.
const std::string &mp3Tone(int hz, int seconds = 20);

} // namespace radiotest
