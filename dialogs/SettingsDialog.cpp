#include "dialogs/SettingsDialog.h"

#include "dialogs/ConnectErrors.h"
#include "dialogs/ConnectingWindow.h"
#include "store/Database.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString u8(const char *s) { return QString::fromUtf8(s); }
} // namespace

SettingsDialog::SettingsDialog(bool atStart, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_atStart(atStart)
{
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(u8(settings_texts::Title));
    setStyleSheet(ui::darkStyleSheet());

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(u8(settings_texts::Intro), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *file = new QLabel(u8(settings_texts::SavedIn).arg(store::settingsFilePath()), this);
    file->setTextFormat(Qt::PlainText);
    file->setWordWrap(true);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file);

    auto *form = new QFormLayout;
    const auto field = [&](const char *label, const char *hint) {
        auto *edit = new QLineEdit(this);
        if (hint)
            edit->setPlaceholderText(u8(hint));
        form->addRow(u8(label), edit);
        return edit;
    };
    m_server = field(settings_texts::Server, settings_texts::ServerHint);
    m_database = field(settings_texts::Database, nullptr);
    m_user = field(settings_texts::User, nullptr);
    m_password = field(settings_texts::Password, nullptr);
    m_password->setEchoMode(QLineEdit::Password);
    m_tls = new QCheckBox(u8(settings_texts::Tls), this);
    form->addRow(QString(), m_tls);
    auto *caRow = new QHBoxLayout;
    m_caFile = new QLineEdit(this);
    m_caFile->setPlaceholderText(u8(settings_texts::CaFileHint));
    m_browse = new QPushButton(u8(settings_texts::Browse), this);
    m_browse->setAutoDefault(false);
    caRow->addWidget(m_caFile);
    caRow->addWidget(m_browse);
    form->addRow(u8(settings_texts::CaFile), caRow);
    layout->addLayout(form);

    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("SettingsOutcome"));
    m_outcome->setTextFormat(Qt::PlainText); // a server's words
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_outcome);
    if (!atStart)
        showOutcome(u8(settings_texts::NextStart));

    auto *buttons = new QDialogButtonBox(this);
    m_testButton = buttons->addButton(u8(settings_texts::Test), QDialogButtonBox::ActionRole);
    m_saveButton = buttons->addButton(u8(settings_texts::Save), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(u8(settings_texts::Cancel), QDialogButtonBox::RejectRole);
    m_saveButton->setDefault(true);
    layout->addWidget(buttons);

    connect(m_tls, &QCheckBox::toggled, this, [this](bool on) {
        m_caFile->setEnabled(on);
        m_browse->setEnabled(on);
    });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, u8(settings_texts::CaFile), m_caFile->text());
        if (!file.isEmpty())
            m_caFile->setText(file);
    });
    connect(m_testButton, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // What the file holds; a file that can't be used starts the window empty
    // and says why.
    store::DbSettings s;
    try {
        s = store::fileDbSettings();
    } catch (const store::SettingsError &e) {
        showOutcome(QString::fromUtf8(e.what()));
    }
    m_server->setText(s.server.isEmpty() ? QString() : store::serverSettingText(s));
    m_database->setText(s.name);
    m_user->setText(s.user);
    m_password->setText(s.password);
    m_tls->setChecked(s.tlsRequired);
    m_caFile->setText(s.tlsCaFile);
    m_caFile->setEnabled(s.tlsRequired);
    m_browse->setEnabled(s.tlsRequired);
    setMinimumWidth(420);
}

store::DbSettings SettingsDialog::entered() const
{
    store::DbSettings s;
    store::parseServerSetting(m_server->text(), s);
    s.name = m_database->text().trimmed();
    s.user = m_user->text().trimmed();
    s.password = m_password->text();
    s.tlsRequired = m_tls->isChecked();
    s.tlsCaFile = m_tls->isChecked() ? m_caFile->text().trimmed() : QString();
    return s;
}

void SettingsDialog::showOutcome(const QString &text) { m_outcome->setText(text); }

bool SettingsDialog::testConnection()
{
    store::DbSettings s;
    try {
        s = entered();
    } catch (const store::SettingsError &e) {
        showOutcome(QString::fromUtf8(e.what()));
        return false;
    }
    if (store::dbSettingsMissing(s)) {
        showOutcome(u8(settings_texts::Missing));
        return false;
    }
    m_testButton->setEnabled(false);
    m_saveButton->setEnabled(false);
    bool ok = false;
    try {
        store::Connection connection;
        connection.setSettings(s);
        openShowingProgress(connection, TestConnectTimeoutSeconds, this);
        connection.close();
        showOutcome(u8(settings_texts::Connected));
        ok = true;
    } catch (const store::DbError &e) {
        showOutcome(connecterrors::describe(e));
    } catch (const ConnectCancelled &e) {
        showOutcome(QString::fromUtf8(e.what()));
    }
    m_testButton->setEnabled(true);
    m_saveButton->setEnabled(true);
    return ok;
}

void SettingsDialog::save()
{
    if (!testConnection())
        return;
    try {
        store::saveDbSettings(entered());
    } catch (const store::SettingsError &e) {
        showOutcome(QString::fromUtf8(e.what()));
        return;
    }
    accept();
}
