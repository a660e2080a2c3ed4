#include "dialogs/AboutDialog.h"

#include "dialogs/SettingsDialog.h"
#include "ui/Style.h"

#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#ifdef VAVUR_HAVE_SVG
#include <QSvgRenderer>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Resources of a static library are registered by name from outside any
// namespace.
static void initAboutResources() { Q_INIT_RESOURCE(about); }

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    initAboutResources();
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QString::fromUtf8(about::StoredCaption));
    setFixedSize(290, 124);
    setSizeGripEnabled(false);
    setStyleSheet(ui::darkStyleSheet());

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("ImageControl1"));
    m_logo->setGeometry(8, 8, 105, 105);
    m_logo->setAlignment(Qt::AlignCenter);
    drawLogo();
    m_logo->setAccessibleName(QString::fromUtf8(about::ProductText));

    m_productLabel = new QLabel(QString::fromUtf8(about::ProductText), this);
    m_productLabel->setObjectName(QStringLiteral("Label1"));
    m_productLabel->setGeometry(128, 24, 145, 17);

    m_mailLabel = new QLabel(QString::fromUtf8(about::MakerMail), this);
    m_mailLabel->setObjectName(QStringLiteral("Label2"));
    m_mailLabel->setGeometry(128, 48, 145, 17);
    m_mailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_webSiteButton = new QPushButton(QString::fromUtf8(about::MakerHost), this);
    m_webSiteButton->setObjectName(QStringLiteral("SpeedButton1"));
    m_webSiteButton->setGeometry(120, 80, 153, 22);
    m_webSiteButton->setFlat(true);
    m_webSiteButton->setAutoDefault(false);
    m_webSiteButton->setCursor(Qt::PointingHandCursor);
    connect(m_webSiteButton, &QPushButton::clicked, this, [this] { openWebSite(); });

    // Under the link, in the corner the design leaves free.
    m_settingsButton = new QPushButton(QString::fromUtf8(about::SettingsText), this);
    m_settingsButton->setObjectName(QStringLiteral("SettingsButton"));
    m_settingsButton->setGeometry(208, 103, 65, 18);
    m_settingsButton->setAutoDefault(false);
    connect(m_settingsButton, &QPushButton::clicked, this, [this] {
        SettingsDialog dialog(false, this);
        dialog.exec();
    });
}

void AboutDialog::openWebSite()
{
    // The browser starts on its own; the dialog neither waits for it nor
    // reports a desktop without a handler.
#ifdef Q_OS_WIN
    // The shell's "OPEN" on the address starts the default browser.
    const QString web = QString::fromUtf8(about::MakerWeb);
    ShellExecuteW(nullptr, L"OPEN", reinterpret_cast<const wchar_t *>(web.utf16()), nullptr, nullptr, SW_SHOWNORMAL);
#else
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(about::MakerWeb)));
#endif
    close();
}

void AboutDialog::showEvent(QShowEvent *e)
{
    if (m_logo->pixmap().devicePixelRatio() != devicePixelRatioF())
        drawLogo();
    QDialog::showEvent(e);
}

void AboutDialog::drawLogo()
{
    // The picture keeps its proportions inside the square frame, and is drawn
    // for the screen's device pixels: a picture scaled up by the display
    // would blur.
    const qreal ratio = devicePixelRatioF();
#ifndef VAVUR_HAVE_SVG
    // Without Qt Svg: the picture, scaled as smoothly as it goes.
    const QImage picture(QString::fromUtf8(about::LogoResource));
    const QSize logical = picture.size().scaled(105, 105, Qt::KeepAspectRatio);
    QImage scaled = picture.scaled((QSizeF(logical) * ratio).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    m_logo->setPixmap(QPixmap::fromImage(scaled));
#else
    QSvgRenderer drawing(QString::fromUtf8(about::LogoDrawing));
    const QSize logical = drawing.defaultSize().scaled(105, 105, Qt::KeepAspectRatio);
    QImage image((QSizeF(logical) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawing.render(&painter);
    }
    image.setDevicePixelRatio(ratio);
    m_logo->setPixmap(QPixmap::fromImage(image));
#endif
}
