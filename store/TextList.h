// An ordered list of text lines with a locale-aware, case-ignoring find, read
// from and written to text files. Backs KanalList, UrlList and FavoriteList.
//
// Find: the first line equal to the text under the user's locale with letter
// case ignored (QCollator); under a Turkish locale "İSTANBUL" equals
// "istanbul". Files: a leading byte-order mark selects UTF-8, UTF-16 LE or BE,
// otherwise Windows-1254; that one mark is not text, a U+FEFF after it is.
// Lines end in CR LF, LF or CR. The encoding found is remembered and used,
// mark included, by every later save; a list never read from a file saves as
// Windows-1254 without a mark. A save writes a new file
// beside the old one, flushes it to disk and renames it over the old one, so
// the file holds either the old or the new list, never a part.
// Thread: GUI thread (any single thread).
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace store {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cp1254: the system's ANSI code page without a mark (store/Codepage.h), which
// is Windows-1254 on a Turkish Windows and where the system has none.
enum class TextEncoding { Cp1254, Utf8Bom, Utf16LE, Utf16BE };

class TextList {
public:
    int count() const { return int(m_lines.size()); }
    bool isEmpty() const { return m_lines.isEmpty(); }
    const QString &at(int i) const { return m_lines.at(i); }
    const QString &operator[](int i) const { return m_lines.at(i); }
    void add(const QString &line) { m_lines.append(line); }
    void insert(int i, const QString &line) { m_lines.insert(i, line); }
    void removeAt(int i) { m_lines.removeAt(i); }
    void clear() { m_lines.clear(); }
    const QStringList &lines() const { return m_lines; }

    // Index of the first line equal to `s` (locale-aware, case ignored), or -1.
    int indexOf(const QString &s) const;

    // Every line followed by CR LF.
    QString text() const;
    // Replaces the lines by those of `s` (CR LF, LF or CR; a final line break
    // makes no further line).
    void setText(const QString &s);

    // Throws FileError with the system's message.
    void loadFromFile(const QString &path);
    void saveToFile(const QString &path) const;

    TextEncoding encoding() const { return m_encoding; }
    void setEncoding(TextEncoding e) { m_encoding = e; }

    // Encoding helpers, also used by tests.
    static QByteArray encode(const QString &text, TextEncoding e);
    static QString decode(const QByteArray &bytes, TextEncoding *found);

private:
    QStringList m_lines;
    TextEncoding m_encoding = TextEncoding::Cp1254;
};

// The locale-aware, case-ignoring equality the lists use.
bool sameText(const QString &a, const QString &b);

// Writes `bytes` to `path` atomically: a temporary file in the same folder,
// flushed to disk, renamed over `path`, folder flushed. Throws FileError.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace store
