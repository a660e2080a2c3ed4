// Signatures made by the minisign tool itself, read and checked by our
// verifier; the trusted-comment convention; the choice of the key.
#include "update/Minisign.h"
#include "UpdateFixtures.h"
#include "update/ReleaseCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace minisign;
using namespace updtest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

std::string_view view(const QByteArray &b) { return {b.constData(), size_t(b.size())}; }
std::span<const unsigned char> bytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), size_t(b.size())};
}

// Keys and release files shared by the cases: made once, by minisign.
struct Fixture {
    Key key, other;
    QTemporaryDir dir;
    Fixture() { writeReleases(dir.path(), key, other, 2.5); }
    QByteArray file(const char *name) const { return readAll(dir.filePath(QString::fromLatin1(name))); }
};

const Fixture &fixture()
{
    static Fixture f;
    return f;
}

} // namespace

struct VerifyCase {
    const char *file;
    const char *signature;
    bool otherKeyAsOurs;
    Verdict expected;
    bool prehashed;
};

void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.file << " / " << c.signature; }

class UpdateVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(UpdateVerify, minisignSignatures)
{
    const VerifyCase c = GetParam();
    const Fixture &f = fixture();
    const QString keyText = c.otherKeyAsOurs ? f.other.publicKeyText() : f.key.publicKeyText();
    const QByteArray keyBytes = keyText.toLatin1();
    const auto key = parsePublicKey(view(keyBytes));
    ASSERT_TRUE(key);
    const QByteArray sigText = f.file(c.signature);
    const auto sig = parseSignature(view(sigText));
    ASSERT_TRUE(sig) << sigText.constData();
    EXPECT_EQ(sig->prehashed, c.prehashed);
    EXPECT_EQ(verify(*key, *sig, bytes(f.file(c.file))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVerify,
    ::testing::Values(VerifyCase{"good.bin", "good.bin.minisig", false, Verdict::Valid, true},
                      VerifyCase{"legacy.bin", "legacy.bin.minisig", false, Verdict::Valid, false},
                      VerifyCase{"tampered.bin", "tampered.bin.minisig", false, Verdict::BadSignature, true},
                      VerifyCase{"truncated.bin", "truncated.bin.minisig", false, Verdict::BadSignature, true},
                      VerifyCase{"legacy.bin", "good.bin.minisig", false, Verdict::BadSignature, true},
                      VerifyCase{"good.bin", "legacy.bin.minisig", false, Verdict::BadSignature, false},
                      VerifyCase{"otherkey.bin", "otherkey.bin.minisig", false, Verdict::OtherKey, true},
                      VerifyCase{"good.bin", "good.bin.minisig", true, Verdict::OtherKey, true},
                      VerifyCase{"forged.bin", "forged.bin.minisig", false, Verdict::BadTrustedComment, true},
                      VerifyCase{"empty.bin", "empty.bin.minisig", false, Verdict::Valid, true}));

TEST(UpdateVerify, keyIdOfOurKeyOnAForeignSignatureStillFails)
{
    // A signature whose key id was rewritten to ours is checked against our
    // key and fails there.
    const Fixture &f = fixture();
    const QByteArray ourKey = f.key.publicKeyText().toLatin1();
    const auto key = parsePublicKey(view(ourKey));
    const QByteArray sigText = f.file("otherkey.bin.minisig");
    auto sig = parseSignature(view(sigText));
    ASSERT_TRUE(key && sig);
    sig->keyId = key->keyId;
    EXPECT_EQ(verify(*key, *sig, bytes(f.file("otherkey.bin"))), Verdict::BadSignature);
    EXPECT_EQ(verifyComment(*key, *sig), Verdict::BadTrustedComment);
}

TEST(UpdateParse, lineEndsAndKeyForms)
{
    const Fixture &f = fixture();
    const QByteArray pub = f.key.publicKeyText().toLatin1();
    const QByteArray keyLine = pub.split('\n').at(1);
    QByteArray crlfSig = f.file("good.bin.minisig");
    crlfSig.replace("\n", "\r\n");
    const auto whole = parsePublicKey(view(pub));
    const auto lineOnly = parsePublicKey(view(keyLine));
    ASSERT_TRUE(whole && lineOnly);
    EXPECT_EQ(whole->key, lineOnly->key);
    EXPECT_EQ(whole->keyId, lineOnly->keyId);
    const auto sig = parseSignature(view(crlfSig));
    ASSERT_TRUE(sig);
    EXPECT_EQ(verify(*whole, *sig, bytes(f.file("good.bin"))), Verdict::Valid);
}

struct BadText {
    const char *name;
    std::function<QByteArray(const QByteArray &)> spoil;
};

TEST(UpdateParse, spoiledSignatureTextsAreRefused)
{
    const QByteArray sig = fixture().file("good.bin.minisig");
    const QList<QByteArray> lines = sig.split('\n');
    const BadText cases[] = {
        {"empty", [](const QByteArray &) { return QByteArray(); }},
        {"three lines", [&](const QByteArray &) { return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"; }},
        {"no untrusted comment",
         [&](const QByteArray &) { return "x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n"; }},
        {"no trusted comment prefix",
         [&](const QByteArray &) {
             return lines[0] + "\n" + lines[1] + "\nKorvel_Darev version 2.5\n" + lines[3] + "\n";
         }},
        {"signature line not base64",
         [&](const QByteArray &) {
             return lines[0] + "\n*" + lines[1].mid(1) + "\n" + lines[2] + "\n" + lines[3] + "\n";
         }},
        {"signature line short",
         [&](const QByteArray &) {
             return lines[0] + "\n" + lines[1].left(lines[1].size() - 8) + "\n" + lines[2] + "\n" + lines[3] + "\n";
         }},
        {"global signature short",
         [&](const QByteArray &) {
             return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3].left(40) + "\n";
         }},
        {"unknown algorithm",
         [&](const QByteArray &) {
             QByteArray raw = QByteArray::fromBase64(lines[1]);
             raw[1] = 'X';
             return lines[0] + "\n" + raw.toBase64() + "\n" + lines[2] + "\n" + lines[3] + "\n";
         }},
        {"html error page", [](const QByteArray &) { return QByteArray("<html>not here</html>"); }},
    };
    for (const BadText &c : cases) {
        const QByteArray text = c.spoil(sig);
        EXPECT_FALSE(parseSignature(view(text))) << c.name;
    }
}

TEST(UpdateParse, onlyMinisignPublicKeysAreKeys)
{
    const QByteArray pub = fixture().key.publicKeyText().toLatin1();
    const QByteArray keyLine = pub.split('\n').at(1);
    QByteArray otherAlg = QByteArray::fromBase64(keyLine);
    otherAlg[1] = 'D';
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("untrusted comment: minisign public key\n"),
        keyLine.left(50),
        otherAlg.toBase64(),
        QByteArray("untrusted comment: x\n") + keyLine + "\n" + keyLine + "\n",
        QByteArray("comment\n") + keyLine,
    };
    for (const QByteArray &c : cases)
        EXPECT_FALSE(parsePublicKey(view(c))) << c.constData();
}

struct CommentCase {
    const char *comment;
    bool ok;
    const char *version;
    std::optional<std::int64_t> length;
};

void PrintTo(const CommentCase &c, std::ostream *os) { *os << '"' << c.comment << '"'; }

class UpdateComment : public ::testing::TestWithParam<CommentCase> {};

TEST_P(UpdateComment, convention)
{
    const CommentCase c = GetParam();
    const auto r = parseReleaseComment(c.comment);
    ASSERT_EQ(bool(r), c.ok) << c.comment;
    if (r) {
        EXPECT_EQ(r->version, c.version);
        EXPECT_EQ(r->length, c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateComment,
    ::testing::Values(CommentCase{"Korvel_Darev version 2.1 length 123456", true, "2.1", 123456},
                      CommentCase{"Korvel_Darev version 2.1", true, "2.1", std::nullopt},
                      CommentCase{"  Korvel_Darev\tversion\t2.01  length 7 ", true, "2.01", 7},
                      CommentCase{"timestamp:1 file:x.exe Korvel_Darev version 3 length 0", true, "3", 0},
                      CommentCase{"version 2.1 Korvel_Darev", true, "2.1", std::nullopt},
                      CommentCase{"Korvel_Darev", false, "", std::nullopt},
                      CommentCase{"Other version 2.1", false, "", std::nullopt},
                      CommentCase{"Korvel_Darev version", false, "", std::nullopt},
                      CommentCase{"Korvel_Darev version 2.1 version 2.2", false, "", std::nullopt},
                      CommentCase{"Korvel_Darev version 2.1 length", false, "", std::nullopt},
                      CommentCase{"Korvel_Darev version 2.1 length 12a", false, "", std::nullopt},
                      CommentCase{"Korvel_Darev version 2.1 length -5", false, "", std::nullopt},
                      CommentCase{"Korvel_Darev version 2.1 length 99999999999999999999", false, "", std::nullopt},
                      CommentCase{"Korvel_Darev version 2.1 length 1 length 2", false, "", std::nullopt},
                      CommentCase{"", false, "", std::nullopt}));

TEST(UpdateComment, versionTokenIsShortest)
{
    const std::pair<double, const char *> cases[] = {{2.0, "2"},     {2.1, "2.1"},         {2.01, "2.01"},
                                                     {10.5, "10.5"}, {3.14159, "3.14159"}, {0.3, "0.3"}};
    for (const auto &[v, text] : cases)
        EXPECT_EQ(versionToken(v), text) << v;
}

TEST(UpdateKey, builtInKeyWins)
{
    const struct {
        const char *builtIn;
        const char *setting;
        const char *expected;
    } cases[] = {
        {"", "", ""},
        {"", "RWsetting", "RWsetting"},
        {"RWbuilt", "", "RWbuilt"},
        {"RWbuilt", "RWsetting", "RWbuilt"},
        {"  ", "RWsetting", "RWsetting"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(update::chooseKeyText(QString::fromLatin1(c.builtIn), QString::fromLatin1(c.setting)),
                  QString::fromLatin1(c.expected));
}

struct EntitleCase {
    const char *name; // release file; its .minisig is the signature
    double recorded;  // AppVersion of the release record
    bool otherKeyAsOurs;
    bool entitled;
    bool signedLength; // the comment names the file's length
};

void PrintTo(const EntitleCase &c, std::ostream *os) { *os << c.name << " for " << c.recorded; }

class UpdateEntitle : public ::testing::TestWithParam<EntitleCase> {};

TEST_P(UpdateEntitle, signatureBeforeDownload)
{
    const EntitleCase c = GetParam();
    const Fixture &f = fixture();
    const QString key = c.otherKeyAsOurs ? f.other.publicKeyText() : f.key.publicKeyText();
    QString why;
    const auto e = update::checkSignature(key, f.file((std::string(c.name) + ".minisig").c_str()), c.recorded, &why);
    ASSERT_EQ(bool(e), c.entitled) << c.name << ": " << why.toStdString();
    if (e) {
        const qint64 size = f.file(c.name).size();
        EXPECT_EQ(e->length, c.signedLength ? std::optional<qint64>(size) : std::nullopt);
        EXPECT_EQ(e->maxBytes, c.signedLength ? size : update::MaxProgramBytes);
        EXPECT_TRUE(update::checkBody(*e, f.file(c.name), &why)) << why.toStdString();
    } else {
        EXPECT_FALSE(why.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateEntitle,
                         ::testing::Values(EntitleCase{"good.bin", 2.5, false, true, true},
                                           EntitleCase{"legacy.bin", 2.5, false, true, true},
                                           EntitleCase{"nolen.bin", 2.5, false, true, false},
                                           EntitleCase{"good.bin", 2.6, false, false, false},
                                           EntitleCase{"good.bin", 2.0, false, false, false},
                                           EntitleCase{"oldver.bin", 2.5, false, false, false},
                                           EntitleCase{"otherkey.bin", 2.5, false, false, false},
                                           EntitleCase{"good.bin", 2.5, true, false, false},
                                           EntitleCase{"noproduct.bin", 2.5, false, false, false},
                                           EntitleCase{"forged.bin", 2.5, false, false, false}));

TEST(UpdateEntitle, bodiesThatAreNotTheSignedRelease)
{
    const Fixture &f = fixture();
    QString why;
    const auto e = update::checkSignature(f.key.publicKeyText(), f.file("good.bin.minisig"), 2.5, &why);
    ASSERT_TRUE(e);
    const QByteArray good = f.file("good.bin");
    const QByteArray bodies[] = {QByteArray(), good.left(good.size() - 1), good + "x", f.file("tampered.bin"),
                                 f.file("legacy.bin")};
    for (const QByteArray &b : bodies)
        EXPECT_FALSE(update::checkBody(*e, b, &why)) << b.size();
    EXPECT_TRUE(update::checkBody(*e, good, &why));

    // A signed empty file is still no program.
    const auto empty = update::checkSignature(f.key.publicKeyText(), f.file("empty.bin.minisig"), 2.5, &why);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(update::checkBody(*empty, QByteArray(), &why));
}

TEST(UpdateEntitle, noKeyNoRelease)
{
    const Fixture &f = fixture();
    for (const char *key : {"", "not a key", "untrusted comment: x\n"}) {
        QString why;
        EXPECT_FALSE(update::checkSignature(QString::fromLatin1(key), f.file("good.bin.minisig"), 2.5, &why));
    }
}
