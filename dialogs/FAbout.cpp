// Placeholder until the About dialog lands.
#include "dialogs/FAbout.h"

TAbout *About = nullptr;

TAbout::TAbout(QWidget *parent) : QDialog(parent) {}
