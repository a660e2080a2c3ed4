// A tree view used as a flat list of stations: m_allStations, m_searchResults and
// m_favouriteStations of the main window.
//
// Owns: its items (text = station name, tag = catalogue Id, image index into
// the window's three icons, hidden flag, favourite flag) and which catalogue
// Ids play now. A favourite shows the heart, a playing station is drawn bold;
// both are in the row's accessible description and in their own roles.
// Rows are addressed by position; positions shift when an item is removed. Backed by a flat model so that
// 50,000 items fill and filter quickly; beginUpdate()/endUpdate() suspend
// layout and painting around bulk changes (nesting allowed).
// Each tab keeps a list (and a model) of its own: the favourites tab lists a
// station where it was added, and a filtering proxy over one shared model was
// many times slower for a key that widens the search (docs/BENCHMARKS.md).
// Called by: the main window's handlers and the start-up; the favourites tab's
// rows by Favourites. Thread: GUI thread.
#pragma once

#include <QIcon>
#include <QSet>
#include <QTreeView>
#include <vector>

class StationModel;

class StationList : public QTreeView {
    Q_OBJECT
public:
    // What the model gives beside the display, tooltip and decoration roles.
    enum Role { TagRole = Qt::UserRole, PlayingRole, FavouriteRole };

    explicit StationList(QWidget *parent = nullptr);

    // Icons by image index (0 radio, 1 magnifying glass, 2 heart).
    void setImages(const QList<QIcon> &icons);

    int addItem(const QString &text, int tag, int imageIndex, bool visible = true);
    void removeItem(int row);
    void clearItems();
    int count() const;
    QString itemText(int row) const;
    int itemTag(int row) const;
    int itemImageIndex(int row) const;
    bool isItemVisible(int row) const;
    void setItemVisible(int row, bool visible);
    // Rows currently shown, in order (tests and accessibility).
    int visibleCount() const;
    // The listener's favourite: the row shows the heart whatever its image.
    bool isItemFavourite(int row) const;
    void setItemFavourite(int row, bool favourite);
    // The catalogue Ids of the stations that play now (none: empty).
    void setPlayingTags(const QSet<int> &tags);
    bool isItemPlaying(int row) const;
    // The model index of an item's row; invalid when the item is hidden.
    QModelIndex indexOfItem(int row) const;

    // Position of the selected item, or -1 when none is selected.
    int selectedRow() const;
    void selectRow(int row); // -1 clears the selection

    void beginUpdate();
    void endUpdate();
    bool isUpdating() const;

signals:
    // A double-click on an item (not on empty space).
    void itemDoubleClicked(int row);

private:
    StationModel *m_model;
    int m_updating = 0;
};
