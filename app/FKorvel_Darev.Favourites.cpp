// The favourites command and the caption of its button.
//
// Keeps four copies of the listener's favourites in step: FavoriteList, the
// file "Favlist.lst" beside the program, the favourites tab (TreeView3) and
// the FavList column of the listener's row, keyed by line 0 of the list.
// Called by: the favourites button and the tab control. Thread: GUI thread.
// A file or database failure is thrown to the default error report; what the
// command changed before it stays changed.
#include "app/FKorvel_Darev.h"

#include "app/Texts.h"
#include "dialogs/RunHandler.h"
#include "store/Files.h"
#include "store/Statements.h"

#include <QTabWidget>
#include <QToolButton>

namespace {

constexpr int HeartImage = 2;

// Ends a batch update of a list on every way out, so that a failed file write
// does not leave the favourites tab frozen.
class UpdateBatch {
public:
    explicit UpdateBatch(StationList *l) : m_l(l) { m_l->beginUpdate(); }
    ~UpdateBatch() { m_l->endUpdate(); }
    UpdateBatch(const UpdateBatch &) = delete;
    UpdateBatch &operator=(const UpdateBatch &) = delete;
private:
    StationList *m_l;
};

QString favouritesFile() { return store::files::besideProgram(store::files::Favourites); }

} // namespace

void TKorvel_Darev::SpeedButton3Click() {
    const auto command = [this] {
        store::TextList &favourites = *darev::FavoriteList;
        QWidget *const tab = TabControl1->currentWidget();

        if (tab == TabItem1 || tab == TabItem2) {
            StationList *const tree = tab == TabItem1 ? TreeView1 : TreeView2;
            const int row = tree->selectedRow();
            if (row >= 0) {
                const QString name = tree->itemText(row);
                if (favourites.indexOf(name) < 0) {
                    UpdateBatch batch(TreeView3);
                    favourites.add(name);
                    favourites.saveToFile(favouritesFile());
                    TreeView3->addItem(name, tree->itemTag(row), HeartImage, true);
                }
            }
        } else if (tab == TabItem3) {
            const int row = TreeView3->selectedRow();
            if (row >= 0) {
                // With two stations of one name the second removal finds nothing:
                // the list stays, the file is rewritten and the item goes.
                const int line = favourites.indexOf(TreeView3->itemText(row));
                if (line >= 0)
                    favourites.removeAt(line);
                favourites.saveToFile(favouritesFile());
                TreeView3->removeItem(row);
            }
        }

        // The database copy is replaced by the whole list on every use, even when
        // nothing changed here.
        CheckConnection();
        if (!favourites.isEmpty()) {
            UniQuery3.setSQL(QString::fromUtf8(store::sql::FavouritesUpload));
            UniQuery3.setParam(QStringLiteral("F"), favourites.text());
            UniQuery3.setParam(QStringLiteral("MailAdres"), favourites.at(0));
            UniQuery3.execute();
        }
    };
    // From the button's signal a failure must not unwind through the
    // button's own event handling: it goes to the error report from an event
    // of its own (see RunHandler.h). A direct call throws.
    if (sender() == SpeedButton3)
        ui::runHandler(command);
    else
        command();
}

void TKorvel_Darev::TabControl1Change() {
    SpeedButton3->setText(QString::fromUtf8(TabControl1->currentWidget() == TabItem3
                                                ? texts::FavouritesRemove
                                                : texts::FavouritesAdd));
}
