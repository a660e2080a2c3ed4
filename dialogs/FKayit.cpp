#include "dialogs/FKayit.h"

#include "dialogs/RunHandler.h"

#include "store/Files.h"
#include "store/Statements.h"
#include "store/TextList.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

// The dialog's own copy of the main window's dark look; it is shown before
// the main window, with or without it as parent.
const char *const StyleSheet = R"(
#Kayit { background: #1d1e23; }
#Kayit > QLabel { color: #e8e8ee; }
#Kayit > QLineEdit {
    background: #2a2c35; color: #ffffff; border: 1px solid #3b3e4a; border-radius: 4px;
    padding: 1px 8px; selection-background-color: #ec407a; font-size: 12px;
}
#Kayit > QLineEdit:focus { border-color: #ec407a; }
#Kayit > QPushButton {
    background: #2a2c35; color: #ffffff; border: 1px solid #3b3e4a; border-radius: 6px; font-size: 12px;
}
#Kayit > QPushButton:hover { background: #3b3e4a; }
#Kayit > QPushButton:focus { border-color: #ec407a; }
#Kayit > QPushButton:pressed { background: #ec407a; }
)";

// Lengths as the listener sees them: a letter outside the basic plane is one.
int characters(const QString &s) { return int(s.toUcs4().size()); }

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

TKayit::TKayit(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Kayit"));
    setWindowTitle(QString::fromUtf8(kayit_texts::Caption));
    setFixedSize(311, 161);
    setSizeGripEnabled(false);
    setStyleSheet(QString::fromUtf8(StyleSheet));

    Label1 = new QLabel(QString::fromUtf8(kayit_texts::Intro), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, 0, 311, 65);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    QFont f = Label1->font();
    f.setBold(true);
    f.setPixelSize(14);
    Label1->setFont(f);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(0, 65, 311, 22);
    Edit1->setPlaceholderText(QString::fromUtf8(kayit_texts::NamePrompt));
    Edit1->setAccessibleName(QString::fromUtf8(kayit_texts::NamePrompt));

    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(0, 87, 311, 22);
    Edit2->setPlaceholderText(QString::fromUtf8(kayit_texts::MailPrompt));
    Edit2->setAccessibleName(QString::fromUtf8(kayit_texts::MailPrompt));

    Button1 = new QPushButton(QString::fromUtf8(kayit_texts::Start), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(24, 120, 105, 33);

    Button2 = new QPushButton(QString::fromUtf8(kayit_texts::Cancel), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(176, 120, 105, 33);

    // Enter acts on its release in the edit boxes; a default button would
    // already act on the press.
    for (QPushButton *b : {Button1, Button2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->installEventFilter(this);
    }
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Button1);
    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, [this] { ui::runHandler([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TKayit::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    if (!e->spontaneous()) {
        // Centred on the screen, whether or not the main window is shown yet.
        if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->geometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        FormShow();
    }
}

void TKayit::FormShow() { Edit1->setFocus(Qt::OtherFocusReason); }

bool TKayit::eventFilter(QObject *o, QEvent *e) {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto *k = static_cast<QKeyEvent *>(e);
        // A held key sends repeats (presses, and on X11 releases too) marked
        // as such: only the real press and release count.
        if (!k->isAutoRepeat()) {
            if (e->type() == QEvent::KeyPress) {
                m_enterPressedIn = isEnter(k->key()) ? o : nullptr;
            } else if (o == m_enterPressedIn || !isEnter(k->key())) {
                // An Enter whose press closed a message box ends here, where
                // the focus went back: that release must not run the command
                // again.
                m_enterPressedIn = nullptr;
                if (o == Edit1)
                    Edit1KeyUp(k->key());
                else if (o == Edit2)
                    ui::runHandler([this, key = k->key()] { Edit2KeyUp(key); });
                else if (isEnter(k->key()) && (o == Button1 || o == Button2))
                    static_cast<QPushButton *>(o)->click();
            }
        }
    }
    return QDialog::eventFilter(o, e);
}

void TKayit::Edit1KeyUp(int key) {
    if (isEnter(key))
        Edit2->setFocus(Qt::OtherFocusReason);
}

void TKayit::Edit2KeyUp(int key) {
    if (isEnter(key))
        Button1Click();
}

void TKayit::Button2Click() { done(Cancelled); }

void TKayit::reject() { done(Cancelled); }

void TKayit::showMessage(const char *text) {
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8(text), QMessageBox::Ok, this);
    box.exec();
}

void TKayit::Button1Click() {
    // Name and address exactly as typed: no trimming.
    const QString name = Edit1->text();
    const QString mail = Edit2->text();
    if (characters(name) < 2) {
        showMessage(kayit_texts::NameMissing);
        Edit1->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (characters(mail) < 4) {
        showMessage(kayit_texts::MailMissing);
        Edit2->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!IsValidEmail(mail)) {
        showMessage(kayit_texts::MailInvalid);
        Edit2->setFocus(Qt::OtherFocusReason);
        return;
    }

    store::TextList list;
    UniQuery1.setSQL(QString::fromUtf8(store::sql::ListenerLookup));
    UniQuery1.setParam(QStringLiteral("MailAdres"), mail);
    UniQuery1.open();
    const bool returning = UniQuery1.recordCount() > 0;
    qint64 id = 0;
    if (returning) {
        // The first row returned is the listener's: it gives the list and is
        // the row updated.
        list.setText(UniQuery1.field(QStringLiteral("FavList")).asString());
        id = UniQuery1.field(QStringLiteral("Id")).asInteger();
    } else {
        list.add(mail);
    }

    list.saveToFile(store::files::besideProgram(store::files::Favourites));

    UniQuery1.setSQL(QString::fromUtf8(returning ? store::sql::ListenerUpdate
                                                 : store::sql::ListenerInsert));
    UniQuery1.setParam(QStringLiteral("AdSoyad"), name);
    UniQuery1.setParam(QStringLiteral("MailAdres"), mail);
    UniQuery1.setParam(QStringLiteral("FavList"), list.text());
    if (returning)
        UniQuery1.setParam(QStringLiteral("Id"), id);
    UniQuery1.execute();

    done(Done);
}

bool HasValidEmailChars(const QString &s) {
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '_' || u == '.' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool IsValidEmail(const QString &s) {
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString local = s.left(at);
    const QString domain = s.mid(at + 1);
    if (local.isEmpty() || domain.size() < 5)
        return false;
    // At least two characters must follow the domain's first dot; later dots
    // are not looked at.
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 > domain.size() - 2)
        return false;
    return HasValidEmailChars(local) && HasValidEmailChars(domain);
}
