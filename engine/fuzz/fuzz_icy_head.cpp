// Response heads ("ICY 200 OK" or HTTP) as a server may send them: the head
// parser must stay within its limits, give the same lines for any split of
// the input, and answer every accessor on what it collected.
#include "FuzzSplit.h"
#include "engine/icy.h"

#include <string>

namespace {

struct Result {
    engine::ResponseHead::State state;
    std::size_t used;
    std::vector<std::string> lines;
};

Result run(const char *data, std::size_t size, const std::vector<std::size_t> &cuts)
{
    engine::ResponseHead head;
    std::size_t used = 0, off = 0;
    for (std::size_t n : cuts) {
        if (head.state() != engine::ResponseHead::State::NeedMore)
            break;
        std::size_t took = head.feed(std::span<const char>(data + off, n));
        FUZZ_CHECK(took <= n);
        used += took;
        if (took < n && head.state() == engine::ResponseHead::State::NeedMore)
            __builtin_trap(); // bytes left unused while still wanting more
        off += n;
    }
    (void)size;
    Result r{head.state(), used, {}};
    if (head.state() == engine::ResponseHead::State::Complete) {
        r.lines = head.lines();
        std::size_t total = 0;
        for (const auto &l : r.lines)
            total += l.size();
        FUZZ_CHECK(total <= engine::kMaxHeadBytes);
        FUZZ_CHECK(r.lines.size() <= engine::kMaxHeadLines + 1);
        long mi = head.metaInt();
        FUZZ_CHECK(mi >= 0 && mi <= engine::kMaxMetaInt);
        FUZZ_CHECK(head.bitRateKbps() >= 0);
        (void)head.value("icy-name");
        (void)head.value("content-type");
        std::string ct = head.contentType();
        for (char c : ct)
            FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        std::string tags = head.tagList();
        FUZZ_CHECK(tags.size() >= 1 && tags.back() == '\0');
        if (tags.size() >= 2)
            FUZZ_CHECK(tags[tags.size() - 2] == '\0');
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const std::size_t len = size - 1;
    Result whole = run(text, len, len ? std::vector<std::size_t>{len} : std::vector<std::size_t>{});
    Result cut = run(text, len, fuzz::splits(data[0], len));
    FUZZ_CHECK(whole.state == cut.state);
    FUZZ_CHECK(whole.lines == cut.lines);
    if (whole.state != engine::ResponseHead::State::NeedMore)
        FUZZ_CHECK(whole.used == cut.used);
    return 0;
}
