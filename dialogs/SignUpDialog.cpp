#include "dialogs/SignUpDialog.h"

#include "store/Files.h"
#include "store/Listeners.h"
#include "store/TextList.h"
#include "ui/RunHandler.h"
#include "ui/Style.h"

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

// Lengths as the listener sees them: a letter outside the basic plane is one.
int characters(const QString &s) { return int(s.toUcs4().size()); }

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

// Object names: the style sheet scopes the dialog's rules by "Kayit", and the
// tests of the built program find the controls by the names below.
SignUpDialog::SignUpDialog(store::Connection *db, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_db(db)
{
    setObjectName(QStringLiteral("Kayit"));
    setWindowTitle(QString::fromUtf8(signup_texts::Caption));
    setFixedSize(311, 161);
    setSizeGripEnabled(false);
    // It is shown before the main window, with or without it as parent.
    setStyleSheet(ui::darkStyleSheet());

    m_intro = new QLabel(QString::fromUtf8(signup_texts::Intro), this);
    m_intro->setObjectName(QStringLiteral("Label1"));
    m_intro->setGeometry(0, 0, 311, 65);
    m_intro->setAlignment(Qt::AlignCenter);
    m_intro->setWordWrap(true);
    QFont f = m_intro->font();
    f.setBold(true);
    f.setPixelSize(14);
    m_intro->setFont(f);

    m_nameBox = new QLineEdit(this);
    m_nameBox->setObjectName(QStringLiteral("Edit1"));
    m_nameBox->setGeometry(0, 65, 311, 22);
    m_nameBox->setPlaceholderText(QString::fromUtf8(signup_texts::NamePrompt));
    m_nameBox->setAccessibleName(QString::fromUtf8(signup_texts::NamePrompt));

    m_mailBox = new QLineEdit(this);
    m_mailBox->setObjectName(QStringLiteral("Edit2"));
    m_mailBox->setGeometry(0, 87, 311, 22);
    m_mailBox->setPlaceholderText(QString::fromUtf8(signup_texts::MailPrompt));
    m_mailBox->setAccessibleName(QString::fromUtf8(signup_texts::MailPrompt));

    m_startButton = new QPushButton(QString::fromUtf8(signup_texts::Start), this);
    m_startButton->setObjectName(QStringLiteral("Button1"));
    m_startButton->setGeometry(24, 120, 105, 33);

    m_cancelButton = new QPushButton(QString::fromUtf8(signup_texts::Cancel), this);
    m_cancelButton->setObjectName(QStringLiteral("Button2"));
    m_cancelButton->setGeometry(176, 120, 105, 33);

    // Enter acts on its release in the edit boxes; a default button would
    // already act on the press.
    for (QPushButton *b : {m_startButton, m_cancelButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->installEventFilter(this);
    }
    m_nameBox->installEventFilter(this);
    m_mailBox->installEventFilter(this);

    setTabOrder(m_nameBox, m_mailBox);
    setTabOrder(m_mailBox, m_startButton);
    setTabOrder(m_startButton, m_cancelButton);

    connect(m_startButton, &QPushButton::clicked, this, [this] { ui::runHandler([this] { signUp(); }); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
}

void SignUpDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous()) {
        // Centred on the screen, whether or not the main window is shown yet.
        if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->geometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        focusNameBox();
    }
}

void SignUpDialog::focusNameBox() { m_nameBox->setFocus(Qt::OtherFocusReason); }

bool SignUpDialog::eventFilter(QObject *o, QEvent *e)
{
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
                if (o == m_nameBox)
                    nameKeyReleased(k->key());
                else if (o == m_mailBox)
                    ui::runHandler([this, key = k->key()] { mailKeyReleased(key); });
                else if (isEnter(k->key()) && (o == m_startButton || o == m_cancelButton))
                    static_cast<QPushButton *>(o)->click();
            }
        }
    }
    return QDialog::eventFilter(o, e);
}

void SignUpDialog::nameKeyReleased(int key)
{
    if (isEnter(key))
        m_mailBox->setFocus(Qt::OtherFocusReason);
}

void SignUpDialog::mailKeyReleased(int key)
{
    if (isEnter(key))
        signUp();
}

void SignUpDialog::cancel() { done(Cancelled); }

void SignUpDialog::reject() { done(Cancelled); }

void SignUpDialog::showMessage(const char *text)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8(text), QMessageBox::Ok, this);
    box.exec();
}

void SignUpDialog::signUp()
{
    // Name and address exactly as typed: no trimming.
    const QString name = m_nameBox->text();
    const QString mail = m_mailBox->text();
    if (characters(name) < 2) {
        showMessage(signup_texts::NameMissing);
        m_nameBox->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (characters(mail) < 4) {
        showMessage(signup_texts::MailMissing);
        m_mailBox->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!isValidEmail(mail)) {
        showMessage(signup_texts::MailInvalid);
        m_mailBox->setFocus(Qt::OtherFocusReason);
        return;
    }

    store::TextList list;
    // The first row returned is the listener's: it gives the list and is the
    // row updated.
    const std::optional<store::Listener> found = store::findListener(*m_db, mail);
    if (found)
        list.setText(found->favourites);
    else
        list.add(mail);

    list.saveToFile(store::files::listenerFile(store::files::Favourites));

    if (found)
        store::updateListener(*m_db, *found, name, mail, list.text());
    else
        store::addListener(*m_db, name, mail, list.text());

    done(Done);
}

bool hasValidEmailChars(const QString &s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                        || u == '.' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool isValidEmail(const QString &s)
{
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
    return hasValidEmailChars(local) && hasValidEmailChars(domain);
}
