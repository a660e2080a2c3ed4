/*
 * Records what the sound server plays and measures its loudness and dominant frequency. A reader
 * thread takes 16-bit mono samples from a parec child process, or from a TCP connection on
 * Windows, and appends them to a buffer guarded by one mutex, waking waiters after each block. The
 * measuring methods go through record, which waits for a stretch beginning at the call and copies
 * it out, so the analysis runs without the lock.
 */
#include "SoundProbe.h"
#include "TestEnv.h"

#ifdef _WIN32
#include "Sockets.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
extern char **environ;
#endif

namespace vavurtest {
namespace {

constexpr int kRate = 44100;
// One step of the waiting loops: 11,025 samples, which analyse pads to 16,384, making a frequency
// bin about 2.7 Hz wide.
constexpr auto kStretch = std::chrono::milliseconds(250);

// In-place radix-2 transform. The size must be a power of two, which analyse ensures.
void fft(std::vector<std::complex<double>> &a)
{
    const size_t n = a.size();
    // Puts the elements in bit-reversed order; j is i with its bits mirrored. For n = 8, index 1
    // trades places with 4 and 3 with 6. The test i < j swaps each pair only once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of length len / 2 into one of length len, until a single one
    // covers the whole array.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * M_PI / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

} // namespace

// A level exactly at the threshold counts as sound, as it does in soundLastsFor.
bool Sound::silent() const { return rms < SoundProbe::silenceRms; }

struct SoundProbe::Impl {
#ifdef _WIN32
    // Under Wine no Linux recorder's pipe reaches us: the sound server itself
    // records the monitor for each connection to its simple-protocol port,
    // which with_own_services.sh opens for the test's sink.
    testsock::Socket sock = testsock::Invalid;
#else
    pid_t pid = -1;
    int fd = -1;
#endif
    std::thread reader;
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<int16_t> samples; // the newest part of the recording
    uint64_t dropped = 0;         // samples trimmed off the front
    // Set when the source closes or fails, so that waiters give up at once instead of sitting out
    // their timeout.
    bool ended = false;
    Sound last;

    // The source is stopped first, because the reader may be blocked in a read that only ends with
    // the stream. The descriptor is closed after the join, so the thread never reads from one
    // already closed.
    ~Impl()
    {
#ifdef _WIN32
        if (sock != testsock::Invalid)
            ::shutdown(sock, testsock::ShutBoth);
        if (reader.joinable())
            reader.join();
        if (sock != testsock::Invalid)
            testsock::close(sock);
#else
        // The initial -1 must not reach kill, where it would address every process we may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
#endif
    }

    int readSome(char *to, size_t n)
    {
#ifdef _WIN32
        return int(::recv(sock, to, int(n), 0));
#else
        return int(read(fd, to, n));
#endif
    }

    // Position in the whole recording, which trimming does not change. Call it with m held.
    uint64_t received() const { return dropped + samples.size(); }

    void run()
    {
        char buf[8192];
        // A read may end in the middle of a sample. Of 5 bytes, 4 make two samples, and the fifth
        // moves to buf[0], where the next read continues behind it.
        size_t carry = 0;
        for (;;) {
            const int n = readSome(buf + carry, sizeof buf - carry);
            if (n <= 0)
                break;
            size_t have = carry + size_t(n);
            std::lock_guard lock(m);
            for (size_t i = 0; i + 1 < have; i += 2) {
                int16_t s;
                std::memcpy(&s, buf + i, 2);
                samples.push_back(s);
            }
            carry = have % 2;
            if (carry)
                buf[0] = buf[have - 1];
            // Trimming waits for a full minute and then cuts back to half, so the costly erase at
            // the front is rare. dropped grows by the same amount, which keeps received() steady.
            if (samples.size() > size_t(kRate) * 60) { // keep the last 30 s
                const size_t cut = samples.size() - size_t(kRate) * 30;
                samples.erase(samples.begin(), samples.begin() + long(cut));
                dropped += cut;
            }
            cv.notify_all();
        }
        std::lock_guard lock(m);
        ended = true;
        cv.notify_all();
    }
};

SoundProbe::SoundProbe() : SoundProbe(requireEnv("VAVUR_PULSE_MONITOR")) {}

SoundProbe::SoundProbe(const std::string &monitorSource) : d(new Impl)
{
    // Only its presence matters here; parec finds the value in the environment it inherits.
    requireEnv("PULSE_SERVER");
#ifdef _WIN32
    // host:port of the monitor's recording (s16le, 44100 Hz, mono)
    const std::string at = requireEnv("VAVUR_PULSE_MONITOR_TCP");
    const size_t colon = at.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(u_short(std::atoi(at.c_str() + colon + 1)));
    inet_pton(AF_INET, at.substr(0, colon).c_str(), &a.sin_addr);
    d->sock = testsock::tcpSocket();
    if (d->sock == testsock::Invalid || ::connect(d->sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to the recording of " + monitorSource + " at " + at);
#else
    int p[2];
    // Close-on-exec keeps both pipe ends out of child processes; the dup2 below gives parec its
    // copy as standard output, without that flag.
    if (pipe2(p, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    const std::string dev = "--device=" + monitorSource;
    // Format, rate and channels have to match kRate and the two-byte samples that run takes apart.
    const char *argv[] = {"parec",        dev.c_str(), "--format=s16le",    "--rate=44100",
                          "--channels=1", "--raw",     "--latency-msec=20", nullptr};
    int e = posix_spawnp(&d->pid, "parec", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With our own write end left open, the reader would never see the end of the stream after
    // parec has gone.
    close(p[1]);
    if (e != 0) {
        close(p[0]);
        throw std::runtime_error(std::string("cannot start parec: ") + strerror(e));
    }
    d->fd = p[0];
#endif
    d->reader = std::thread([this] { d->run(); });
    // The null sink switches to short blocks only at its next tick: wait
    // until sound really flows before anyone measures with it.
    std::unique_lock lock(d->m);
    // Half a second of samples must arrive. A recorder that dies early sets ended and is reported
    // without waiting the ten seconds.
    if (!d->cv.wait_for(lock, std::chrono::seconds(10), [this] { return d->ended || d->received() > kRate / 2; })
        || d->ended) {
        lock.unlock();
        throw std::runtime_error("the recorder delivers no sound from " + monitorSource
                                 + " (is PULSE_SERVER right and the sound server running?)");
    }
}

SoundProbe::~SoundProbe() = default;

std::vector<int16_t> SoundProbe::record(std::chrono::milliseconds length)
{
    // 250 ms at 44,100 Hz is 11,025 samples.
    const uint64_t want = uint64_t(length.count()) * kRate / 1000;
    std::unique_lock lock(d->m);
    // Counting starts here, so sound from before the call is not part of the result.
    const uint64_t from = d->received();
    d->cv.wait_for(lock, length + std::chrono::seconds(5), [&] { return d->ended || d->received() >= from + want; });
    if (d->received() < from + want)
        throw std::runtime_error("the sound server stopped delivering sound to the recorder");
    // Turns the position into an index of the trimmed buffer: with 1,000 samples dropped, position
    // 1,500 is found at 500.
    const size_t a = size_t(from - d->dropped);
    return std::vector<int16_t>(d->samples.begin() + long(a), d->samples.begin() + long(a + want));
}

Sound SoundProbe::listen(std::chrono::milliseconds length)
{
    const std::vector<int16_t> part = record(length);
    Sound s = analyse(part, kRate);
    std::lock_guard lock(d->m);
    d->last = s;
    return s;
}

bool SoundProbe::waitForTone(double hz, double toleranceHz, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Measures at least once, even with a zero timeout, and may run past the end by one stretch.
    do {
        Sound s = listen(kStretch);
        // Silence is ruled out first, since analyse looks for no frequency in it.
        if (!s.silent() && std::fabs(s.frequency - hz) <= toleranceHz)
            return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Gives the end of the last loud 10 ms block, so pauses in between count as lasting. If blocks 0
// to 29 and block 50 are loud, the result is 510 ms; with no loud block it is 0.
std::chrono::milliseconds SoundProbe::soundLastsFor(std::chrono::milliseconds length)
{
    const std::vector<int16_t> part = record(length);
    constexpr size_t kBlock = kRate / 100;
    std::chrono::milliseconds end{0};
    for (size_t at = 0; at + kBlock <= part.size(); at += kBlock) {
        double sum = 0;
        for (size_t i = at; i < at + kBlock; ++i)
            sum += double(part[i]) * part[i];
        if (std::sqrt(sum / kBlock) >= silenceRms)
            end = std::chrono::milliseconds((at + kBlock) * 1000 / kRate);
    }
    Sound s = analyse(part, kRate);
    std::lock_guard lock(d->m);
    d->last = s;
    return end;
}

bool SoundProbe::waitForSilence(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (listen(kStretch).silent())
            return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

Sound SoundProbe::last() const
{
    std::lock_guard lock(d->m);
    return d->last;
}

std::string SoundProbe::describe() const
{
    Sound s = last();
    std::ostringstream o;
    o << "last " << s.seconds << " s at the sound server: rms " << s.rms << ", dominant " << s.frequency << " Hz"
      << (s.silent() ? " (silent)" : "");
    return o.str();
}

Sound SoundProbe::analyse(const std::vector<int16_t> &samples, int rate)
{
    Sound s;
    if (samples.empty() || rate <= 0)
        return s;
    s.seconds = double(samples.size()) / rate;
    double sum = 0;
    for (int16_t x : samples)
        sum += double(x) * x;
    s.rms = std::sqrt(sum / double(samples.size()));
    // The loudness covers all samples, while the frequency below comes from the newest ones only.
    if (s.silent())
        return s;
    // Hann-windowed transform of (at most) the last 16384 samples, zero-padded
    // to a power of two, then a parabola through the peak bin's neighbours.
    const size_t n = std::min<size_t>(samples.size(), 16384);
    // The lower limit of 8,192 keeps bins at most about 5.4 Hz wide at 44,100 Hz, however short
    // the recording.
    size_t size = 1;
    while (size < n || size < 8192)
        size <<= 1;
    std::vector<std::complex<double>> a(size);
    const size_t off = samples.size() - n;
    // The window fades both ends towards zero, so the cut edges spread less energy into other
    // bins.
    for (size_t i = 0; i < n; ++i)
        a[i] = samples[off + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    fft(a);
    // Leaves out the constant part and the rumble below about 20 Hz: at size 16,384 and 44,100 Hz
    // the search starts at bin 7.
    const size_t lo = std::max<size_t>(1, size_t(20.0 * double(size) / rate));
    size_t best = lo;
    // Stops short of the mirrored upper half, so best + 1 is still a valid neighbour.
    for (size_t k = lo; k < size / 2 - 1; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    double shift = 0;
    if (best > 0) {
        // The tiny addend keeps the logarithm finite for an empty bin. With l = 1, c = 3, r = 2
        // the shift is 0.5 * -1 / -3, about 0.17 of a bin towards the stronger right neighbour.
        const double l = std::log(std::abs(a[best - 1]) + 1e-9), c = std::log(std::abs(a[best]) + 1e-9),
                     r = std::log(std::abs(a[best + 1]) + 1e-9);
        const double den = l - 2 * c + r;
        if (den != 0)
            shift = 0.5 * (l - r) / den;
    }
    s.frequency = (double(best) + shift) * rate / double(size);
    return s;
}

} // namespace vavurtest
