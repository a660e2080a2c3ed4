/*
 * Sends one blocking GET over a plain TCP socket, collects the reply until the server closes the
 * connection, and splits it into status, headers and body. httpGet reports failures as text in its
 * result. setIcecastTitle builds an admin request on top of it and throws unless the update is
 * confirmed; urlEncode and base64 prepare the query values and the login for such requests.
 */
#include "HttpGet.h"
#include "Sockets.h"
#include "TestEnv.h"

#ifndef _WIN32
#include <netdb.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vavurtest {
namespace {

// Three bytes make 24 bits, written as four characters of 6 bits: "a:b" gives 24, 19, 41, 34,
// which is "YTpi". The casts keep bytes above 127 from being sign-extended into the other bits.
std::string base64(const std::string &in)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One byte left over gives two characters and two '=' ("a" becomes "YQ=="); two give three and
    // one ("ab" becomes "YWI=").
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

} // namespace

std::string urlEncode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that isalnum gets a valid argument and c >> 4 stays within the hex table. The
    // bytes C5 9F of "ş" become "%C5%9F".
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

HttpResult httpGet(const std::string &url, const std::string &basicAuth, std::chrono::milliseconds timeout)
{
    HttpResult r;
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) {
        r.error = "not an http:// URL: " + url;
        return r;
    }
    std::string rest = url.substr(scheme.size());
    // "localhost:8000/live" splits into host "localhost", port "8000" and path "/live". Without a
    // slash, substr(0, npos) takes everything as the host part and the path becomes "/".
    size_t slash = rest.find('/');
    std::string hostport = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = hostport, port = "80";
    if (size_t c = hostport.rfind(':'); c != std::string::npos) {
        host = hostport.substr(0, c);
        port = hostport.substr(c + 1);
    }
    addrinfo hints{}, *ai = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &ai); e != 0) {
        r.error = gai_strerror(e);
        return r;
    }
    testsock::Socket fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd == testsock::Invalid || ::connect(fd, ai->ai_addr, int(ai->ai_addrlen)) != 0) {
        r.error = std::string("connect: ") + strerror(errno);
        freeaddrinfo(ai);
        if (fd != testsock::Invalid)
            testsock::close(fd);
        return r;
    }
    freeaddrinfo(ai);
    // With HTTP/1.0 the server closes the connection after its reply, so the read loop can take
    // the close as the end of the body.
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + hostport + "\r\nUser-Agent: vavur-tests\r\n";
    if (!basicAuth.empty())
        req += "Authorization: Basic " + base64(basicAuth) + "\r\n";
    req += "\r\n";
    if (::send(fd, req.data(), int(req.size()), testsock::NoSignal) != int(req.size())) {
        r.error = "send failed";
        testsock::close(fd);
        return r;
    }
    std::string data;
    // One deadline for the whole reply: data arriving in small pieces does not extend it.
    auto end = std::chrono::steady_clock::now() + timeout;
    char buf[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.error = "timed out";
            break;
        }
        testsock::PollFd p{fd, POLLIN, 0};
        if (testsock::poll(&p, 1, int(left.count())) <= 0)
            continue;
        const int n = int(::recv(fd, buf, int(sizeof buf), 0));
        if (n <= 0)
            break;
        data.append(buf, size_t(n));
    }
    testsock::close(fd);
    size_t hend = data.find("\r\n\r\n");
    if (hend == std::string::npos || data.rfind("HTTP/", 0) != 0) {
        // An earlier "timed out" is kept as the more exact cause.
        if (r.error.empty())
            r.error = "no HTTP response";
        return r;
    }
    r.headers = data.substr(0, hend);
    r.body = data.substr(hend + 4);
    // Takes the number after the first space: "HTTP/1.0 200 OK" gives 200, as atoi stops at the
    // next space.
    r.status = std::atoi(data.c_str() + data.find(' ') + 1);
    return r;
}

void setIcecastTitle(const std::string &mountUrl, const std::string &title)
{
    const std::string base = requireEnv("VAVUR_ICECAST");
    if (mountUrl.rfind(base, 0) != 0)
        throw std::runtime_error(mountUrl + " is not a mount of " + base);
    std::string mount = mountUrl.substr(base.size());
    HttpResult r = httpGet(base + "/admin/metadata?mount=" + urlEncode(mount)
                               + "&mode=updinfo&charset=UTF-8&song=" + urlEncode(title),
                           "admin:" + requireEnv("VAVUR_ICECAST_ADMIN_PASSWORD"));
    // Status 200 alone does not count; the body has to report success too.
    if (r.status != 200 || r.body.find("successful") == std::string::npos)
        throw std::runtime_error("Icecast refused the title update of " + mount + ": " + std::to_string(r.status) + " "
                                 + r.error + " " + r.body);
}

} // namespace vavurtest
