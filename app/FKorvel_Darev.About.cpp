// The info button: shows the one About dialog modally.
#include "app/FKorvel_Darev.h"
#include "app/Texts.h"
#include "dialogs/FAbout.h"

void TKorvel_Darev::SpeedButton2Click() {
    // main() creates the dialog; a window driven without it (a test) gets one
    // that lives as long as the process, as main()'s does.
    if (!About)
        About = new TAbout();
    About->setWindowTitle(QString::fromUtf8(texts::AboutCaption));
    About->exec();
}
