// The few socket calls the C++ test servers make, the same on POSIX and on
// Winsock (the Windows tests under Wine): the socket type, poll, close and
// the send flags, waking a blocked accept(). Any thread. On Windows, including this starts Winsock once
// per program before main() runs.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

namespace testsock {
using Socket = SOCKET;
using PollFd = WSAPOLLFD;
inline constexpr Socket Invalid = INVALID_SOCKET;
inline constexpr int NoSignal = 0; // Winsock raises no SIGPIPE
inline constexpr int ShutBoth = SD_BOTH;
inline int poll(PollFd *p, unsigned long n, int ms) { return ::WSAPoll(p, n, ms); }
inline void close(Socket s) { ::closesocket(s); }
// Sockets no child process inherits (Windows sockets are not inherited by
// a process started without handle inheritance).
inline Socket tcpSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline Socket acceptClient(Socket l) { return ::accept(l, nullptr, nullptr); }
// Wakes a thread blocked in accept(): on Winsock only closing the socket does.
inline void stopListening(Socket &s)
{
    ::closesocket(s);
    s = Invalid;
}
inline void setReceiveTimeout(Socket s, int seconds)
{
    const DWORD ms = DWORD(seconds) * 1000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
}
struct Startup {
    Startup()
    {
        WSADATA d;
        ::WSAStartup(MAKEWORD(2, 2), &d);
    }
};
inline const Startup startup;
} // namespace testsock
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsock {
using Socket = int;
using PollFd = pollfd;
inline constexpr Socket Invalid = -1;
inline constexpr int NoSignal = MSG_NOSIGNAL;
inline constexpr int ShutBoth = SHUT_RDWR;
inline int poll(PollFd *p, nfds_t n, int ms) { return ::poll(p, n, ms); }
inline void close(Socket s) { ::close(s); }
inline Socket tcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline Socket acceptClient(Socket l) { return ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC); }
inline void stopListening(Socket &s) { ::shutdown(s, SHUT_RDWR); }
inline void setReceiveTimeout(Socket s, int seconds)
{
    timeval tv{seconds, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
} // namespace testsock
#endif
