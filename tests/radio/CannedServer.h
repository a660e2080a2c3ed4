// A loopback stream server that answers every request with a canned response
// head, kept as data by the test, followed by real MP3 audio (a sine tone
// made once with ffmpeg) at the stream's bit rate after a burst, as stations
// send it. For header lines that a real Icecast never writes exactly so.
// The server runs on a thread of its own; the test thread sets it up.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace radiotest {

class CannedServer {
public:
    // `head`: status line and header lines, each ending in CRLF, without the
    // closing empty line.
    explicit CannedServer(std::string head, int toneHz = 660);
    ~CannedServer();
    CannedServer(const CannedServer &) = delete;
    CannedServer &operator=(const CannedServer &) = delete;

    std::string url() const;   // http://127.0.0.1:PORT/stream
    int requests() const { return m_requests.load(); }

private:
    void run();
    void serve(int fd);

    std::string m_head;
    std::string m_audio;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::vector<std::thread> m_clients;
    std::thread m_thread;
};

// `seconds` of a `hz` sine tone as 128 kbit/s MP3 (ffmpeg), made once per tone.
const std::string &mp3Tone(int hz, int seconds = 20);

} // namespace radiotest
