#include "dialogs/FAbout.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

// Resources of a static library are registered by name from outside any
// namespace.
static void initAboutResources() { Q_INIT_RESOURCE(about); }

TAbout *About = nullptr;

TAbout::TAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    initAboutResources();
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QString::fromUtf8(about::StoredCaption));
    setFixedSize(290, 124);
    setSizeGripEnabled(false);

    ImageControl1 = new QLabel(this);
    ImageControl1->setObjectName(QStringLiteral("ImageControl1"));
    ImageControl1->setGeometry(8, 8, 105, 105);
    ImageControl1->setAlignment(Qt::AlignCenter);
    // The picture keeps its proportions inside the square frame.
    const QPixmap logo(QString::fromUtf8(about::LogoResource));
    ImageControl1->setPixmap(logo.scaled(105, 105, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ImageControl1->setAccessibleName(QString::fromUtf8(about::ProductText));

    Label1 = new QLabel(QString::fromUtf8(about::ProductText), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(128, 24, 145, 17);

    Label2 = new QLabel(QString::fromUtf8(about::MakerMail), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(128, 48, 145, 17);
    Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);

    SpeedButton1 = new QPushButton(QString::fromUtf8(about::MakerHost), this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(120, 80, 153, 22);
    SpeedButton1->setFlat(true);
    SpeedButton1->setAutoDefault(false);
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
}

void TAbout::SpeedButton1Click() {
    // The browser starts on its own; the dialog neither waits for it nor
    // reports a desktop without a handler.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(about::MakerWeb)));
    close();
}
