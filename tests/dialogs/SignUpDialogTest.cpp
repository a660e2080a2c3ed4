// The sign-up dialog (offscreen) against the real database and real files in
// a temporary program folder: layout and texts, the three checks with their
// messages and focus moves, Enter on release, new and returning listeners,
// cancelling, and failures that leave the dialog open.
//
// The application object reports a failure that escapes an event handler the
// way the program's own does, but records its message.
#include "ListFiles.h"
#include "RecordingApplication.h"
#include "TestDb.h"

#include "dialogs/SignUpDialog.h"
#include "store/Files.h"
#include "store/Statements.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <optional>

using favtest::expectedBytes;
using favtest::readFile;
using favtest::u8;

namespace {

RecordingApplication *app() { return RecordingApplication::instance(); }

// Answers every plain message box that comes up, recording its text and
// where the dialog's focus was while it was shown.
class MessageAnswerer : public QObject {
public:
    // Must be created before the command that brings up the box. That command does not return
    // while the box is open, so the answer has to come from a timer firing in the box's own event
    // loop.
    explicit MessageAnswerer(SignUpDialog *dlg, bool closeWithEnterPress = false)
        : m_dlg(dlg), m_enter(closeWithEnterPress)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start();
    }
    QStringList texts;
    // Parallel to `texts`: entry i is the focus during message i.
    QList<QWidget *> focusWhileShown;
    // Turns false at the first box that differs and stays so; it is also true when no box came, so
    // a test has to check `texts` as well.
    bool plainBoxes = true;

private:
    void answer()
    {
        // The active modal widget can also be the sign-up dialog itself, when it runs by exec().
        // The cast then gives null and the tick does nothing.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Everything is recorded before the box is closed, while the dialog's focus is still what
        // it was under the message.
        texts << box->text();
        focusWhileShown << m_dlg->focusWidget();
        plainBoxes = plainBoxes && box->icon() == QMessageBox::NoIcon && box->standardButtons() == QMessageBox::Ok
                     && box->isModal();
        if (m_enter)
            QTest::keyPress(box, Qt::Key_Return); // the release goes elsewhere
        else
            box->button(QMessageBox::Ok)->click();
    }
    SignUpDialog *m_dlg;
    bool m_enter;
    QTimer m_timer;
};

// Gives each test empty tables, a folder of its own, an open connection and the dialog already
// shown, not modal. Tests mostly call signUp() directly and read the outcome from `result`, the
// database and the favourites file.
class SignUp : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Comes before the dialog is made, so that the favourites file is written to the temporary
        // folder and not beside the test program.
        store::files::setAppDirForTesting(m_dir.path());
        db.resetTables();
        app()->reported.clear();
        conn.setSettings(vavurtest::appDbSettings());
        conn.open();
        dlg = std::make_unique<SignUpDialog>(&conn);
        // The dialog is shown without exec(), so its result code is caught from the finished
        // signal.
        QObject::connect(dlg.get(), &QDialog::finished, [this](int r) { result = r; });
        dlg->show();
    }
    void TearDown() override
    {
        // The dialog was given &conn and its signal writes to `result`, so it is destroyed while
        // both still exist.
        dlg.reset();
        // The folder override outlives the fixture, while the temporary folder is removed with it,
        // so it is taken back here.
        store::files::setAppDirForTesting(QString());
    }

    QString favPath() const { return store::files::besideProgram(store::files::Favourites); }
    bool fileExists() const { return QFileInfo::exists(favPath()); }

    // setText replaces what is there, so a test may call this again to start from known entries.
    // It sends no key events.
    void type(const char *name, const char *mail)
    {
        dlg->m_nameBox->setText(u8(name));
        dlg->m_mailBox->setText(u8(mail));
    }

    // Lets posted events (a deferred failure among them) run.
    static void settle()
    {
        // Handling one event can post another, hence several rounds. Each returns when nothing is
        // pending or after about 20 ms, so the whole wait stays short.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    vavurtest::TestDb db;
    store::Connection conn;
    std::unique_ptr<SignUpDialog> dlg;
    // Empty as long as the dialog has not finished. The tests expect 1 after a sign-up and 2 after
    // a cancel.
    std::optional<int> result;

private:
    QTemporaryDir m_dir;
};

// --- layout --------------------------------------------------------------------------

TEST_F(SignUp, LayoutTextsPromptsAndTabOrder)
{
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Kayıt"));
    EXPECT_EQ(dlg->size(), QSize(311, 161));
    // Equal limits mean that the dialog cannot be resized.
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());
    // The expression is true if even one of these hints is set, so this demands that all of them
    // are absent.
    EXPECT_FALSE(dlg->windowFlags()
                 & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint
                    | Qt::WindowContextHelpButtonHint));

    // For the two input fields `text` is the prompt, not the content; the content is checked to be
    // empty after the loop.
    const struct {
        QWidget *w;
        QRect geometry;
        QString text;
    } controls[] = {
        {dlg->m_intro,
         {0, 0, 311, 65},
         QStringLiteral("Favori listenize heryerden ulaşmak için lütfen kayıt olunuz. Daha önce kayıt "
                        "olduysanız aynı mail adresini belirtiniz.")},
        {dlg->m_nameBox, {0, 65, 311, 22}, QStringLiteral("Adınız")},
        {dlg->m_mailBox, {0, 87, 311, 22}, QStringLiteral("Mail Adresiniz")},
        {dlg->m_startButton, {24, 120, 105, 33}, QStringLiteral("Radyoyu Başlat")},
        {dlg->m_cancelButton, {176, 120, 105, 33}, QStringLiteral("Vazgeç")},
    };
    for (const auto &c : controls) {
        EXPECT_EQ(c.w->geometry(), c.geometry) << c.w->objectName().toStdString();
        // Each kind of control keeps its text elsewhere: a label in text(), a field in
        // placeholderText(). What is left in the table is a button, which is what the static_cast
        // relies on.
        QString shown;
        if (auto *l = qobject_cast<QLabel *>(c.w))
            shown = l->text();
        else if (auto *e = qobject_cast<QLineEdit *>(c.w))
            shown = e->placeholderText();
        else
            shown = static_cast<QPushButton *>(c.w)->text();
        EXPECT_EQ(shown, c.text) << c.w->objectName().toStdString();
    }
    EXPECT_TRUE(dlg->m_nameBox->text().isEmpty());
    EXPECT_TRUE(dlg->m_mailBox->text().isEmpty());
    EXPECT_TRUE(dlg->m_intro->font().bold());
    EXPECT_TRUE(dlg->m_intro->wordWrap());
    EXPECT_EQ(dlg->m_intro->alignment(), Qt::AlignCenter);

    // Tab order: m_nameBox, m_mailBox, m_startButton, m_cancelButton.
    EXPECT_EQ(dlg->m_nameBox->nextInFocusChain(), dlg->m_mailBox);
    EXPECT_EQ(dlg->m_mailBox->nextInFocusChain(), dlg->m_startButton);
    EXPECT_EQ(dlg->m_startButton->nextInFocusChain(), dlg->m_cancelButton);
    // Shown: the focus is in the name field, the dialog centred on the screen.
    EXPECT_EQ(dlg->focusWidget(), dlg->m_nameBox);
    const QPoint screenCentre = dlg->screen()->geometry().center();
    // Half of an odd width such as 311 has to be rounded, so a deviation of 2, one pixel each way,
    // is accepted.
    EXPECT_LE((dlg->frameGeometry().center() - screenCentre).manhattanLength(), 2)
        << dlg->frameGeometry().x() << "," << dlg->frameGeometry().y() << " " << dlg->frameGeometry().width() << "x"
        << dlg->frameGeometry().height();
}

// --- the three checks --------------------------------------------------------------------

struct CheckCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *typedName;
    const char *typedMail;
    const char *message;
    int focus; // 1 the name field, 2 the address field
};

// The rows mark the limits. A name needs two characters, counted as code points: the letter
// outside the basic plane takes two UTF-16 units in a QString and is still refused as one. Blanks
// count and are not trimmed. An address of 3 characters, "a@b", is reported as missing, while
// "a@bc" with 4 goes on to the address rule and is reported as invalid.
const CheckCase kCheckCases[] = {
    {"EmptyName", "", "ali@posta.com", signup_texts::NameMissing, 1},
    {"OneCharacterName", "A", "ali@posta.com", signup_texts::NameMissing, 1},
    {"OneLetterOutsideTheBasicPlane", "\xF0\x9D\x90\x80", "ali@posta.com", signup_texts::NameMissing, 1},
    {"NameCheckedFirst", "A", "", signup_texts::NameMissing, 1},
    {"TwoBlanksPassAsName", "  ", "", signup_texts::MailMissing, 2},
    {"AddressOfThree", "Al", "a@b", signup_texts::MailMissing, 2},
    {"AddressOfFour", "Al", "a@bc", signup_texts::MailInvalid, 2},
    {"AddressOfSix", "Al", "a@b.cd", signup_texts::MailInvalid, 2},
    {"BlankBeforeAddress", "Al", " a@bc.de", signup_texts::MailInvalid, 2},
    {"BlankAfterAddress", "Al", "a@bc.de ", signup_texts::MailInvalid, 2},
    {"PlusInAddress", "Al", "a+b@bc.de", signup_texts::MailInvalid, 2},
    {"TurkishLetterInAddress", "Al", "ağa@bc.de", signup_texts::MailInvalid, 2},
};

// Joins the fixture with the row parameter; WithParamInterface is used because SignUp already
// derives from testing::Test.
class Checks : public SignUp, public testing::WithParamInterface<CheckCase> {};

TEST_P(Checks, MessageThenFocusAndNothingStored)
{
    const CheckCase &c = GetParam();
    type(c.typedName, c.typedMail);
    // The focus starts on a control that is neither of the two possible targets, so that a move to
    // either field shows.
    dlg->m_startButton->setFocus();
    MessageAnswerer answerer(dlg.get());
    ASSERT_NO_THROW(dlg->signUp());

    // Exactly one message: the first check that fails ends the command, even when a later one
    // would fail too, as in NameCheckedFirst.
    EXPECT_EQ(answerer.texts, QStringList{u8(c.message)});
    EXPECT_TRUE(answerer.plainBoxes);
    // The focus moves once the message is gone.
    EXPECT_EQ(answerer.focusWhileShown, QList<QWidget *>{dlg->m_startButton});
    EXPECT_EQ(dlg->focusWidget(), c.focus == 1 ? dlg->m_nameBox : dlg->m_mailBox);
    EXPECT_TRUE(dlg->isVisible());
    // A failed check must not finish the dialog, not even with the code for cancelling.
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(dlg->m_nameBox->text(), u8(c.typedName));
    EXPECT_EQ(dlg->m_mailBox->text(), u8(c.typedMail));
    EXPECT_FALSE(fileExists());
    EXPECT_TRUE(db.allListenerRows().empty());
}

INSTANTIATE_TEST_SUITE_P(SignUp, Checks, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase> &i) { return std::string(i.param.name); });

// --- signing up ------------------------------------------------------------------------------

struct Seed {
    const char *adSoyad;
    const char *mailAdres;
    const char *favList; // nullptr: NULL
};

// A sign-up that must succeed. `seeds` are the rows present beforehand, and `returning` says
// whether one of them has the typed address.
struct SignUpCase {
    const char *name;
    std::vector<Seed> seeds;
    const char *typedName;
    const char *typedMail;
    bool returning;
    // The lines of the file written, unless they depend on which of several
    // rows the server returns first.
    std::optional<std::vector<const char *>> fileLines;
};

// The stored form of a list: the listener's address on the first line, then one station to a line,
// each closed by CR LF.
const char *const Stored = "ece@posta.com\r\nŞahin FM\r\nİstanbul Türkü\r\nÇağlayan Radyo\r\n";

const SignUpCase kSignUpCases[] = {
    {"NewListener",
     {{"Başka Biri", "baska@posta.com", "baska@posta.com\r\n"}},
     "Çağrı Işık Öztürk",
     "cagri.isik@posta.com.tr",
     false,
     {{"cagri.isik@posta.com.tr"}}},
    {"ReturningListenerTypedInOtherCase",
     {{"Eski Ad", "ece@posta.com", Stored}},
     "Gülşen Ödül",
     "Ece@Posta.com",
     true,
     {{"ece@posta.com", "Şahin FM", "İstanbul Türkü", "Çağlayan Radyo"}}},
    {"StoredListWithBareLineBreaks",
     {{"Eski Ad", "ece@posta.com", "ece@posta.com\nŞahin FM\rKral FM"}},
     "Ece",
     "ece@posta.com",
     true,
     {{"ece@posta.com", "Şahin FM", "Kral FM"}}},
    {"SeveralRowsWithTheAddress",
     {{"Bir", "ece@posta.com", "ece@posta.com\r\nBirinci\r\n"},
      {"İki", "ece@posta.com", "ece@posta.com\r\nİkinci\r\n"}},
     "Üç",
     "ece@posta.com",
     true,
     std::nullopt},
    {"EmptyStoredList", {{"Eski Ad", "ece@posta.com", ""}}, "Ece", "ece@posta.com", true, std::vector<const char *>{}},
    {"NullStoredList",
     {{"Eski Ad", "ece@posta.com", nullptr}},
     "Ece",
     "ece@posta.com",
     true,
     std::vector<const char *>{}},
};

class Signing : public SignUp, public testing::WithParamInterface<SignUpCase> {};

TEST_P(Signing, WritesTheFileThenStoresTheRow)
{
    const SignUpCase &c = GetParam();
    for (const Seed &s : c.seeds)
        db.addListener(u8(s.adSoyad), u8(s.mailAdres), s.favList ? QVariant(u8(s.favList)) : QVariant());
    // Taken before the sign-up, so that the rows it should leave alone can be compared with their
    // earlier state.
    const std::vector<vavurtest::ListenerRow> before = db.allListenerRows();

    // The row the lookup returns first, asked the way the dialog asks.
    qint64 firstId = 0;
    QString firstList;
    {
        store::Query q(&db.connection());
        // Running the dialog's own statement matters when several rows share the address: the row
        // it returns first is the one whose list is restored and which is updated.
        q.setSQL(QString::fromUtf8(store::sql::ListenerLookup));
        q.setParam(QStringLiteral("MailAdres"), u8(c.typedMail));
        q.open();
        // Checks the seeds against `returning` before anything is derived from them.
        ASSERT_EQ(q.recordCount() > 0, c.returning);
        firstId = q.field(QStringLiteral("Id")).asInteger();
        firstList = q.field(QStringLiteral("FavList")).asString();
    }
    // A returning listener gets the stored list back; a new one starts with a list holding just
    // the address as typed.
    store::TextList expectedList;
    if (c.returning)
        expectedList.setText(firstList);
    else
        expectedList.add(u8(c.typedMail));
    // expectedList is built with the program's own TextList, so it is held against the literal
    // lines first. Otherwise an error in TextList could appear on both sides and go unseen.
    if (c.fileLines) {
        ASSERT_EQ(expectedList.lines(), favtest::lines(*c.fileLines));
    }

    type(c.typedName, c.typedMail);
    // No message is expected. Were one to come, the answerer would close it and the test would
    // fail instead of waiting for a click.
    MessageAnswerer answerer(dlg.get());
    ASSERT_NO_THROW(dlg->signUp());
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(result, std::optional<int>(1));
    EXPECT_FALSE(dlg->isVisible());

    // A new list, restored or not, is Windows-1254 without a mark.
    EXPECT_EQ(readFile(favPath()), expectedBytes(expectedList.lines(), store::TextEncoding::Cp1254));

    const std::vector<vavurtest::ListenerRow> after = db.allListenerRows();
    // A returning listener's row is updated in place; only a new listener adds one.
    ASSERT_EQ(after.size(), before.size() + (c.returning ? 0 : 1));
    for (size_t i = 0; i < after.size(); ++i) {
        const vavurtest::ListenerRow &r = after[i];
        // A new row is expected last: with one seed, before.size() is 1 and the new row has index
        // 1. For a returning listener the row is known by its id.
        const bool changed = c.returning ? r.id == firstId : i == before.size();
        // before[i] is read only in this branch; for the added row the index would lie past the
        // end of `before`.
        if (!changed) {
            EXPECT_EQ(r.adSoyad, before[i].adSoyad);
            EXPECT_EQ(r.mailAdres, before[i].mailAdres);
            EXPECT_EQ(r.favList, before[i].favList);
            EXPECT_EQ(r.favListNull, before[i].favListNull);
            continue;
        }
        EXPECT_EQ(r.adSoyad, u8(c.typedName));
        EXPECT_EQ(r.mailAdres, u8(c.typedMail)); // as typed
        // Also holds for NullStoredList: a NULL list is stored back as an empty text.
        EXPECT_FALSE(r.favListNull);
        // The list is stored in its normal form, so one that had bare line breaks before is
        // rewritten.
        EXPECT_EQ(r.favList, favtest::listText(expectedList.lines()));
    }
}

INSTANTIATE_TEST_SUITE_P(SignUp, Signing, testing::ValuesIn(kSignUpCases),
                         [](const testing::TestParamInfo<SignUpCase> &i) { return std::string(i.param.name); });

TEST_F(SignUp, ReplacesAFileOfTheSameName)
{
    QFile f(favPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The old file begins with a UTF-8 mark and has an extra line. Neither may survive: the new
    // content replaces the file and does not take over its encoding.
    f.write("\xEF\xBB\xBF"
            "baska@posta.com\r\nEski\r\n");
    f.close();
    type("Ece", "ece@posta.com");
    dlg->signUp();
    EXPECT_EQ(readFile(favPath()), QByteArray("ece@posta.com\r\n"));
}

// --- keys ------------------------------------------------------------------------------------

TEST_F(SignUp, EnterInTheNameFieldMovesOnWhenReleased)
{
    // The address stays empty on purpose: if Enter wrongly started the sign-up here, a message
    // would come up and be recorded.
    type("Ece", "");
    // Key_Return is the main key and Key_Enter the one on the number pad; both have to work.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        dlg->m_nameBox->setFocus();
        MessageAnswerer answerer(dlg.get());
        QTest::keyPress(dlg->m_nameBox, key);
        EXPECT_EQ(dlg->focusWidget(), dlg->m_nameBox) << "acted on the press";
        QTest::keyRelease(dlg->m_nameBox, key);
        EXPECT_EQ(dlg->focusWidget(), dlg->m_mailBox);
        settle();
        EXPECT_TRUE(answerer.texts.isEmpty());
    }
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(db.allListenerRows().empty());
}

TEST_F(SignUp, EnterInTheAddressFieldSignsUpWhenReleased)
{
    type("Ece", "ece@posta.com");
    dlg->m_mailBox->setFocus();
    // Press and release are sent apart, with the event loop run in between, so that an action on
    // the press, even a deferred one, would be noticed.
    QTest::keyPress(dlg->m_mailBox, Qt::Key_Return);
    settle();
    EXPECT_FALSE(result.has_value()) << "acted on the press";
    QTest::keyRelease(dlg->m_mailBox, Qt::Key_Return);
    EXPECT_EQ(result, std::optional<int>(1));
    ASSERT_EQ(db.allListenerRows().size(), 1u);
    EXPECT_TRUE(fileExists());
}

TEST_F(SignUp, EnterThatClosesTheMessageDoesNotRepeatIt)
{
    // "ece@posta" is long enough to count as entered but has no dot after the "@", so it brings up
    // the message for an invalid address.
    type("Ece", "ece@posta");
    dlg->m_mailBox->setFocus();
    // The box closes on the press of Enter and no release is sent to it, as when a listener still
    // holds the key down.
    MessageAnswerer answerer(dlg.get(), /*closeWithEnterPress=*/true);
    QTest::keyPress(dlg->m_mailBox, Qt::Key_Return);
    // The check runs inside this release, which returns after the answerer has closed the box; the
    // message can therefore be examined right away.
    QTest::keyRelease(dlg->m_mailBox, Qt::Key_Return);
    ASSERT_EQ(answerer.texts, QStringList{u8(signup_texts::MailInvalid)});
    // The release of the Enter that closed the box reaches the address field.
    ASSERT_EQ(dlg->focusWidget(), dlg->m_mailBox);
    // A release without a press in the field before it must be ignored. If it counted, each Enter
    // that closes the message would bring it up again.
    QTest::keyRelease(dlg->m_mailBox, Qt::Key_Return);
    settle();
    EXPECT_EQ(answerer.texts.size(), 1) << "the message came again";
    // A fresh Enter checks again.
    QTest::keyClick(dlg->m_mailBox, Qt::Key_Return);
    // The second message shows that ignoring the stray release did not leave the field deaf to
    // Enter.
    EXPECT_EQ(answerer.texts.size(), 2);
}

// --- cancelling -------------------------------------------------------------------------------

TEST_F(SignUp, EveryWayOfCancellingGivesTwoAndWritesNothing)
{
    // The buttonless ways, Escape and closing the window, must give the same code as the button.
    const struct {
        const char *how;
        std::function<void(SignUpDialog &)> act;
    } ways[] = {
        {"Vazgeç", [](SignUpDialog &d) { d.m_cancelButton->click(); }},
        {"Escape", [](SignUpDialog &d) { QTest::keyClick(d.m_mailBox, Qt::Key_Escape); }},
        {"window closed", [](SignUpDialog &d) { d.close(); }},
    };
    for (const auto &w : ways) {
        // Without this the 2 from the way before would satisfy the check below.
        result.reset();
        // The entries are valid, so nothing but the cancel keeps them from being stored.
        type("Ece", "ece@posta.com");
        // The way before has hidden the dialog, so it is shown again.
        dlg->show();
        w.act(*dlg);
        EXPECT_EQ(result, std::optional<int>(2)) << w.how;
        EXPECT_FALSE(dlg->isVisible()) << w.how;
    }
    EXPECT_FALSE(fileExists());
    EXPECT_TRUE(db.allListenerRows().empty());
}

// --- failures ----------------------------------------------------------------------------------

TEST_F(SignUp, LookupFailureLeavesTheDialogOpenWithItsEntries)
{
    store::Connection gone;
    store::DbSettings s = vavurtest::appDbSettings();
    // Nothing listens on this port. The connection is not opened here, so the failure comes when
    // signUp() needs it.
    s.port = favtest::closedPort();
    gone.setSettings(s);
    dlg->setConnection(&gone);
    type("Ece", "ece@posta.com");
    // Called directly, signUp() lets the exception through to its caller. Started by a click or
    // key, it ends up in the application's report instead, as in the tests further down.
    EXPECT_THROW(dlg->signUp(), store::DbError);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(dlg->m_nameBox->text(), QStringLiteral("Ece"));
    EXPECT_EQ(dlg->m_mailBox->text(), QStringLiteral("ece@posta.com"));
    // The lookup comes before the file, so a failed lookup leaves no file behind.
    EXPECT_FALSE(fileExists());
}

TEST_F(SignUp, UnwritableFolderStopsBeforeTheRow)
{
    // The parent folder does not exist, so the file cannot be created. TearDown takes this
    // override back too.
    store::files::setAppDirForTesting(QDir::tempPath() + QStringLiteral("/vavur-no-such-folder/x"));
    type("Ece", "ece@posta.com");
    EXPECT_THROW(dlg->signUp(), store::FileError);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(result.has_value());
    // The file is written before the row. When it cannot be written, the database has to stay as
    // it was.
    EXPECT_TRUE(db.allListenerRows().empty());
}

// The server refuses the row (a name longer than its column) after the file
// was written: the file stays, the dialog stays open, and pressing the button
// again repeats the whole command.
TEST_F(SignUp, RowRefusedAfterTheFileThroughTheEventLoop)
{
    const QString longName(300, QLatin1Char('a'));
    dlg->m_nameBox->setText(longName);
    dlg->m_mailBox->setText(QStringLiteral("ece@posta.com"));
    // A real click, not a call of signUp(), sends the exception out of an event handler, where
    // RecordingApplication takes it up.
    QTest::mouseClick(dlg->m_startButton, Qt::LeftButton);
    settle();
    // An ASSERT, because the next line reads the first entry.
    ASSERT_EQ(app()->reported.size(), 1);
    EXPECT_FALSE(app()->reported.at(0).isEmpty());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(dlg->m_nameBox->text(), longName);
    EXPECT_EQ(readFile(favPath()), QByteArray("ece@posta.com\r\n"));
    EXPECT_TRUE(db.allListenerRows().empty());

    dlg->m_nameBox->setText(QStringLiteral("Ece"));
    QTest::mouseClick(dlg->m_startButton, Qt::LeftButton);
    settle();
    // Still the one report from the first attempt: the second adds none, and the file left behind
    // does not get in its way.
    EXPECT_EQ(app()->reported.size(), 1);
    EXPECT_EQ(result, std::optional<int>(1));
    EXPECT_EQ(db.allListenerRows().size(), 1u);
}

// Shown modally as the first-use gate shows it: a failure reaches the
// application's report and the modal dialog keeps running until cancelled.
TEST_F(SignUp, ModalDialogSurvivesAFailure)
{
    // SetUp has already shown the dialog without modality; it is hidden so that exec() can show it
    // modally.
    dlg->hide();
    store::Connection gone;
    store::DbSettings s = vavurtest::appDbSettings();
    s.port = favtest::closedPort();
    gone.setSettings(s);
    dlg->setConnection(&gone);

    bool stillOpen = false;
    // Queued before exec(), which blocks until the dialog finishes; the keys are sent from inside
    // its event loop. Return in the name field moves to the address, and Return there starts the
    // sign-up, which fails on the closed port.
    QTimer::singleShot(0, dlg.get(), [&] {
        QTest::keyClicks(dlg->m_nameBox, QStringLiteral("Ece"));
        QTest::keyClick(dlg->m_nameBox, Qt::Key_Return);
        QTest::keyClicks(dlg->m_mailBox, QStringLiteral("ece@posta.com"));
        QTest::keyClick(dlg->m_mailBox, Qt::Key_Return);
        // The 50 ms give a deferred failure time to be reported before the dialog is examined and
        // cancelled.
        QTimer::singleShot(50, dlg.get(), [&] {
            stillOpen = dlg->isVisible() && QApplication::activeModalWidget() == dlg.get();
            dlg->m_cancelButton->click();
        });
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the dialog is never cancelled, this ends exec() with 42, a code the dialog does not use,
    // so that the test fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, dlg.get(), [this] { dlg->done(42); });
    watchdog.start(10000);
    const int r = dlg->exec();
    // A single-shot timer is inactive once it has fired, so an active one shows that the dialog
    // ended by itself.
    EXPECT_TRUE(watchdog.isActive());
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(app()->reported.size(), 1);
    EXPECT_FALSE(fileExists());
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede the application object, which picks its platform when constructed; a platform
    // chosen from outside is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Reads the command line first, since the check for listing depends on the flags it sets.
    testing::InitGoogleTest(&argc, argv);
    // Listing the cases (at build time) needs no windows.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Must exist before the first fixture creates a widget, and it is the object that app()
    // returns to the tests.
    RecordingApplication a(argc, argv);
    return RUN_ALL_TESTS();
}
