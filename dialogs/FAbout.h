// The About dialog: product name, maker's addresses and logo; its link button
// opens the maker's web site in the desktop's browser.
// Created once by main() right after the main window; shown modally by the
// main window's info button. Thread: GUI thread.
#pragma once

#include <QDialog>

class TAbout : public QDialog {
    Q_OBJECT
public:
    explicit TAbout(QWidget *parent = nullptr);
};

// The process's one About dialog (created by main(), shown by the info button).
extern TAbout *About;
