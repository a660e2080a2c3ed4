// A favourites file (or a station list) as a damaged disk, another program
// or an old version of ours may leave it: reading must take any bytes and
// find the encoding; what was read, saved in that encoding and read again
// gives the same lines, and a second save the same bytes, so reads and saves
// in turn never change a list.
#include "FuzzSplit.h"
#include "store/TextList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    store::TextEncoding found;
    store::TextList list;
    list.setText(store::TextList::decode(bytes, &found));
    for (const QString &line : list.lines())
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));

    const QByteArray saved = store::TextList::encode(list.text(), found);
    store::TextEncoding foundAgain;
    store::TextList again;
    again.setText(store::TextList::decode(saved, &foundAgain));
    FUZZ_CHECK(foundAgain == found);
    FUZZ_CHECK(again.lines() == list.lines());
    FUZZ_CHECK(store::TextList::encode(again.text(), foundAgain) == saved);

    // The case-ignoring equality is the same both ways round.
    if (list.count() >= 2)
        FUZZ_CHECK(store::sameText(list.at(0), list.at(1)) == store::sameText(list.at(1), list.at(0)));
    return 0;
}
