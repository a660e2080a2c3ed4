// Times the search box on a large catalogue inside the real main window:
// start-up (startUp), then one key press at a time on the search tab, each
// followed by a synchronous repaint of the window, so a figure covers the key
// event, the filter pass, the list's reset and the paint. For comparison the
// same keys drive the same filter over a QTreeWidget hiding and showing its
// items one by one (the plain widget a flat list could be built on), and the
// texts the search saw drive a QSortFilterProxyModel over one model of every
// station (the shape of one model shared by the tabs, each tab a proxy).
//   search_bench APP-DIR     (APP-DIR holds Favlist.lst; database from the environment)
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/MainWindowLayout.h"
#include "app/StationList.h"
#include "store/Files.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

long peakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// CPU time of this process: the key's cost without the waits that other
// processes on a busy machine impose.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Key {
    int code;
    QString text;
};

std::vector<Key> typing()
{
    std::vector<Key> keys;
    for (QChar c : QStringLiteral("radyo 12"))
        keys.push_back({c == QLatin1Char(' ') ? int(Qt::Key_Space) : int(c.toUpper().unicode()), QString(c)});
    keys.push_back({Qt::Key_Right, {}});
    for (int i = 0; i < 7; ++i)
        keys.push_back({Qt::Key_Backspace, {}});
    keys.push_back({Qt::Key_Right, {}});
    return keys;
}

void press(QWidget *target, const Key &k)
{
    QKeyEvent down(QEvent::KeyPress, k.code, Qt::NoModifier, k.text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, k.code, Qt::NoModifier, k.text);
    QApplication::sendEvent(target, &up);
}

struct Stats {
    double median, max;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

// The same filter rule over a QTreeWidget: ASCII-only lower-casing, substring.
void treeWidgetPass(QTreeWidget &tree, const QString &text)
{
    QString needle = text;
    for (QChar &c : needle)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    tree.setUpdatesEnabled(false);
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = tree.topLevelItem(i);
        QString hay = it->text(0);
        for (QChar &c : hay)
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                c = QChar(c.unicode() + 32);
        it->setHidden(text.isEmpty() || !hay.contains(needle));
    }
    tree.setUpdatesEnabled(true);
}

// Every station's name, one row each: the one model the tabs would share.
class NameModel : public QAbstractListModel {
public:
    explicit NameModel(QStringList names) : m_names(std::move(names)) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_names.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(m_names.at(index.row())) : QVariant();
    }
    const QString &name(int row) const { return m_names.at(row); }

private:
    QStringList m_names;
};

// The search tab as a proxy: the same rule, compared in place as the
// window's own filter does.
class SearchProxy : public QSortFilterProxyModel {
public:
    void setText(const QString &text)
    {
        m_needle = text;
        for (QChar &c : m_needle)
            c = QChar(lower(c.unicode()));
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override
    {
        if (m_needle.isEmpty())
            return false;
        const QString &hay = static_cast<const NameModel *>(sourceModel())->name(row);
        const qsizetype n = m_needle.size();
        for (qsizetype i = 0; i + n <= hay.size(); ++i) {
            qsizetype j = 0;
            while (j < n && lower(hay[i + j].unicode()) == m_needle[j].unicode())
                ++j;
            if (j == n)
                return true;
        }
        return false;
    }

private:
    static char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
    QString m_needle;
};

} // namespace

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Vavur"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: search_bench APP-DIR\n");
        return 2;
    }
    store::files::setAppDirForTesting(QString::fromLocal8Bit(argv[1]));

    QElapsedTimer clock;
    clock.start();
    MainWindow w;
    if (w.startUp().has_value())
        return 1;
    const double formCreateMs = clock.nsecsElapsed() / 1e6;
    w.show();
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The controls by their object names, as the tests of the built program find them.
    auto *searchBox = w.findChild<QLineEdit *>(QString::fromLatin1(layout::SearchBox));
    auto *searchResults = w.findChild<StationList *>(QString::fromLatin1(layout::SearchResults));
    auto *allStations = w.findChild<StationList *>(QString::fromLatin1(layout::AllStations));
    auto *tabs = w.findChild<QTabWidget *>(QString::fromLatin1(layout::Tabs));
    if (!searchBox || !searchResults || !allStations || !tabs)
        return 1;
    tabs->setCurrentIndex(1);
    QCoreApplication::processEvents();

    std::vector<double> ours, oursPress, oursPaint, oursCpu;
    // The text each key's filter pass saw (the box's text before the key).
    QStringList seen;
    for (const Key &k : typing()) {
        seen << searchBox->text();
        const double cpu0 = cpuMs();
        QElapsedTimer t;
        t.start();
        press(searchBox, k);
        const qint64 pressed = t.nsecsElapsed();
        w.repaint();
        ours.push_back(t.nsecsElapsed() / 1e6);
        oursCpu.push_back(cpuMs() - cpu0);
        oursPress.push_back(pressed / 1e6);
        oursPaint.push_back((t.nsecsElapsed() - pressed) / 1e6);
        if (qEnvironmentVariableIsSet("SEARCH_BENCH_TRACE"))
            std::fprintf(stderr, "key %-9s text %-10s press %6.2f ms paint %6.2f ms shown %d\n",
                         qPrintable(k.text.isEmpty() ? QString::number(k.code, 16) : k.text),
                         qPrintable(searchBox->text()), oursPress.back(), oursPaint.back(),
                         searchResults->visibleCount());
    }
    const int stations = allStations->count();
    const long peak = peakKiB();

    // The comparison: same window size, same items, same keys, same rule.
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.setFixedSize(307, 382);
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < stations; ++i) {
        auto *it = new QTreeWidgetItem(QStringList{searchResults->itemText(i)});
        items << it;
    }
    tree.addTopLevelItems(items);
    treeWidgetPass(tree, QString());
    tree.show();
    while (!tree.windowHandle() || !tree.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> plain;
    QString text;
    for (const Key &k : typing()) {
        if (plain.size() == 3)
            break; // a pass takes long enough that three tell the story
        QElapsedTimer t;
        t.start();
        treeWidgetPass(tree, text);
        tree.repaint();
        plain.push_back(t.nsecsElapsed() / 1e6);
        text += k.text;
    }

    // The proxy: same view settings and size, the texts our filter saw.
    QStringList names;
    names.reserve(stations);
    for (int i = 0; i < stations; ++i)
        names << allStations->itemText(i);
    NameModel model(std::move(names));
    SearchProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setText(QString());
    QTreeView proxyView;
    proxyView.setHeaderHidden(true);
    proxyView.setRootIsDecorated(false);
    proxyView.setUniformRowHeights(true);
    proxyView.setFixedSize(307, 382);
    proxyView.setModel(&proxy);
    proxyView.show();
    while (!proxyView.windowHandle() || !proxyView.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> proxied;
    for (const QString &t : seen) {
        QElapsedTimer timer;
        timer.start();
        proxy.setText(t);
        proxyView.repaint();
        proxied.push_back(timer.nsecsElapsed() / 1e6);
    }

    const Stats o = stats(ours), p = stats(plain), oc = stats(oursCpu), px = stats(proxied);
    std::printf("stations=%d startup_ms=%.1f key_median_ms=%.2f key_max_ms=%.2f key_cpu_median_ms=%.2f "
                "key_cpu_max_ms=%.2f peak_kib=%ld treewidget_key_median_ms=%.2f treewidget_key_max_ms=%.2f "
                "proxy_key_median_ms=%.2f proxy_key_max_ms=%.2f\n",
                stations, formCreateMs, o.median, o.max, oc.median, oc.max, peak, p.median, p.max, px.median, px.max);
    w.close();
    return 0;
}
