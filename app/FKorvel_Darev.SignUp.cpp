// The first-use gate of start-up: without "Favlist.lst" beside the program
// the listener signs up before the catalogue is read.
// Called by: FormCreate. Thread: GUI thread.
#include "app/FKorvel_Darev.h"

#include "dialogs/FKayit.h"
#include "store/Files.h"

#include <QFileInfo>
#include <memory>

bool TKorvel_Darev::FirstUseGate() {
    if (QFileInfo::exists(store::files::besideProgram(store::files::Favourites)))
        return true;
    auto Kayit = std::make_unique<TKayit>(this);
    Kayit->UniQuery1.setConnection(&UniConnection1);
    // Cancelled (2) ends the program; the dialog has written nothing then.
    return Kayit->exec() != TKayit::Cancelled;
}
