// The sign-up dialog: the listener's name and e-mail address on first use.
//
// Owns: its controls; it runs its statements through the main window's
// database connection, which the caller passes in. The sign-up command looks
// the address up, restores the stored favourites list of
// a returning listener or starts a new one with the address as line 0, writes
// "Favlist.lst" (beside the program or, installed, in the listener's data
// folder: store/Files.h) and stores the listener's row.
// Result: 1 signed up; 2 cancelled ("Vazgeç", Esc, or the window closed).
// Called by: the main window's first-use gate at start-up. Thread: GUI thread.
//
// Database and file failures of the command are thrown to the caller (the
// default error report); the dialog then stays open with its entries.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
namespace store {
class Connection;
}

// Every text the dialog shows, in one place.
namespace signup_texts {
inline constexpr const char *Caption = "Kayıt";
inline constexpr const char *Intro = "Favori listenize heryerden ulaşmak için lütfen kayıt olunuz. "
                                     "Daha önce kayıt olduysanız aynı mail adresini belirtiniz.";
inline constexpr const char *NamePrompt = "Adınız";
inline constexpr const char *MailPrompt = "Mail Adresiniz";
inline constexpr const char *Start = "Radyoyu Başlat";
inline constexpr const char *Cancel = "Vazgeç";
inline constexpr const char *NameMissing = "Lütfen adınızı belirtiniz.";
inline constexpr const char *MailMissing = "Lütfen mail adresinizi belirtiniz.";
inline constexpr const char *MailInvalid = "Lütfen geçerli bir mail adresi belirtiniz.";
} // namespace signup_texts

class SignUpDialog : public QDialog {
    Q_OBJECT
public:
    enum Result { Done = 1, Cancelled = 2 };

    // `db` must outlive the dialog.
    explicit SignUpDialog(store::Connection *db, QWidget *parent = nullptr);
    void setConnection(store::Connection *db) { m_db = db; }

    // Controls (public so tests can drive them like a listener does).
    QLabel *m_intro = nullptr;
    QLineEdit *m_nameBox = nullptr;
    QLineEdit *m_mailBox = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_cancelButton = nullptr;

    // Event handlers (public so tests can drive them like the event loop).
    // The sign-up command ("Radyoyu Başlat"); throws store::DbError /
    // store::FileError.
    void signUp();
    void cancel();
    // `key` is the Qt key released; Return and Enter both count.
    void nameKeyReleased(int key);
    void mailKeyReleased(int key);
    void focusNameBox();

    // Closing the window or Esc cancels like "Vazgeç".
    void reject() override;

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void showMessage(const char *text);

    store::Connection *m_db;

    // The control that saw the last Enter pressed; its release counts only
    // there.
    QObject *m_enterPressedIn = nullptr;
};

// The e-mail address rule of the sign-up.
bool isValidEmail(const QString &s);
// True when every character is an ASCII letter or digit, "_", "." or "-"
// (an empty text passes). Part of isValidEmail, public for its tests.
bool hasValidEmailChars(const QString &s);
