// A flat station list: items live in a vector in list order; the view sees
// only the visible ones through an index of visible positions. Outside an
// update every change is reported to the view row by row; inside one, changes
// only touch the vector and endUpdate() rebuilds the index with one model
// reset, so hiding or showing 50,000 items costs one layout and one paint.
#include "app/StationList.h"
#include "app/MainWindowLayout.h"
#include "app/Texts.h"
#include "ui/PlainText.h"

#include <QAbstractListModel>
#include <QHeaderView>
#include <QStringList>
#include <algorithm>
#include <utility>

namespace {
// Favourite is kept apart from image, so clearing the flag brings the item's own icon back. The
// visible flag is the source of truth; the model's index is derived from it.
struct StationItem {
    QString text;
    int tag = 0;
    quint8 image = 0;
    bool visible = true;
    bool favourite = false;
};
} // namespace

// StationList edits the two vectors directly and has to announce each change of the visible rows
// through the begin and end calls republished here. The model itself only translates rows into
// item positions and answers the view's questions.
class StationModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The list drives the change notifications itself.
    using QAbstractListModel::beginInsertRows, QAbstractListModel::endInsertRows, QAbstractListModel::beginRemoveRows,
        QAbstractListModel::endRemoveRows, QAbstractListModel::beginResetModel, QAbstractListModel::endResetModel;

    // Holds hidden items too. A position in this vector is the "row" that StationList's public
    // methods take and return, which differs from the view's row as soon as an earlier item is
    // hidden.
    std::vector<StationItem> items;
    std::vector<int> shown; // item positions of the visible rows, ascending
    QList<QIcon> icons;
    QSet<int> playing;  // catalogue Ids; a handful at most
    bool stale = false; // items changed during an update; index not rebuilt yet

    // A valid parent has no rows, which keeps the tree view flat.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(shown.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const int item = itemOf(index.row());
        if (item < 0)
            return {};
        const StationItem &s = items[size_t(item)];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return s.text;
        case Qt::ToolTipRole:
            // A station's name comes from the shared catalogue: never markup.
            return ui::plainToolTip(s.text);
        case Qt::DecorationRole: {
            // The heart overrides the stored image for display only. An image index beyond the
            // icon list, such as 3 with three icons, gives a row without an icon.
            const int image = s.favourite ? layout::ImageHeart : s.image;
            return image < icons.size() ? QVariant(icons.at(image)) : QVariant();
        }
        case Qt::FontRole:
            if (isPlaying(s)) {
                // Only the weight: the rest comes from the view's style.
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::AccessibleDescriptionRole: {
            // A favourite that is playing reads "çalıyor, favori"; a row with neither mark gets an
            // empty description.
            QStringList marks;
            if (isPlaying(s))
                marks << QString::fromUtf8(texts::AccStationPlaying);
            if (s.favourite)
                marks << QString::fromUtf8(texts::AccStationFavourite);
            return marks.join(QStringLiteral(", "));
        }
        case StationList::TagRole:
            return s.tag;
        case StationList::PlayingRole:
            return isPlaying(s);
        case StationList::FavouriteRole:
            return s.favourite;
        default:
            return {};
        }
    }

    bool isPlaying(const StationItem &s) const { return !playing.isEmpty() && playing.contains(s.tag); }

    // Tells the view that the marks of the items matching `changed` were redrawn.
    template <typename Pred>
    void marksChanged(Pred changed)
    {
        // Walks the visible rows only, since a hidden item has nothing to redraw, and sends one
        // signal for each matching row.
        for (size_t v = 0; v < shown.size(); ++v)
            if (changed(items[size_t(shown[v])])) {
                const QModelIndex at = index(int(v));
                emit dataChanged(at, at, {Qt::DecorationRole, Qt::FontRole, Qt::AccessibleDescriptionRole});
            }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // ItemNeverHasChildren spares the tree view from asking each row for children.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

    // Item position of a visible row; -1 when out of range (also while an
    // update has left the index behind the items).
    int itemOf(int visibleRow) const
    {
        if (visibleRow < 0 || size_t(visibleRow) >= shown.size())
            return -1;
        // The second range check matters after removals inside an update: the old index may still
        // hold position 9 when only five items are left.
        const int item = shown[size_t(visibleRow)];
        return size_t(item) < items.size() ? item : -1;
    }

    // Visible row of an item position; -1 when hidden.
    int visibleRowOf(int item) const
    {
        // The binary search relies on the ascending order of shown. With shown = {0, 2, 5}, item 2
        // is found at row 1, while item 3 lands on the entry 5, which doesn't match, and gives -1.
        auto it = std::lower_bound(shown.begin(), shown.end(), item);
        return (it != shown.end() && *it == item) ? int(it - shown.begin()) : -1;
    }

    // Where a now-visible item goes among the visible rows.
    int insertPosFor(int item) const { return int(std::lower_bound(shown.begin(), shown.end(), item) - shown.begin()); }

    void rebuildIndex()
    {
        shown.clear();
        // The item count is an upper limit, so filling the index needs a single allocation.
        // Walking the items in order is what leaves it sorted for the binary searches.
        shown.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].visible)
                shown.push_back(int(i));
    }

    void resetAll()
    {
        // The index is rebuilt between the two calls so that the view drops its old rows first and
        // reads only the finished ones. A reset also loses the selection.
        beginResetModel();
        rebuildIndex();
        stale = false;
        endResetModel();
    }
};

// setModel() takes no ownership; the model is freed with the view because it is created as its
// child.
StationList::StationList(QWidget *parent) : QTreeView(parent), m_model(new StationModel(this))
{
    setModel(m_model);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view take one row's height for all of them instead of measuring every row, which
    // counts with 50,000 items.
    setUniformRowHeights(true);
    setFocusPolicy(Qt::NoFocus); // the search box keeps the keyboard
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(20, 20));
    header()->setStretchLastSection(true);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The view reports its own row; listeners of the signal get the item position, so hidden
        // items before it are counted in.
        const int item = m_model->itemOf(index.row());
        if (item >= 0)
            emit itemDoubleClicked(item);
    });
}

void StationList::setImages(const QList<QIcon> &icons)
{
    m_model->icons = icons;
    // The check for an empty index keeps the last row from becoming -1. During an update the icons
    // are only stored, as painting is suspended.
    if (!m_model->shown.empty() && !m_updating)
        emit m_model->dataChanged(m_model->index(0), m_model->index(int(m_model->shown.size()) - 1),
                                  {Qt::DecorationRole});
}

int StationList::addItem(const QString &text, int tag, int imageIndex, bool visible)
{
    const int item = int(m_model->items.size());
    // Clamped to fit the one-byte field: -1 becomes 0 and 300 becomes 255 instead of wrapping
    // round.
    StationItem s{text, tag, quint8(std::clamp(imageIndex, 0, 255)), visible};
    if (m_updating || !visible) {
        m_model->items.push_back(std::move(s));
        // A hidden item appended at the end shifts no position and adds no row, so the index stays
        // valid and no reset is needed for it.
        if (m_updating && visible)
            m_model->stale = true;
        return item;
    }
    // The new item has the highest position of all, so its row is the last one and the index stays
    // sorted without a search. The returned value is the item position, not this row.
    const int row = int(m_model->shown.size());
    m_model->beginInsertRows({}, row, row);
    m_model->items.push_back(std::move(s));
    m_model->shown.push_back(item);
    m_model->endInsertRows();
    return item;
}

void StationList::removeItem(int row)
{
    if (row < 0 || size_t(row) >= m_model->items.size())
        return;
    if (m_updating) {
        m_model->items.erase(m_model->items.begin() + row);
        // Stale even when the removed item was hidden, because the positions of all later items
        // have moved.
        m_model->stale = true;
        return;
    }
    // Looked up before anything is erased, while the index still matches the items. Removing item
    // 2 with shown = {0, 2, 4} finds row 1, leaves {0, 4}, and shiftDown() then turns that into
    // {0, 3}.
    const int vrow = m_model->visibleRowOf(row);
    auto shiftDown = [this, row] {
        for (int &p : m_model->shown)
            if (p > row)
                --p;
    };
    // A hidden item has no row to take away, so the view is told nothing; the visible items keep
    // their rows and only their stored positions shift.
    if (vrow < 0) {
        m_model->items.erase(m_model->items.begin() + row);
        shiftDown();
        return;
    }
    m_model->beginRemoveRows({}, vrow, vrow);
    m_model->items.erase(m_model->items.begin() + row);
    m_model->shown.erase(m_model->shown.begin() + vrow);
    shiftDown();
    m_model->endRemoveRows();
}

void StationList::clearItems()
{
    if (m_updating) {
        m_model->items.clear();
        m_model->stale = true;
        return;
    }
    m_model->beginResetModel();
    m_model->items.clear();
    m_model->shown.clear();
    m_model->endResetModel();
}

int StationList::count() const { return int(m_model->items.size()); }

QString StationList::itemText(int row) const
{
    return (row >= 0 && row < count()) ? m_model->items[size_t(row)].text : QString();
}

int StationList::itemTag(int row) const { return (row >= 0 && row < count()) ? m_model->items[size_t(row)].tag : 0; }

int StationList::itemImageIndex(int row) const
{
    // The stored image, not the heart that a favourite displays.
    return (row >= 0 && row < count()) ? m_model->items[size_t(row)].image : -1;
}

bool StationList::isItemVisible(int row) const
{
    return row >= 0 && row < count() && m_model->items[size_t(row)].visible;
}

void StationList::setItemVisible(int row, bool visible)
{
    if (row < 0 || row >= count())
        return;
    StationItem &s = m_model->items[size_t(row)];
    // Besides saving work, this keeps a visible item from being entered in the index twice, and a
    // hidden one from being looked up for removal.
    if (s.visible == visible)
        return;
    if (m_updating) {
        s.visible = visible;
        m_model->stale = true;
        return;
    }
    if (visible) {
        // With shown = {0, 2, 5}, showing item 3 inserts it at row 2 and gives {0, 2, 3, 5}. No
        // other entry changes, since the items themselves don't move.
        const int vrow = m_model->insertPosFor(row);
        m_model->beginInsertRows({}, vrow, vrow);
        s.visible = true;
        m_model->shown.insert(m_model->shown.begin() + vrow, row);
        m_model->endInsertRows();
    } else {
        const int vrow = m_model->visibleRowOf(row);
        m_model->beginRemoveRows({}, vrow, vrow);
        s.visible = false;
        m_model->shown.erase(m_model->shown.begin() + vrow);
        m_model->endRemoveRows();
    }
}

int StationList::visibleCount() const
{
    // While the index is behind, the flags are counted instead, so a caller inside an update
    // already gets the number that the rebuilt list will show.
    if (m_model->stale) {
        return int(std::count_if(m_model->items.begin(), m_model->items.end(),
                                 [](const StationItem &s) { return s.visible; }));
    }
    return int(m_model->shown.size());
}

bool StationList::isItemFavourite(int row) const
{
    return row >= 0 && row < count() && m_model->items[size_t(row)].favourite;
}

void StationList::setItemFavourite(int row, bool favourite)
{
    if (row < 0 || row >= count() || m_model->items[size_t(row)].favourite == favourite)
        return;
    m_model->items[size_t(row)].favourite = favourite;
    // Invalid for a hidden item or a stale index. The flag is stored all the same and shows once
    // the item has a row again.
    const QModelIndex at = indexOfItem(row);
    if (at.isValid())
        emit m_model->dataChanged(at, at, {Qt::DecorationRole, Qt::AccessibleDescriptionRole, FavouriteRole});
}

void StationList::setPlayingTags(const QSet<int> &tags)
{
    if (tags == m_model->playing)
        return;
    const QSet<int> before = std::exchange(m_model->playing, tags);
    if (m_updating || m_model->stale)
        return; // the reset at the update's end redraws every row
    // Only rows whose mark flips are redrawn: going from {3, 7} to {7, 9} touches the stations 3
    // and 9 and leaves 7 alone.
    m_model->marksChanged([&](const StationItem &s) { return before.contains(s.tag) != tags.contains(s.tag); });
}

bool StationList::isItemPlaying(int row) const
{
    return row >= 0 && row < count() && m_model->isPlaying(m_model->items[size_t(row)]);
}

QModelIndex StationList::indexOfItem(int row) const
{
    // A stale index could name the wrong row, so none is given until endUpdate() has rebuilt it.
    if (row < 0 || row >= count() || m_model->stale)
        return {};
    const int vrow = m_model->visibleRowOf(row);
    return vrow >= 0 ? m_model->index(vrow) : QModelIndex();
}

int StationList::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection allows one row at most, so the first is the selected one; it is translated
    // back to an item position.
    return rows.isEmpty() ? -1 : m_model->itemOf(rows.first().row());
}

void StationList::selectRow(int row)
{
    // A hidden item or a position past the end also yields -1 here and clears the selection.
    const int vrow = row >= 0 ? m_model->visibleRowOf(row) : -1;
    if (vrow < 0) {
        clearSelection();
        return;
    }
    const QModelIndex idx = m_model->index(vrow);
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(idx);
}

void StationList::beginUpdate()
{
    // Only the outermost call suspends painting; nested ones just raise the count.
    if (m_updating++ == 0)
        setUpdatesEnabled(false);
}

void StationList::endUpdate()
{
    // An end without a matching begin is ignored, and inner ends only lower the count.
    if (m_updating == 0 || --m_updating > 0)
        return;
    // The reset comes before painting resumes, so the view paints the finished list once. When
    // nothing made the index stale, the reset is skipped and the selection survives.
    if (m_model->stale)
        m_model->resetAll();
    setUpdatesEnabled(true);
}

bool StationList::isUpdating() const { return m_updating > 0; }
