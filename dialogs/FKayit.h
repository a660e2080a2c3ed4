// The sign-up dialog: the listener's name and e-mail address on first use.
//
// Owns: its controls and its query UniQuery1, which runs through the main
// window's connection (the caller sets it before showing the dialog). The
// sign-up command looks the address up, restores the stored favourites list of
// a returning listener or starts a new one with the address as line 0, writes
// "Favlist.lst" beside the program and stores the listener's row.
// Result: 1 signed up; 2 cancelled ("Vazgeç", Esc, or the window closed).
// Called by: the main window's first-use gate at start-up. Thread: GUI thread.
//
// Database and file failures of the command are thrown to the caller (the
// default error report); the dialog then stays open with its entries.
#pragma once

#include "store/Database.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Every text the dialog shows, in one place.
namespace kayit_texts {
inline constexpr const char *Caption = "Kayıt";
inline constexpr const char *Intro =
    "Favori listenize heryerden ulaşmak için lütfen kayıt olunuz. "
    "Daha önce kayıt olduysanız aynı mail adresini belirtiniz.";
inline constexpr const char *NamePrompt = "Adınız";
inline constexpr const char *MailPrompt = "Mail Adresiniz";
inline constexpr const char *Start = "Radyoyu Başlat";
inline constexpr const char *Cancel = "Vazgeç";
inline constexpr const char *NameMissing = "Lütfen adınızı belirtiniz.";
inline constexpr const char *MailMissing = "Lütfen mail adresinizi belirtiniz.";
inline constexpr const char *MailInvalid = "Lütfen geçerli bir mail adresi belirtiniz.";
} // namespace kayit_texts

class TKayit : public QDialog {
    Q_OBJECT
public:
    enum Result { Done = 1, Cancelled = 2 };

    explicit TKayit(QWidget *parent = nullptr);

    // Controls, named as in the dialog's layout.
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;       // name
    QLineEdit *Edit2 = nullptr;       // e-mail address
    QPushButton *Button1 = nullptr;   // sign up
    QPushButton *Button2 = nullptr;   // cancel
    store::Query UniQuery1;

    // Event handlers (public so tests can drive them like the event loop).
    // The sign-up command; throws store::DbError / store::FileError.
    void Button1Click();
    void Button2Click();
    // `key` is the Qt key released; Return and Enter both count.
    void Edit1KeyUp(int key);
    void Edit2KeyUp(int key);
    void FormShow();

    // Closing the window or Esc cancels like "Vazgeç".
    void reject() override;

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void showMessage(const char *text);

    // The control that saw the last Enter pressed; its release counts only
    // there.
    QObject *m_enterPressedIn = nullptr;
};

// The e-mail address rule of the sign-up.
bool IsValidEmail(const QString &s);
// True when every character is an ASCII letter or digit, "_", "." or "-"
// (an empty text passes). Part of IsValidEmail, public for its tests.
bool HasValidEmailChars(const QString &s);
