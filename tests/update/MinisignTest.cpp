// Signatures made by the minisign tool itself, read and checked by our
// verifier; the trusted-comment convention; the choice of the key.
#include "update/Minisign.h"
#include "CaseName.h"
#include "UpdateFixtures.h"
#include "update/Platform.h"
#include "update/ReleaseCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <sodium.h>
#include <sys/utsname.h>

using namespace minisign;
using namespace updtest;

namespace {

// Reads a whole file. The open check is an EXPECT because an ASSERT holds a bare return, which
// only compiles in a function returning void. A file that can't be opened therefore marks the test
// failed and comes back as an empty array, so later failures in the same test may only follow from
// this one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Borrows the array's bytes without copying them, so the array must outlive every use of the view.
// That is why the tests keep key and signature texts in named variables before they parse them.
std::string_view view(const QByteArray &b) { return {b.constData(), size_t(b.size())}; }
// The same borrowing for binary content. A temporary array, as in bytes(f.file(name)), lives until
// the end of the full expression, which is long enough for a call to verify but not for a span
// kept in a variable.
std::span<const unsigned char> bytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), size_t(b.size())};
}

// Keys and release files shared by the cases: made once, by minisign.
struct Fixture {
    // The key pair that plays ours, and a second one for signatures that are not ours. Both are
    // declared before the constructor body needs them, so they and the folder exist when
    // writeReleases runs.
    Key key, other;
    QTemporaryDir dir;
    // The 2.5 is tied to the entitlement tables below, which accept good.bin for a recorded 2.5
    // and refuse it for 2.6 and 2.0. Change the number here and there together.
    Fixture() { writeReleases(dir.path(), key, other, 2.5); }
    // The name goes through publishedFile, so the file on disk may be called something else. Cases
    // that depend on the exact name in the folder use rawFile instead.
    QByteArray file(const char *name) const { return readAll(publishedFile(dir.path(), QString::fromLatin1(name))); }
    // A file by the name it has in the folder.
    QByteArray rawFile(const QString &name) const { return readAll(dir.filePath(name)); }
};

// Built on the first call and kept until the program ends, so the keys and files are made once per
// run however many cases use them. It is handed out const because every case shares it: a case
// that wants a changed text must change its own copy.
const Fixture &fixture()
{
    static Fixture f;
    return f;
}

} // namespace

// File and signature are named separately so that a file can be checked against a signature made
// for another one.
struct VerifyCase {
    const char *file;
    const char *signature;
    bool otherKeyAsOurs;
    Verdict expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VerifyCase. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.file << " / " << c.signature; }

// The table cases run under the suite name Cases/UpdateVerify, while the plain TESTs below that
// share the name run as UpdateVerify and don't use this class. A filter of UpdateVerify.*
// therefore leaves the table out.
class UpdateVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(UpdateVerify, minisignSignatures)
{
    const VerifyCase c = GetParam();
    const Fixture &f = fixture();
    // Swapping the key on our side turns a good signature into a foreign one without another file:
    // good.bin then has to give OtherKey instead of Valid.
    const QString keyText = c.otherKeyAsOurs ? f.other.publicKeyText() : f.key.publicKeyText();
    const QByteArray keyBytes = keyText.toLatin1();
    const auto key = parsePublicKey(view(keyBytes));
    ASSERT_TRUE(key);
    const QByteArray sigText = f.file(c.signature);
    const auto sig = parseSignature(view(sigText));
    // Every signature in the table must parse, because the verdict is what is under test.
    // Signatures that the parser refuses, such as legacy.bin.minisig, have their own test below;
    // here legacy.bin is paired with the signature of good.bin.
    ASSERT_TRUE(sig) << sigText.constData();
    EXPECT_EQ(verify(*key, *sig, bytes(f.file(c.file))), c.expected);
}

// The verdicts tell the reasons for a refusal apart: another key, altered content, an altered
// trusted comment. digest.bin holds the 64 bytes that the signature of nolen.bin really signs, so
// BadSignature there shows that verify doesn't take the file's bytes as the signed message itself.
// empty.bin is Valid at this level and is turned away only later, by checkBody.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVerify,
    ::testing::Values(VerifyCase{"good.bin", "good.bin.minisig", false, Verdict::Valid},
                      VerifyCase{"nolen.bin", "nolen.bin.minisig", false, Verdict::Valid},
                      VerifyCase{"tampered.bin", "tampered.bin.minisig", false, Verdict::BadSignature},
                      VerifyCase{"truncated.bin", "truncated.bin.minisig", false, Verdict::BadSignature},
                      VerifyCase{"legacy.bin", "good.bin.minisig", false, Verdict::BadSignature},
                      VerifyCase{"digest.bin", "nolen.bin.minisig", false, Verdict::BadSignature},
                      VerifyCase{"otherkey.bin", "otherkey.bin.minisig", false, Verdict::OtherKey},
                      VerifyCase{"good.bin", "good.bin.minisig", true, Verdict::OtherKey},
                      VerifyCase{"forged.bin", "forged.bin.minisig", false, Verdict::BadTrustedComment},
                      VerifyCase{"empty.bin", "empty.bin.minisig", false, Verdict::Valid}),
    [](const auto &info) {
        const VerifyCase &c = info.param;
        std::string name = vavurtest::caseName(c.file);
        // GoogleTest needs a unique name for each case. A signature that isn't the file's own is
        // added to the name, and the suffix for the swapped key separates the two rows that pair
        // good.bin with good.bin.minisig.
        if (std::string(c.signature) != std::string(c.file) + ".minisig")
            name += "_signed_as_" + vavurtest::caseName(c.signature);
        return c.otherKeyAsOurs ? name + "_other_key_as_ours" : name;
    });

TEST(UpdateVerify, onlyThePrehashedFormIsASignature)
{
    // A legacy signature signs the bytes themselves. The prehashed one signs
    // the file's 64-byte digest, so with its algorithm bytes changed it
    // becomes a valid legacy signature of those 64 bytes: the legacy form
    // must never be read as a signature at all.
    const Fixture &f = fixture();
    for (const char *name : {"legacy.bin.minisig", "digest.bin.minisig"}) {
        const QByteArray text = f.file(name);
        EXPECT_FALSE(parseSignature(view(text))) << name;
    }
    // The fixture is what it claims: the digest pair verifies as legacy
    // minisign would check it, byte for byte.
    const QByteArray keyBytes = f.key.publicKeyText().toLatin1();
    const auto key = parsePublicKey(view(keyBytes));
    const QByteArray prehashed = f.file("nolen.bin.minisig");
    const auto sig = parseSignature(view(prehashed));
    ASSERT_TRUE(key && sig);
    const QByteArray digest = f.file("digest.bin");
    // The call below reads exactly 64 bytes through a raw pointer, so the size has to be settled
    // first.
    ASSERT_EQ(digest.size(), 64);
    // libsodium returns 0 for a valid signature. The digest goes in as the message, with no
    // prehashing of the file. Success proves that the refusal of digest.bin.minisig above comes
    // from its algorithm bytes and not from a signature that was broken anyway.
    EXPECT_EQ(crypto_sign_verify_detached(sig->signature.data(), bytes(digest).data(), 64, key->key.data()), 0);
}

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
    // With its own id this signature gives OtherKey, as the table shows. Overwriting the id gets
    // past that comparison, so the outcome now rests on the cryptographic check alone.
    sig->keyId = key->keyId;
    EXPECT_EQ(verify(*key, *sig, bytes(f.file("otherkey.bin"))), Verdict::BadSignature);
    // The trusted comment has a signature of its own, made with the same foreign key, so it has to
    // fail separately from the file's signature.
    EXPECT_EQ(verifyComment(*key, *sig), Verdict::BadTrustedComment);
}

TEST(UpdateParse, lineEndsAndKeyForms)
{
    const Fixture &f = fixture();
    const QByteArray pub = f.key.publicKeyText().toLatin1();
    // The key text is a comment line followed by the base64 line. The second line alone must give
    // the same key and id as the whole text.
    const QByteArray keyLine = pub.split('\n').at(1);
    QByteArray crlfSig = f.file("good.bin.minisig");
    // Changes all the line ends, the one after the trusted comment included. The global signature
    // covers that comment's text, so a carriage return left on it by the parser would turn the
    // Valid below into BadTrustedComment.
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

// One way to ruin a good signature text. The name appears only in the failure message.
struct BadText {
    const char *name;
    std::function<QByteArray(const QByteArray &)> spoil;
};

TEST(UpdateParse, spoiledSignatureTextsAreRefused)
{
    const QByteArray sig = fixture().file("good.bin.minisig");
    // The order is untrusted comment, signature, trusted comment, global signature, so indexes 0
    // to 3 are the four lines. The lambdas hold this list by reference and are called before the
    // test ends.
    const QList<QByteArray> lines = sig.split('\n');
    const BadText cases[] = {
        {"empty", [](const QByteArray &) { return QByteArray(); }},
        {"three lines", [&](const QByteArray &) { return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"; }},
        {"no untrusted comment",
         [&](const QByteArray &) { return "x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n"; }},
        {"no trusted comment prefix",
         [&](const QByteArray &) {
             // The comment itself stays plausible and only the prefix that marks it as trusted is
             // gone.
             return lines[0] + "\n" + lines[1] + "\nKorvel_Darev version 2.5\n" + lines[3] + "\n";
         }},
        {"signature line not base64",
         [&](const QByteArray &) {
             // The star is outside the base64 alphabet and replaces one character, so the line
             // keeps its length and only the alphabet rule is broken.
             return lines[0] + "\n*" + lines[1].mid(1) + "\n" + lines[2] + "\n" + lines[3] + "\n";
         }},
        {"signature line short",
         [&](const QByteArray &) {
             // A full line is 74 bytes, two for the algorithm, eight for the key id and 64 for the
             // signature, which makes 100 characters. Cutting 8 leaves 92, still well-formed
             // base64 but only 69 bytes, so the decoded size has to be checked too.
             return lines[0] + "\n" + lines[1].left(lines[1].size() - 8) + "\n" + lines[2] + "\n" + lines[3] + "\n";
         }},
        {"global signature short",
         [&](const QByteArray &) {
             // A whole global signature is 64 bytes in 88 characters. Forty characters decode
             // cleanly to 30 bytes, so again only the size gives it away.
             return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3].left(40) + "\n";
         }},
        {"unknown algorithm",
         [&](const QByteArray &) {
             // Changing one of the two algorithm bytes in the decoded data and encoding it again
             // keeps the length and the alphabet right, which leaves the unknown algorithm as the
             // only reason to refuse.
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
    // A minisign public key is marked "Ed" whichever form its signatures take. "ED" marks a
    // prehashed signature and must not pass for a key.
    otherAlg[1] = 'D';
    // A whole key line is 42 bytes in 56 characters, so the first 50 are a cut key. The last two
    // rows hold a good key line and are refused for their layout: one repeats the line, the other
    // has a first line without the untrusted comment prefix.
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

// The expected values are compared only when ok is true; in the refused rows the empty version and
// the 0 are fillers.
struct CommentCase {
    const char *comment;
    bool ok;
    const char *version;
    // 9223372036854775807 is the largest value this type holds and has to be read exactly. The
    // 99999999999999999999 row lies beyond it and must be refused, not wrapped or clipped.
    std::int64_t length;
    const char *platform = nullptr; // none: the first form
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
        // Both sides are made optional, so this compiles whether the parsed length is a plain
        // number or an optional one, and an absent length would not pass for 0.
        EXPECT_EQ(std::optional<std::int64_t>(r->length), std::optional<std::int64_t>(c.length));
        // A comment of the first form must come back with no platform at all. The parser fills in
        // no default, so the reading of such a comment as a Windows release belongs to the code
        // that uses the result.
        EXPECT_EQ(r->platform, c.platform ? std::optional<std::string>(c.platform) : std::nullopt);
    }
}

// Exactly "Korvel_Darev version <number> length <bytes>", optionally
// followed by "platform <name>": one space between tokens, nothing before,
// after or in between.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateComment,
    ::testing::Values(CommentCase{"Korvel_Darev version 2.1 length 123456", true, "2.1", 123456},
                      CommentCase{"Korvel_Darev version 3 length 0", true, "3", 0},
                      CommentCase{"Korvel_Darev version 10.25 length 9223372036854775807", true, "10.25",
                                  9223372036854775807LL},
                      // no length, or nothing but the product
                      CommentCase{"Korvel_Darev version 2.1", false, "", 0}, CommentCase{"Korvel_Darev", false, "", 0},
                      CommentCase{"", false, "", 0},
                      // unknown tokens anywhere
                      CommentCase{"timestamp:1 file:x.exe Korvel_Darev version 3 length 0", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 file:Vavur.exe", false, "", 0},
                      CommentCase{"Korvel_Darev beta version 2.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev_Setup version 2.1 length 7", false, "", 0},
                      CommentCase{"Other version 2.1 length 7", false, "", 0},
                      CommentCase{"korvel_darev version 2.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev Version 2.1 length 7", false, "", 0},
                      // tokens out of order or repeated
                      CommentCase{"version 2.1 Korvel_Darev length 7", false, "", 0},
                      CommentCase{"Korvel_Darev length 7 version 2.1", false, "", 0},
                      CommentCase{"Korvel_Darev Korvel_Darev version 2.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 version 2.2 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 1 length 2", false, "", 0},
                      // spacing
                      CommentCase{"  Korvel_Darev version 2.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 ", false, "", 0},
                      CommentCase{"Korvel_Darev  version 2.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev\tversion\t2.1\tlength\t7", false, "", 0},
                      // values
                      CommentCase{"Korvel_Darev version length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version v2.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2. length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version .5 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 12a", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length -5", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length +5", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 007", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 99999999999999999999", false, "", 0},
                      // the platform: last, one name, nothing after it
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform linux-x86_64", true, "2.1", 7,
                                  "linux-x86_64"},
                      CommentCase{"Korvel_Darev version 3 length 0 platform windows-x86_64", true, "3", 0,
                                  "windows-x86_64"},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform ", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform  linux-x86_64", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform linux-x86_64 ", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform linux-x86_64 platform linux-x86_64",
                                  false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform Linux-x86_64", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform linux/x86_64", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform -linux", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 platform linux-", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 Platform linux-x86_64", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 7 os linux-x86_64", false, "", 0},
                      CommentCase{"Korvel_Darev platform linux-x86_64 version 2.1 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 platform linux-x86_64 length 7", false, "", 0},
                      CommentCase{"Korvel_Darev version 2.1 length 007 platform linux-x86_64", false, "", 0}),
    // Comments that differ in spacing or a sign only would read the same: the
    // case's place in the list tells them apart.
    [](const auto &info) {
        // The empty comment may leave nothing to build a name from, so it gets a word instead: it
        // stands at index 5 and becomes 5_empty.
        const std::string text = vavurtest::caseName(info.param.comment);
        return std::to_string(info.index) + '_' + (text.empty() ? "empty" : text);
    });

TEST(UpdateComment, versionTokenIsShortest)
{
    // Values such as 2.1 and 0.3 have no exact binary form, and printing 2.1 with 17 digits would
    // give 2.1000000000000001. The token must be the short text, and a whole number has no point:
    // 2.0 gives "2", since the comment convention refuses "2." as a version.
    const std::pair<double, const char *> cases[] = {{2.0, "2"},     {2.1, "2.1"},         {2.01, "2.01"},
                                                     {10.5, "10.5"}, {3.14159, "3.14159"}, {0.3, "0.3"}};
    for (const auto &[v, text] : cases)
        EXPECT_EQ(versionToken(v), text) << v;
}

TEST(UpdateKey, builtInKeyWins)
{
    // The setting counts only when no key is built in. A built-in text of nothing but spaces
    // counts as none, as the last row shows.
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

// A case for the check made before any download, when only the signature text and the release
// record are at hand.
struct EntitleCase {
    const char *name; // release file; its .minisig is the signature
    double recorded;  // AppVersion of the release record
    bool otherKeyAsOurs;
    bool entitled;
};

void PrintTo(const EntitleCase &c, std::ostream *os) { *os << c.name << " for " << c.recorded; }

class UpdateEntitle : public ::testing::TestWithParam<EntitleCase> {};

TEST_P(UpdateEntitle, signatureBeforeDownload)
{
    const EntitleCase c = GetParam();
    const Fixture &f = fixture();
    const QString key = c.otherKeyAsOurs ? f.other.publicKeyText() : f.key.publicKeyText();
    QString why;
    // Only the signature text goes in, not the file. The result carries what the signed comment
    // promises, and checkBody later holds the downloaded bytes against it.
    const auto e = update::checkSignature(key, f.file((std::string(c.name) + ".minisig").c_str()), c.recorded,
                                          update::OwnPlatform, &why);
    ASSERT_EQ(bool(e), c.entitled) << c.name << ": " << why.toStdString();
    if (e) {
        const qint64 size = f.file(c.name).size();
        // No more than the signed length is ever read.
        EXPECT_EQ(e->length, size);
        EXPECT_EQ(e->maxBytes, size);
        EXPECT_TRUE(update::checkBody(*e, f.file(c.name), &why)) << why.toStdString();
    } else {
        // A refusal must always leave a reason for the caller to show.
        EXPECT_FALSE(why.isEmpty());
    }
}

// A valid signature isn't enough here: nolen.bin is Valid in the verify table and still refused.
// The recorded version must match the signed one exactly, as good.bin is refused both for 2.6 and
// for 2.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateEntitle,
    ::testing::Values(EntitleCase{"good.bin", 2.5, false, true}, EntitleCase{"big.bin", 2.5, false, true},
                      EntitleCase{"legacy.bin", 2.5, false, false}, EntitleCase{"digest.bin", 2.5, false, false},
                      EntitleCase{"nolen.bin", 2.5, false, false}, EntitleCase{"good.bin", 2.6, false, false},
                      EntitleCase{"good.bin", 2.0, false, false}, EntitleCase{"oldver.bin", 2.5, false, false},
                      EntitleCase{"otherkey.bin", 2.5, false, false}, EntitleCase{"good.bin", 2.5, true, false},
                      EntitleCase{"noproduct.bin", 2.5, false, false}, EntitleCase{"forged.bin", 2.5, false, false}),
    [](const auto &info) {
        const EntitleCase &c = info.param;
        // good.bin appears with several recorded versions, so the version is part of the name; the
        // suffix then separates its two rows for 2.5.
        const std::string name = vavurtest::caseName(c.name) + "_for_" + vavurtest::caseName(c.recorded);
        return c.otherKeyAsOurs ? name + "_other_key_as_ours" : name;
    });

TEST(UpdateEntitle, bodiesThatAreNotTheSignedRelease)
{
    const Fixture &f = fixture();
    QString why;
    const auto e =
        update::checkSignature(f.key.publicKeyText(), f.file("good.bin.minisig"), 2.5, update::OwnPlatform, &why);
    ASSERT_TRUE(e);
    const QByteArray good = f.file("good.bin");
    // Nothing at all, one byte short, one byte long, then content that differs from what was
    // signed.
    const QByteArray bodies[] = {QByteArray(), good.left(good.size() - 1), good + "x", f.file("tampered.bin"),
                                 f.file("legacy.bin")};
    for (const QByteArray &b : bodies)
        EXPECT_FALSE(update::checkBody(*e, b, &why)) << b.size();
    // The good body comes last, on the same result that has just refused five others, so a refusal
    // must not use it up.
    EXPECT_TRUE(update::checkBody(*e, good, &why));

    // A signed empty file is still no program.
    const auto empty =
        update::checkSignature(f.key.publicKeyText(), f.file("empty.bin.minisig"), 2.5, update::OwnPlatform, &why);
    // The signature of the empty file is accepted, as a length of 0 is allowed in the comment. The
    // refusal has to come from checkBody, even though the body matches what was signed.
    ASSERT_TRUE(empty);
    EXPECT_FALSE(update::checkBody(*empty, QByteArray(), &why));
}

TEST(UpdateEntitle, noKeyNoRelease)
{
    const Fixture &f = fixture();
    // No text, text that is no key, and a comment line with no key line after it. Each must end in
    // a refusal, never in a release taken without a check.
    for (const char *key : {"", "not a key", "untrusted comment: x\n"}) {
        QString why;
        EXPECT_FALSE(update::checkSignature(QString::fromLatin1(key), f.file("good.bin.minisig"), 2.5,
                                            update::OwnPlatform, &why));
    }
}

// One record serves both platforms: each program takes only the release
// signed for its own platform, and a comment of the first form is a Windows
// release.
struct PlatformCase {
    const char *file;     // as it lies in the folder; its .minisig beside it
    const char *platform; // the program's
    bool entitled;
};

void PrintTo(const PlatformCase &c, std::ostream *os) { *os << c.file << " for " << c.platform; }

class UpdatePlatformEntitle : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(UpdatePlatformEntitle, onlyItsOwnPlatformsRelease)
{
    const PlatformCase c = GetParam();
    const Fixture &f = fixture();
    const QString file = QString::fromLatin1(c.file);
    QString why;
    // The key is ours and the recorded version is the one the files were made for, so the platform
    // is the only thing left to refuse. rawFile is used because the platform suffix is part of the
    // name on disk.
    const auto e = update::checkSignature(f.key.publicKeyText(), f.rawFile(file + ".minisig"), 2.5, c.platform, &why);
    ASSERT_EQ(bool(e), c.entitled) << why.toStdString();
    // The exact reason is compared on a refusal, so a bad signature or a wrong version can't pass
    // for a platform mismatch. Rewording that message means changing it here too.
    if (e)
        EXPECT_TRUE(update::checkBody(*e, f.rawFile(file), &why)) << why.toStdString();
    else
        EXPECT_EQ(why, QStringLiteral("signed for another platform"));
}

// The signed comment decides, not the file name: both swapped files are refused for the very
// platform their names suit, and a first-form comment is refused for Linux in spite of its suffix.
// The whole platform name counts, so an x86_64 release is no match for linux-aarch64.
INSTANTIATE_TEST_SUITE_P(Cases, UpdatePlatformEntitle,
                         ::testing::Values(PlatformCase{"both.bin", "windows-x86_64", true},
                                           PlatformCase{"both.bin", "linux-x86_64", false},
                                           PlatformCase{"both.bin.linux-x86_64", "linux-x86_64", true},
                                           PlatformCase{"both.bin.linux-x86_64", "windows-x86_64", false},
                                           PlatformCase{"swapped.bin", "windows-x86_64", false},
                                           PlatformCase{"swapped.bin.linux-x86_64", "linux-x86_64", false},
                                           PlatformCase{"firstform.bin.linux-x86_64", "linux-x86_64", false},
                                           PlatformCase{"named.bin", "windows-x86_64", true},
                                           PlatformCase{"named.bin", "linux-x86_64", false},
                                           PlatformCase{"both.bin.linux-x86_64", "linux-aarch64", false}),
                         [](const auto &info) {
                             return vavurtest::caseName(info.param.file) + "_for_"
                                    + vavurtest::caseName(info.param.platform);
                         });

TEST(UpdatePlatform, eachPlatformsReleaseBesideTheRecordsAddress)
{
    // Windows gets the record's address unchanged, which is why a query does no harm there. Other
    // platforms get a dot and their name added at the end, so Vavur-2.1.exe becomes
    // Vavur-2.1.exe.linux-x86_64. An empty address stays empty.
    const struct {
        const char *appurl;
        const char *platform;
        const char *expected; // empty: no release for that platform
    } cases[] = {
        {"https://dl.example.com/v/Vavur-2.1.exe", "windows-x86_64", "https://dl.example.com/v/Vavur-2.1.exe"},
        {"https://dl.example.com/v/Vavur-2.1.exe", "linux-x86_64",
         "https://dl.example.com/v/Vavur-2.1.exe.linux-x86_64"},
        {"https://dl.example.com/v/Vavur-2.1.exe", "linux-aarch64",
         "https://dl.example.com/v/Vavur-2.1.exe.linux-aarch64"},
        // A query or a fragment would take the suffix in: no file for it.
        {"https://dl.example.com/get?file=Vavur.exe", "linux-x86_64", ""},
        {"https://dl.example.com/Vavur.exe#latest", "linux-x86_64", ""},
        {"https://dl.example.com/get?file=Vavur.exe", "windows-x86_64", "https://dl.example.com/get?file=Vavur.exe"},
        {"", "linux-x86_64", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(update::releaseUrlFor(QString::fromLatin1(c.appurl), c.platform), QString::fromLatin1(c.expected))
            << c.appurl << " for " << c.platform;
}

TEST(UpdatePlatform, ownPlatformIsTheSystemsItRunsOn)
{
    // What the kernel says of this machine, as the release names it.
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    std::string system = u.sysname;
    // Only the letters A to Z are lowered, by hand, so the result doesn't depend on the locale.
    // "Linux" becomes "linux".
    std::transform(system.begin(), system.end(), system.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // On an x86_64 Linux machine this compares with "linux-x86_64", the same form that signed
    // comments and file suffixes use. The machine part is the kernel's, so a build for another
    // architecture than the kernel reports would fail here even if it runs.
    EXPECT_EQ(update::OwnPlatform, system + "-" + u.machine);
}
