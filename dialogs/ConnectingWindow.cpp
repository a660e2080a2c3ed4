/*
 * Opens a database connection on a worker thread while a nested event loop keeps the GUI
 * responding. Both threads share one Job: the worker stores an open connection or an exception
 * there, then raises a flag that the GUI thread polls every 20 ms. A single-shot timer brings up
 * the window only for slow connects, and rejecting that window ends the loop as a cancel. The
 * caller's connection is replaced only by the final swap, so a failure or cancel leaves it
 * unchanged.
 */
#include "dialogs/ConnectingWindow.h"

#include "store/Database.h"
#include "ui/Style.h"

#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// Shared by the GUI thread and the worker; the worker keeps it alive after a
// cancelled wait.
struct Job {
    store::Connection connection;
    unsigned timeoutSeconds = 0;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
};

} // namespace

ConnectCancelled::ConnectCancelled() : std::runtime_error(connecting_texts::Cancelled) {}

ConnectingWindow::ConnectingWindow(const QString &server, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Connecting"));
    setWindowTitle(u8(connecting_texts::Title));
    setStyleSheet(ui::darkStyleSheet());
    auto *layout = new QVBoxLayout(this);
    m_message = new QLabel(u8(connecting_texts::Message), this);
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    auto *serverLabel = new QLabel(server, this);
    serverLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(serverLabel);
    m_cancelButton = new QPushButton(u8(connecting_texts::Cancel), this);
    m_cancelButton->setAutoDefault(true);
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The width is at least 300 and the height stays the layout's: a hint of 240 x 90 gives 300 x
    // 90.
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

void openShowingProgress(store::Connection &db, unsigned connectTimeoutSeconds, QWidget *parent)
{
    auto job = std::make_shared<Job>();
    job->connection.setSettings(db.settings());
    job->timeoutSeconds = connectTimeoutSeconds;
    // The lambda copies the shared_ptr, so a detached worker still has its Job after this function
    // has thrown.
    std::thread worker([job] {
        try {
            job->connection.open(job->timeoutSeconds);
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it is
            // carried to the GUI thread.
            job->failure = std::current_exception();
        }
        job->done = true;
    });

    QEventLoop loop;
    bool cancelled = false;
    const QString server = db.settings().server;
    std::unique_ptr<ConnectingWindow> window;
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &loop, [&] {
        window = std::make_unique<ConnectingWindow>(server, parent);
        QObject::connect(window.get(), &QDialog::rejected, &loop, [&] {
            cancelled = true;
            loop.quit();
        });
        window->show();
    });
    // The worker's end is looked for rather than posted: a post could outlive
    // a cancelled wait.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (job->done)
            loop.quit();
    });
    show.start(ConnectingWindow::ShowAfter);
    poll.start(20);
    if (!job->done)
        loop.exec();
    poll.stop();
    show.stop();
    window.reset();

    // A cancel that comes when the worker has already finished is ignored, and its result is used.
    if (cancelled && !job->done) {
        // Destroying a thread that is still joinable would terminate the program.
        worker.detach();
        throw ConnectCancelled();
    }
    worker.join();
    if (job->failure)
        std::rethrow_exception(job->failure);
    db.swap(job->connection);
}
