// Answers "does the favourites list hold this name?" for every row of the
// catalogue at start-up, under the lists' lookup rule (store::TextList::indexOf:
// the user's locale, letter case ignored). indexOf compares a name with every
// line; over a large catalogue and a long favourites list that is millions of
// collations, so the lines' collation keys are sorted once here and each name
// costs one key and a binary search.
// Built from a snapshot of the list; it does not follow later changes.
// Thread: the thread that built it.
#pragma once

#include <QCollator>
#include <QSet>
#include <QString>
#include <vector>

namespace store {
class TextList;
}

class FavouriteIndex {
public:
    explicit FavouriteIndex(const store::TextList &list);
    bool contains(const QString &name) const;

private:
    QCollator m_collator;
    // Qt's C-locale collator compares by case folding but gives case-sensitive
    // keys, so that locale is answered from folded texts instead of keys.
    bool m_folding = false;
    QSet<QString> m_folded;
    std::vector<QCollatorSortKey> m_keys; // sorted
    bool m_hasEmpty = false;              // an empty text equals only an empty text
};
