// N simulated listeners against one catalogue database, through the program's
// own store code: the same statements, parameters, character set and
// connection lifetime as the program (store/, app/StartUp, app/Favourites).
//
//   load_bench LISTENERS SECONDS [WORKERS] [COMMANDS]
//
// Each listener starts the program once at a random moment of the run
// (connect, release check, catalogue, close; one in ten signs up in between,
// lookup and insert, as a new listener, and one in ten more, lookup and
// update, as one on a new machine: listener numbers ending in 0 and 5; the
// bench script gives every other listener a row), then uses the favourites command COMMANDS times
// at random later moments (connect with the keep-alive's time-out, keep-alive
// statement, upload, close). WORKERS threads run what is due, each with a
// connection of its own for one start-up or command at a time, as that many
// program copies at one moment would. The database settings come from the
// environment (VAVUR_DB_*), as the program's do.
//
// Prints, as one block for docs/BENCHMARKS.md: start-ups, sign-ups and
// commands done, their throughput, p50/p99/max of each statement and of the
// connect, how late the runs started against their planned moment, and the
// errors (connection errors apart).
// Owns: nothing beyond one run. Threads: the main thread plans and waits; the
// workers share only the plan (read-only), the next-index counter (atomic)
// and the per-worker figures, merged after they have ended.
#include "store/Catalogue.h"
#include "store/Database.h"
#include "store/Listeners.h"
#include "store/Releases.h"
#include "store/Settings.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { StartUp, Command };

struct Event {
    double at; // seconds after the run's start
    Kind kind;
    int listener;
    bool signUp; // a start-up of a new listener
};

struct Figures {
    std::map<std::string, std::vector<double>> ms; // per step
    std::vector<double> lateMs;
    long startUps = 0, signUps = 0, commands = 0;
    long connectErrors = 0, otherErrors = 0;
    std::map<std::string, long> errorTexts;
};

QString mailOf(int listener) { return QStringLiteral("dinleyici%1@örnek.com.tr").arg(listener); }

QString listOf(int listener, int favourites)
{
    QString l = mailOf(listener) + QStringLiteral("\r\n");
    for (int i = 0; i < favourites; ++i)
        l += QStringLiteral("Radyo Şölen %1\r\n").arg((listener * 7 + i * 13) % 5000);
    return l;
}

template <class F>
void timed(Figures &f, const char *step, F &&work)
{
    const auto t0 = Clock::now();
    work();
    f.ms[step].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
}

void runEvent(const Event &e, const store::DbSettings &settings, Figures &f, std::mt19937 &rng)
{
    store::Connection db;
    db.setSettings(settings);
    try {
        if (e.kind == Kind::StartUp) {
            try {
                timed(f, "connect (start-up)", [&] { db.open(); });
            } catch (const store::DbError &err) {
                ++f.connectErrors;
                ++f.errorTexts[err.what()];
                return;
            }
            timed(f, "release check", [&] { store::readReleaseRecord(db); });
            if (e.signUp) {
                std::optional<store::Listener> found;
                timed(f, "sign-up lookup", [&] { found = store::findListener(db, mailOf(e.listener)); });
                const QString list = listOf(e.listener, 1);
                if (found)
                    timed(f, "sign-up update", [&] {
                        store::updateListener(db, *found, QStringLiteral("Dinleyici Şen"), mailOf(e.listener), list);
                    });
                else
                    timed(f, "sign-up insert",
                          [&] { store::addListener(db, QStringLiteral("Dinleyici Şen"), mailOf(e.listener), list); });
                ++f.signUps;
            }
            std::vector<store::Station> stations;
            timed(f, "catalogue", [&] { stations = store::readCatalogue(db); });
            db.close();
            ++f.startUps;
        } else {
            try {
                timed(f, "connect (command)", [&] { db.open(4); });
            } catch (const store::DbError &err) {
                ++f.connectErrors;
                ++f.errorTexts[err.what()];
                return;
            }
            timed(f, "keep-alive", [&] { store::ping(db); });
            std::uniform_int_distribution<int> favourites(1, 30);
            const QString list = listOf(e.listener, favourites(rng));
            timed(f, "upload", [&] { store::uploadFavourites(db, mailOf(e.listener), list); });
            db.close();
            ++f.commands;
        }
    } catch (const store::DbError &err) {
        ++f.otherErrors;
        ++f.errorTexts[err.what()];
    }
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LISTENERS SECONDS [WORKERS] [COMMANDS]\n", argv[0]);
        return 2;
    }
    const int listeners = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    const int workers = argc > 3 ? std::atoi(argv[3]) : 64;
    const int commandsEach = argc > 4 ? std::atoi(argv[4]) : 2;
    const store::DbSettings settings = store::loadDbSettings();

    // The plan: every listener's start-up at a random moment of the first
    // three quarters, its commands at random moments after it.
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> startAt(0, seconds * 0.75);
    std::vector<Event> plan;
    for (int l = 0; l < listeners; ++l) {
        const double s = startAt(rng);
        plan.push_back({s, Kind::StartUp, l, l % 5 == 0});
        std::uniform_real_distribution<double> later(s, seconds);
        for (int c = 0; c < commandsEach; ++c)
            plan.push_back({later(rng), Kind::Command, l, false});
    }
    std::sort(plan.begin(), plan.end(), [](const Event &a, const Event &b) { return a.at < b.at; });

    std::atomic<size_t> next{0};
    std::vector<Figures> perWorker(static_cast<size_t>(workers));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            std::mt19937 own(unsigned(w) + 1);
            Figures &f = perWorker[size_t(w)];
            for (;;) {
                const size_t i = next.fetch_add(1);
                if (i >= plan.size())
                    return;
                const Event &e = plan[i];
                const auto due =
                    start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(e.at));
                std::this_thread::sleep_until(due);
                f.lateMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
                runEvent(e, settings, f, own);
            }
        });
    for (std::thread &t : threads)
        t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    Figures all;
    for (Figures &f : perWorker) {
        for (auto &[k, v] : f.ms)
            all.ms[k].insert(all.ms[k].end(), v.begin(), v.end());
        all.lateMs.insert(all.lateMs.end(), f.lateMs.begin(), f.lateMs.end());
        all.startUps += f.startUps;
        all.signUps += f.signUps;
        all.commands += f.commands;
        all.connectErrors += f.connectErrors;
        all.otherErrors += f.otherErrors;
        for (auto &[k, n] : f.errorTexts)
            all.errorTexts[k] += n;
    }
    std::printf("listeners %d, planned over %.0f s, ran %.1f s, %d workers, %d commands each\n", listeners, seconds,
                wall, workers, commandsEach);
    std::printf("done: %ld start-ups (%ld with sign-up), %ld favourites commands; %.1f start-ups/s, %.1f commands/s\n",
                all.startUps, all.signUps, all.commands, double(all.startUps) / wall, double(all.commands) / wall);
    std::printf("errors: %ld connection, %ld other\n", all.connectErrors, all.otherErrors);
    for (const auto &[text, n] : all.errorTexts)
        std::printf("  %ld x %s\n", n, text.c_str());
    std::printf("%-20s %8s %9s %9s %9s\n", "step", "count", "p50 ms", "p99 ms", "max ms");
    for (const auto &[k, v] : all.ms)
        std::printf("%-20s %8zu %9.2f %9.2f %9.2f\n", k.c_str(), v.size(), percentile(v, 0.5), percentile(v, 0.99),
                    percentile(v, 1.0));
    std::printf("%-20s %8zu %9.2f %9.2f %9.2f\n", "(start late)", all.lateMs.size(), percentile(all.lateMs, 0.5),
                percentile(all.lateMs, 0.99), percentile(all.lateMs, 1.0));
    return all.connectErrors == 0 && all.otherErrors == 0 ? 0 : 1;
}
