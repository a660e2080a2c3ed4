/*
 * Indexes the favourites once, so that each name tested needs a lookup in sorted keys or folded
 * strings, not a pass over the list.
 */
#include "app/FavouriteIndex.h"

#include "store/TextList.h"

#include <QLocale>
#include <algorithm>

namespace {
bool keyLess(const QCollatorSortKey &a, const QCollatorSortKey &b) { return a.compare(b) < 0; }
} // namespace

FavouriteIndex::FavouriteIndex(const store::TextList &list) : m_collator(QLocale())
{
    // The same collator the lists' lookup uses: default locale, case ignored.
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    // In the C locale both sides are case-folded instead of collated.
    m_folding = m_collator.locale().language() == QLocale::C;
    for (const QString &line : list.lines()) {
        if (line.isEmpty())
            m_hasEmpty = true;
        else if (m_folding)
            m_folded.insert(line.toCaseFolded());
        else
            m_keys.push_back(m_collator.sortKey(line));
    }
    // The binary search in contains() relies on this order.
    std::sort(m_keys.begin(), m_keys.end(), keyLess);
}

bool FavouriteIndex::contains(const QString &name) const
{
    if (name.isEmpty())
        return m_hasEmpty;
    if (m_folding)
        return m_folded.contains(name.toCaseFolded());
    if (m_keys.empty())
        return false;
    const QCollatorSortKey key = m_collator.sortKey(name);
    const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), key, keyLess);
    // lower_bound gives the first key not less: with b and d stored, c lands on d and fails here.
    return it != m_keys.end() && it->compare(key) == 0;
}
