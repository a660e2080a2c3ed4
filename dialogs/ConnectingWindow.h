// The wait for the database at start-up: the connection opens on a worker
// thread while the GUI thread handles events, and after ShowAfter a small
// window says that the program is connecting, with a "Vazgeç" button. The
// connect time-out itself is the caller's (the start-up's 500 s).
//
// Owns: the window and, while it runs, the worker's own connection, which is
// handed to the caller's connection (Connection::swap) once it is open. A
// cancelled wait leaves the worker to end at its time-out on its own
// connection, which nothing else touches, and the program ends.
// Called by: the start-up (StartUp::run) and the settings window's test.
// Thread: GUI thread; one worker thread per wait, no lock (the worker only
// writes the job's result before it sets `done`, the GUI thread only reads
// it after).
#pragma once

#include <QDialog>
#include <chrono>
#include <stdexcept>

class QLabel;
class QPushButton;

namespace store {
class Connection;
}

namespace connecting_texts {
inline constexpr const char *Title = "Bağlanılıyor";
inline constexpr const char *Message = "Veritabanı sunucusuna bağlanılıyor...";
inline constexpr const char *Cancel = "Vazgeç";
// The failure of a cancelled wait, as the error box shows it.
inline constexpr const char *Cancelled = "Veritabanı sunucusuna bağlanmaktan vazgeçildi.";
} // namespace connecting_texts

// The listener ended the wait: what a failed connection is at start-up.
class ConnectCancelled : public std::runtime_error {
public:
    ConnectCancelled();
};

class ConnectingWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds ShowAfter{2000};

    // The server's name is shown under the message.
    explicit ConnectingWindow(const QString &server, QWidget *parent = nullptr);

    QLabel *m_message = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

// Opens `db` with its settings and the connect time-out given, showing the
// window above while it takes longer than ShowAfter. Throws the connection's
// DbError, or ConnectCancelled when the listener pressed "Vazgeç" or closed
// the window.
void openShowingProgress(store::Connection &db, unsigned connectTimeoutSeconds, QWidget *parent = nullptr);
