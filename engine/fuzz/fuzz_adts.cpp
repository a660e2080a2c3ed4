// The start of an AAC stream as a hostile or broken server may send it: the
// frame search must name a frame only where two headers of one stream
// follow each other, and must find the same frame whether the bytes arrive
// whole or in pieces. The first input byte chooses the pieces.
#include "FuzzSplit.h"
#include "engine/adts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> body(data + 1, size - 1);

    const engine::AdtsSync whole = engine::findAdtsSync(body);
    switch (whole.state) {
    case engine::AdtsSync::State::Found: {
        FUZZ_CHECK(whole.offset < body.size());
        const auto first = engine::parseAdtsHeader(body.subspan(whole.offset));
        FUZZ_CHECK(first);
        FUZZ_CHECK(whole.offset + first->frameLength <= body.size());
        const auto second = engine::parseAdtsHeader(body.subspan(whole.offset + first->frameLength));
        FUZZ_CHECK(second && second->sameStream(*first));
        break;
    }
    case engine::AdtsSync::State::NeedMore:
        FUZZ_CHECK(whole.offset < body.size());
        break;
    case engine::AdtsSync::State::None:
        FUZZ_CHECK(whole.offset == body.size());
        break;
    }

    engine::AdtsScanner scanner;
    engine::AdtsSync piecewise{engine::AdtsSync::State::None, 0};
    std::size_t have = 0;
    for (std::size_t n : fuzz::splits(data[0], body.size())) {
        have += n;
        piecewise = scanner.scan(body.first(have));
        if (piecewise.state == engine::AdtsSync::State::Found)
            break;
    }
    FUZZ_CHECK((piecewise.state == engine::AdtsSync::State::Found) == (whole.state == engine::AdtsSync::State::Found));
    if (whole.state == engine::AdtsSync::State::Found)
        FUZZ_CHECK(piecewise.offset == whole.offset);
    return 0;
}
