// A minimal HTTP/1.0 client for test fixtures: talks to the local Icecast
// (admin calls) and the fault server (request log). Plain http:// only,
// blocking, one request per connection. Any thread.
#pragma once

#include <chrono>
#include <string>

namespace vavurtest {

struct HttpResult {
    int status = 0;      // 0 when no response came
    std::string headers; // raw header block
    std::string body;
    std::string error; // why status is 0
};

// GET `url`; `basicAuth` is "user:password" or empty.
HttpResult httpGet(const std::string &url, const std::string &basicAuth = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Percent-encodes a query value (UTF-8 bytes as they are).
std::string urlEncode(const std::string &text);

// Sets the StreamTitle of an Icecast mount through its admin interface
// (VAVUR_ICECAST, VAVUR_ICECAST_ADMIN_PASSWORD). `mountUrl` is a full stream
// URL such as $VAVUR_STREAM_TITLES_MP3: the mounts whose titles tests change
// (the tone mounts keep theirs for the tests running beside), each such test
// holding the ctest lock vavur_icecast_titles. Throws std::runtime_error when Icecast does
// not confirm the update.
void setIcecastTitle(const std::string &mountUrl, const std::string &title);

} // namespace vavurtest
