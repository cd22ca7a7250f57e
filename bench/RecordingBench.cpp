// The running program on a room recording (the test microphone alone) with its library window
// open: the release build on an X server of its own (Xvfb), signed in to the stand-in service,
// starts a recording from File ▸ New recording as a user would. Each benchmark measures it beside
// `parec` recording the same source over the same time, as the reference:
//   - RoomRecordingCpu: user and system time from /proc over 60 s of wall time with the window
//     open, then over 60 s more with it minimised, as % of one core, and the program's figure
//     over parec's as a ratio. Where `perf` (Debian's linux-perf) may profile the program, each
//     figure is split by the program's own call stacks into the tick and redraw (the window's
//     thread), the capture (the sound server's thread, the ring and the live file's appends),
//     the sealing (closing, listing and sealing each five-second part, opening the next), the
//     checkpoints (each second's push of the live file to disk, the check every five seconds)
//     and the rest. NUVEL_BENCH_SECONDS changes the 60 s.
//   - MicrophoneUnderLoad: 120 s with 32 busy loops (one more than four per core on this kind of
//     machine), then the holes in the tone of each recording: the program's as saved in its store,
//     parec's as it wrote it. A hole is any break in the tone (lost, doubled or silent audio);
//     the tone's samples repeat only after a whole second (437 Hz: NUVEL_TEST_TONE_HZ, which
//     scripts/test-env plays), so a lost buffer of the capture (a fragment of 4800 frames, a piece
//     of 8192) always breaks its phase. NUVEL_BENCH_SECONDS and NUVEL_BENCH_BUSY change the 120 s
//     and the 32 loops.
//   - MeetingUnderLoad: the same for "Online meeting" recordings of an application playing a
//     second tone (1031 Hz, NUVEL_BENCH_APP_HZ) with the test microphone, NUVEL_BENCH_RUNS of them
//     (1), each by a program started afresh, with the busy loops and one parec of each source (of
//     the application's own stream, as the program records it) running before Start is pressed.
//     Per run: whether the recording ended before its time, and the time from the Start press to
//     the recording's first sample; per source, the time from the press to its own first sample
//     in the program's mix; from there to the end, by the tone's own sample count (its phase,
//     which a tone of whole hertz that shares no factor with 48000 takes up again only after a
//     second) against the file's, the pieces of its tone dropped or written twice, each with its
//     length, and the tone's samples the mix lacks (dropped, or silent while the tone went on),
//     where each piece lies, and the same in parec's over the same samples of the tone. The mix's
//     pieces are set beside parec's by the tone's samples, not by where they lie in the files (the
//     sound server may drop or blank whole blocks in one stream and not the other, so the two files'
//     times drift apart): the mix alone lacks those of the tone's samples that parec has. And the
//     silence the mix puts in while the tone does not go on, where parec has none: a step of the
//     source's place against parec's. NUVEL_BENCH_BUSY_SECONDS ends the busy loops that long after
//     Start.
//   - MeetingMemory: the program's anonymous memory signed in and idle, then after each of two
//     "Online meeting" recordings is stopped and saved (NUVEL_BENCH_ROOM=1: room recordings).
//   - MeetingKill: the audio an "Online meeting" recording keeps when the program is killed as
//     its window's clock turns to 00:10, five times.
//   - MeetingServerStop: an "Online meeting" recording whose sound server stops answering: when the
//     window tells it, and how much of each tone parec had before the stop the mix lacks.
//   - RecordingMemory: the resident memory of the program and of parec after 1, 10 and 30 minutes
//     of recording, and each one's growth per minute between the first and the last moment.
//     NUVEL_BENCH_MINUTES=<a,b,c> changes the moments.
//   - StartToFirstSample: the time from the press of "Start recording" to the moment the
//     recording's first sample was recorded at, in room, online meeting and all system audio
//     recordings, beside a parec of the microphone started at the press (see below).
//   - MeetingOutputMove: an "Online meeting" recording while the application's output moves to
//     new headphones and back, beside a parec of the application's own stream (see below).
// Each ends with the program's own count of the audio its capture lost over the recording (the
// capture's debug line, switched on for it). Runs inside scripts/test-env (the private sound
// server and its test microphone); NUVEL_BENCH_PROGRAM runs another build of the program instead
// of this one's.
#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/StatusText.hpp"
#include "Nuvel/model/WorkspaceStore.hpp"
#include "Nuvel/platform/keyring/LibsecretBackend.hpp"
#include "Nuvel/platform/system/PulseConnection.hpp"
#include "Nuvel/platform/system/PulseIntrospection.hpp"
#include "Nuvel/platform/system/PulseRecordStream.hpp"
#include "NuvelKit/capture/CafFile.hpp"
#include "NuvelKit/service/CurlTransport.hpp"
#include "NuvelKit/service/NuvelAPI.hpp"
#include "NuvelKit/service/PKCEAttempt.hpp"
#include "NuvelKit/store/KeychainVault.hpp"
#include "NuvelKit/store/SecretBackend.hpp"
#include "NuvelKit/support/Time.hpp"
#include "tests/ui/AccessibilityDriver.hpp"
#include "tests/ui/DisplayKeyboard.hpp"
#include "tests/ui/NuvelDesktop.hpp"
#include "tests/ui/NuvelProcesses.hpp"

#include <QCoreApplication>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace nuvel;
using namespace nuvel::test;

constexpr double micRate = 48000; // the test microphone: mono float at 48 kHz

// The process's user + system time in seconds, its threads included.
double cpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields after it follow its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A "Key:   123 kB" line of /proc/<pid>/status, in kB; 0 when absent.
double statusKiB(qint64 pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::atof(line.c_str() + key.size() + 1);
    return 0;
}

// Seconds of audio in the recording's live file, 0 until it has some.
double liveSeconds(const std::filesystem::path& production) {
    std::error_code error;
    for (const auto& folder : recordingFolders(production))
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".caf")
                return double(entry.file_size(error)) / (micRate * 4);
    return 0;
}

// Whether the recording still writes: a file of its folder changed in the last ten seconds (the
// live file grows at least once a second, and a new one starts every five).
bool stillRecording(const std::filesystem::path& production) {
    const auto folders = recordingFolders(production);
    if (folders.empty())
        return false;
    std::error_code error;
    auto newest = std::filesystem::file_time_type::min();
    for (const auto& entry : std::filesystem::directory_iterator(folders.front(), error))
        newest = std::max(newest, entry.last_write_time(error));
    return std::filesystem::file_time_type::clock::now() - newest < std::chrono::seconds(10);
}

double environmentNumber(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value ? std::atof(value) : fallback;
}

// The breaks in a recorded sine of `hz`: samples that do not continue the two before them as a
// sine does (x[n] = 2 cos w x[n-1] - x[n-2]), and runs of silence, which the tone never has.
// Breaks closer than 10 ms together are one hole.
struct ToneHoles {
    std::size_t count = 0;
    double silentSeconds = 0;
    double longestSeconds = 0;
};

ToneHoles toneHoles(const std::vector<float>& x, double hz) {
    constexpr double tolerance = 0.01; // a 0.5 tone's phase broken by 0.02 rad or more
    constexpr double silence = 1e-4;   // below the tone's step at its zero crossings (0.03)
    const std::size_t merge = std::size_t(0.010 * micRate);
    const double c = 2 * std::cos(2 * M_PI * hz / micRate);
    ToneHoles holes;
    std::optional<std::size_t> start, last;
    std::size_t silent = 0;
    for (std::size_t n = 2; n + 1 < x.size(); ++n) {
        const bool quiet =
            std::fabs(x[n - 1]) < silence && std::fabs(x[n]) < silence && std::fabs(x[n + 1]) < silence;
        const bool broken = std::fabs(double(x[n]) - c * x[n - 1] + x[n - 2]) > tolerance;
        silent += quiet;
        if (!quiet && !broken)
            continue;
        if (!last || n - *last > merge) {
            if (start)
                holes.longestSeconds = std::max(holes.longestSeconds, double(*last - *start + 1) / micRate);
            ++holes.count;
            start = n;
        }
        last = n;
    }
    if (start)
        holes.longestSeconds = std::max(holes.longestSeconds, double(*last - *start + 1) / micRate);
    holes.silentSeconds = double(silent) / micRate;
    return holes;
}

// Where `x` lacks a tone of `hz` between samples `from` and `to`: whole 20 ms windows (counted
// from `from`) in which the tone's amplitude (the Goertzel filter's, at its own frequency) is less
// than half of `amplitude`, neighbouring windows joined into one piece [begin, end).
struct Piece {
    std::size_t begin = 0, end = 0;
};

std::vector<Piece> missingPieces(const std::vector<float>& x, std::size_t from, std::size_t to, double hz,
                                 double amplitude) {
    const std::size_t window = std::size_t(0.020 * micRate);
    const double w = 2 * M_PI * hz / micRate;
    std::vector<Piece> pieces;
    for (std::size_t at = from; at + window <= std::min(to, x.size()); at += window) {
        double re = 0, im = 0;
        for (std::size_t n = 0; n < window; ++n) {
            re += double(x[at + n]) * std::cos(w * double(n));
            im -= double(x[at + n]) * std::sin(w * double(n));
        }
        if (2 * std::hypot(re, im) / double(window) >= amplitude / 2)
            continue;
        if (!pieces.empty() && pieces.back().end == at)
            pieces.back().end = at + window;
        else
            pieces.push_back({at, at + window});
    }
    return pieces;
}

// A piece of a tone dropped or written twice: where the tone's own samples step against the file's,
// and by how many (positive: dropped, negative: written twice), modulo a second.
struct Step {
    std::size_t at = 0;
    std::int64_t samples = 0;
};

// Samples of a tone by its own count, [begin, end), unwrapped over the run: the count advances with
// the file's and with every step so far. `at` is where in the file they would lie.
struct ToneSpan {
    std::int64_t begin = 0, end = 0;
    std::size_t at = 0;
    bool silent = false;  // silence in the tone's place rather than a piece dropped
    bool stepped = false; // with a step of the tone's count against the file's
};

// What a file holds of a tone by the tone's own count: the steps, the tone's samples it lacks
// (dropped, or silent while the tone went on) and those it writes twice, and the tone's samples from
// its first steady window to the end of the file's stretch.
struct ToneAccount {
    std::vector<Step> steps;
    std::vector<ToneSpan> lacking, doubled;
    // Stretches of silence while the tone did not go on (a pause, or silence put in): each begins at
    // the tone's sample the silence interrupts, and lasts as long as it held the tone back.
    std::vector<ToneSpan> paused;
    std::int64_t first = 0, last = 0;
    std::size_t firstAt = 0; // where in the file `first` lies
    bool heard = false;      // whether the tone sounded steadily at all

    void shift(std::int64_t by) {
        first += by;
        last += by;
        for (auto* spans : {&lacking, &doubled, &paused})
            for (ToneSpan& span : *spans) {
                span.begin += by;
                span.end += by;
            }
    }
    void move(std::size_t by) { // onto a file that begins `by` samples later
        firstAt = firstAt > by ? firstAt - by : 0;
        for (Step& step : steps)
            step.at = step.at > by ? step.at - by : 0;
        for (auto* spans : {&lacking, &doubled, &paused})
            for (ToneSpan& span : *spans)
                span.at = span.at > by ? span.at - by : 0;
    }
};

// The account of the tone of `hz` in `x` between samples `from` and `to`: a piece of it dropped moves
// the tone's own sample count ahead of the file's, one written twice behind, by the piece's length,
// whatever the length (a phase alone misses a piece of whole periods: 1024 samples are 21.995 periods
// of 1031 Hz). Every 10 ms window is fitted by least squares with the tone and with `other` (the
// mix's second tone; 0 for none), and the tone's phase tells which of its own samples the window
// begins with: exactly, for a tone of whole hertz that shares no factor with the rate, whose samples
// repeat only once a second. Windows where the tone has less than half of `amplitude` are silent;
// runs of at least two neighbouring windows that agree are steady, and between two steady runs the
// file lacks as many of the tone's samples as the silent windows there and the step add up to
// (silence in place of the tone that went on: a blank; a piece dropped: a step), and writes twice as
// many as they fall short. A step across a stretch of silent windows, back by about as much as that
// stretch is long, is time the tone did not sound: a pause, which lacks none of the tone. A span
// with silence begins at its first silent window, one without in the middle of the windows that did
// not agree: either is known to within half a window. A pause is kept apart (`paused`): it lacks
// none of the tone, but moves the tone's place in the file against any other recording of it.
// Empty for a tone whose samples repeat sooner.
ToneAccount toneAccount(const std::vector<float>& x, std::size_t from, std::size_t to, double hz,
                        double other, double amplitude) {
    const auto rate = std::int64_t(micRate);
    const auto tone = std::int64_t(hz);
    if (double(tone) != hz || tone <= 0 || std::gcd(tone, rate) != 1)
        return {};
    std::int64_t inverse = 1; // tone * inverse = 1 modulo the rate
    while (tone * inverse % rate != 1)
        ++inverse;
    const std::size_t window = std::size_t(0.010 * micRate);
    const std::vector<double> tones = other > 0 ? std::vector<double>{hz, other} : std::vector<double>{hz};
    const std::size_t n = 2 * tones.size();
    // Which of the tone's samples the window at `at` begins with, when the tone sounds there.
    auto offset = [&](std::size_t at) -> std::optional<std::int64_t> {
        double m[4][5] = {};
        std::vector<double> c(tones.size()), sn(tones.size()), dc(tones.size()), ds(tones.size());
        for (std::size_t t = 0; t < tones.size(); ++t) {
            // The phase at `at`, exact however long the file.
            const double turn = double((std::int64_t(tones[t]) * std::int64_t(at)) % rate) / micRate;
            c[t] = std::cos(2 * M_PI * turn);
            sn[t] = std::sin(2 * M_PI * turn);
            dc[t] = std::cos(2 * M_PI * tones[t] / micRate);
            ds[t] = std::sin(2 * M_PI * tones[t] / micRate);
        }
        for (std::size_t k = 0; k < window; ++k) {
            double basis[4];
            for (std::size_t t = 0; t < tones.size(); ++t) {
                basis[2 * t] = sn[t];
                basis[2 * t + 1] = c[t];
                const double next = c[t] * dc[t] - sn[t] * ds[t];
                sn[t] = sn[t] * dc[t] + c[t] * ds[t];
                c[t] = next;
            }
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < n; ++j)
                    m[i][j] += basis[i] * basis[j];
                m[i][n] += basis[i] * double(x[at + k]);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t r = 0; r < n; ++r) {
                if (r == i)
                    continue;
                const double f = m[r][i] / m[i][i];
                for (std::size_t j = 0; j <= n; ++j)
                    m[r][j] -= f * m[i][j];
            }
        }
        const double sine = m[0][n] / m[0][0], cosine = m[1][n] / m[1][1];
        if (std::hypot(sine, cosine) < amplitude / 2)
            return std::nullopt;
        // x = a sin(w (at + k + d)): the phase w d, in steps of one sample's turn.
        const std::int64_t turns = std::llround(std::atan2(cosine, sine) / (2 * M_PI) * micRate);
        return ((turns % rate + rate) % rate) * inverse % rate;
    };
    auto wrapped = [&](std::int64_t d) {
        d %= rate;
        return d > rate / 2 ? d - rate : d <= -rate / 2 ? d + rate : d;
    };
    // A step known modulo a second, across `silent` samples without the tone: the one nearest to none
    // (a blank or a short piece) or to the stretch's length back (a pause).
    auto unwrapped = [&](std::int64_t step, std::int64_t silent) {
        std::int64_t best = step;
        for (std::int64_t k = -(silent / rate) - 2; k <= 2; ++k) {
            const std::int64_t candidate = step + k * rate;
            if (std::min(std::llabs(candidate), std::llabs(candidate + silent)) <
                std::min(std::llabs(best), std::llabs(best + silent)))
                best = candidate;
        }
        return best;
    };
    // Whether a short step back by `k` samples, whose count before it is `shift`, between the file's
    // samples `lo` and `hi` (the windows that did not agree) is silence put in (true) or a piece
    // written twice (false): a window's fit alone cannot tell them apart, since either moves the
    // tone's count against the file's by `k` and dims the window it falls in. Either model (the tone
    // straight on at `shift - k` from sample `e` on, or after `k` samples without it) is fitted at
    // every `e` near there by least squares, with the mix's other tone alongside, and the better fit
    // of the two wins.
    auto silencePutIn = [&](std::int64_t shiftBefore, std::int64_t k, std::size_t lo, std::size_t hi) {
        const std::size_t first = lo >= from + window ? lo - window : from;
        const std::size_t last = std::min({hi + window, to, x.size()});
        if (last <= first + std::size_t(k))
            return false;
        const std::size_t n = last - first;
        auto toneAt = [&](std::int64_t count) {
            const std::int64_t turn = ((tone * (count % rate)) % rate + rate) % rate;
            return std::sin(2 * M_PI * double(turn) / micRate);
        };
        const std::size_t others = other > 0 ? 2 : 0;
        // Per sample: the tone before the step, after it, the other tone's two phases, the file.
        std::vector<std::array<double, 5>> at(n);
        const auto otherTone = std::int64_t(other);
        for (std::size_t i = 0; i < n; ++i) {
            const auto p = std::int64_t(first + i);
            const double turn = others ? double(((otherTone * (p % rate)) % rate)) / micRate : 0;
            at[i] = {toneAt(p + shiftBefore), toneAt(p + shiftBefore - k), std::sin(2 * M_PI * turn),
                     std::cos(2 * M_PI * turn), double(x[first + i])};
        }
        // Sums over samples of products of [this tone, other sin, other cos, file]: those of the tone
        // before the step over [0, i) (`pre`), those of the tone after it over [i, n) (`post`), and the
        // fixed ones.
        using Sums = std::array<double, 4>; // tone*tone, tone*sin, tone*cos, tone*file
        std::vector<Sums> pre(n + 1), post(n + 1);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& a = at[i];
            pre[i + 1] = {pre[i][0] + a[0] * a[0], pre[i][1] + a[0] * a[2], pre[i][2] + a[0] * a[3],
                          pre[i][3] + a[0] * a[4]};
        }
        for (std::size_t i = n; i-- > 0;) {
            const auto& a = at[i];
            post[i] = {post[i + 1][0] + a[1] * a[1], post[i + 1][1] + a[1] * a[2],
                       post[i + 1][2] + a[1] * a[3], post[i + 1][3] + a[1] * a[4]};
        }
        double ss = 0, sc = 0, cc = 0, sx = 0, cx = 0, xx = 0;
        for (const auto& a : at) {
            ss += a[2] * a[2];
            sc += a[2] * a[3];
            cc += a[3] * a[3];
            sx += a[2] * a[4];
            cx += a[3] * a[4];
            xx += a[4] * a[4];
        }
        // What the best fit leaves unexplained, given the tone's sums.
        auto residual = [&](const Sums& t) {
            double m[3][4] = {{t[0], t[1], t[2], t[3]}, {t[1], ss, sc, sx}, {t[2], sc, cc, cx}};
            const std::size_t size = 1 + others;
            double explained = 0;
            double r[3] = {m[0][3], m[1][3], m[2][3]};
            for (std::size_t i = 0; i < size; ++i) {
                if (std::fabs(m[i][i]) < 1e-9)
                    return xx;
                for (std::size_t j = 0; j < size; ++j) {
                    if (j == i)
                        continue;
                    const double f = m[j][i] / m[i][i];
                    for (std::size_t c = 0; c < 4; ++c)
                        m[j][c] -= f * m[i][c];
                }
            }
            for (std::size_t i = 0; i < size; ++i)
                explained += m[i][3] / m[i][i] * r[i];
            return xx - explained;
        };
        double best[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        for (std::size_t e = 0; e + std::size_t(k) <= n; ++e)
            for (int silence = 0; silence < 2; ++silence) {
                const Sums& tail = post[silence ? e + std::size_t(k) : e];
                const Sums sums = {pre[e][0] + tail[0], pre[e][1] + tail[1], pre[e][2] + tail[2],
                                   pre[e][3] + tail[3]};
                best[silence] = std::min(best[silence], residual(sums));
            }
        return best[1] < best[0];
    };
    ToneAccount account;
    // Offsets lie in [0, rate): -1 for none. `shift` is the tone's own count less the file's.
    std::int64_t held = -1, previous = -1, shift = 0;
    std::size_t heldEnd = 0, silent = 0, firstSilent = 0;
    const std::size_t end = std::min(to, x.size());
    for (std::size_t at = from; at + window <= end; at += window) {
        const std::int64_t d = offset(at).value_or(-1);
        if (d < 0) {
            if (silent == 0)
                firstSilent = at;
            silent += window;
            previous = -1;
            continue;
        }
        // Two neighbouring windows that agree: a steady run that began a window ago at the latest.
        const bool agreed = previous >= 0 && std::llabs(wrapped(d - previous)) <= 1;
        previous = d;
        if (!agreed)
            continue;
        const std::size_t begins = at - window;
        if (held < 0) {
            shift = d;
            account.heard = true;
            account.first = std::int64_t(begins) + shift;
            account.firstAt = begins;
        } else if (begins > heldEnd || std::llabs(wrapped(d - held)) > 1) {
            // The tone's samples between the two runs, the samples the file sounds them in (the
            // windows that did not agree), and how many it lacks of them.
            const std::int64_t step = unwrapped(wrapped(d - held), std::int64_t(silent));
            const auto gap = std::int64_t(begins - heldEnd), sounding = gap - std::int64_t(silent);
            // Where the missing samples begin: at the first silent window (the tone went on up to
            // there), else in the middle of the windows that did not agree.
            const std::int64_t before =
                (silent > 0 ? std::int64_t(firstSilent) : std::int64_t(heldEnd) + sounding / 2) + shift;
            const std::int64_t lacks = std::int64_t(silent) + step;
            const std::size_t middle = heldEnd + std::size_t(gap / 2);
            shift += step;
            // A short step back across at most a silent window: silence put in or a piece written
            // twice, told apart by the file's samples.
            const bool short_ = step < -1 && -step <= std::int64_t(2 * window) && silent <= window;
            const bool pause = short_
                                   ? silencePutIn(shift - step, -step, heldEnd, begins)
                                   : silent > 0 && step < 0 && std::llabs(lacks) <= std::int64_t(2 * window);
            const bool stepped = std::llabs(step) > 1 && !pause;
            if (stepped)
                account.steps.push_back({heldEnd, step});
            if (pause)
                account.paused.push_back(
                    {before, before - step, silent > 0 ? firstSilent : middle, true, false});
            else if (short_) // written twice, whatever a window it dimmed made of it
                account.doubled.push_back({before + step, before, middle, false, true});
            else if (lacks > 1)
                account.lacking.push_back({before, before + lacks, middle, silent > 0, stepped});
            else if (lacks < -1)
                account.doubled.push_back({before + lacks, before, middle, false, stepped});
        }
        held = d;
        heldEnd = at + window;
        silent = 0;
    }
    if (account.heard) {
        // To the stretch's end: the tone's samples the last windows lack, when they are silent.
        const std::size_t lastEnd = from + (end - from) / window * window;
        const auto tail = std::int64_t(lastEnd - heldEnd);
        account.last = std::int64_t(heldEnd) + shift + tail;
        const std::int64_t silence = std::int64_t(firstSilent) + shift;
        if (silent > 0)
            account.lacking.push_back({silence, silence + std::int64_t(silent), firstSilent, true, false});
    }
    return account;
}

// The samples of `span` that `control` holds: within its tone's samples from first to last and not
// within any of `controlSpans` (each widened by a window either side: both lie to within a window).
std::int64_t heldBy(const ToneSpan& span, const ToneAccount& control,
                    const std::vector<ToneSpan>& controlSpans) {
    const auto window = std::int64_t(0.010 * micRate);
    // [begin, end) pieces of the span, cut down by each of control's spans.
    std::vector<std::pair<std::int64_t, std::int64_t>> left{
        {std::max(span.begin, control.first), std::min(span.end, control.last)}};
    for (const ToneSpan& other : controlSpans) {
        std::vector<std::pair<std::int64_t, std::int64_t>> next;
        for (const auto& [begin, end] : left) {
            if (begin < other.begin - window)
                next.push_back({begin, std::min(end, other.begin - window)});
            if (end > other.end + window)
                next.push_back({std::max(begin, other.end + window), end});
        }
        left = std::move(next);
    }
    std::int64_t count = 0;
    for (const auto& [begin, end] : left)
        count += std::max<std::int64_t>(0, end - begin);
    return count;
}

// The samples of `spans` (those of a step alone, with `stepped`) that `control` has, matched by the
// tone's own count against `controlSpans`, and how many of the spans hold any of them.
struct AloneCount {
    std::size_t pieces = 0;
    std::int64_t samples = 0;
};

AloneCount alone(const std::vector<ToneSpan>& spans, const ToneAccount& control,
                 const std::vector<ToneSpan>& controlSpans, bool stepped = false) {
    AloneCount count;
    if (!control.heard)
        return count;
    for (const ToneSpan& span : spans) {
        if (stepped && !span.stepped)
            continue;
        const std::int64_t held = heldBy(span, control, controlSpans);
        count.samples += held;
        count.pieces += held > 0;
    }
    return count;
}

// The pieces of `mine` dropped or written twice whose samples `control` has whole (not dropped, not
// written twice, not silent), and those samples.
AloneCount aloneSteps(const ToneAccount& mine, const ToneAccount& control) {
    const AloneCount dropped = alone(mine.lacking, control, control.lacking, true);
    std::vector<ToneSpan> missed = control.doubled; // parec has them whole: neither twice nor missing
    missed.insert(missed.end(), control.lacking.begin(), control.lacking.end());
    const AloneCount doubled = alone(mine.doubled, control, missed, true);
    return {dropped.pieces + doubled.pieces, dropped.samples + doubled.samples};
}

// The pauses of `mine` that `control` does not have (none of its own within two windows of the same
// sample of the tone), where it heard the tone: silence put in, which moves the tone's place against
// `control`'s; and their length in samples.
AloneCount alonePauses(const ToneAccount& mine, const ToneAccount& control) {
    AloneCount count;
    if (!control.heard)
        return count;
    const auto near = std::int64_t(0.020 * micRate);
    for (const ToneSpan& pause : mine.paused) {
        if (pause.begin < control.first || pause.begin > control.last)
            continue;
        const bool matched =
            std::any_of(control.paused.begin(), control.paused.end(),
                        [&](const ToneSpan& other) { return std::llabs(other.begin - pause.begin) <= near; });
        if (!matched) {
            ++count.pieces;
            count.samples += pause.end - pause.begin;
        }
    }
    return count;
}

// "none", or the first dozen of `items`, each as `one` writes it, then how many more.
template <typename Item, typename Write> std::string describeList(const std::vector<Item>& items, Write one) {
    if (items.empty())
        return "none";
    std::string text;
    const std::size_t shown = 12;
    for (std::size_t i = 0; i < std::min(items.size(), shown); ++i)
        text += (i == 0 ? "" : ", ") + one(items[i]);
    if (items.size() > shown)
        text += " and " + std::to_string(items.size() - shown) + " more";
    return text;
}

// A length in samples and where it lies: "1024 at 433.63 s" (with `sign`, "+1024 …").
std::string samplesAt(long long samples, std::size_t at, const char* what = "", bool sign = false) {
    char part[80];
    std::snprintf(part, sizeof part, sign ? "%+lld%s at %.2f s" : "%lld%s at %.2f s", samples, what,
                  double(at) / micRate);
    return part;
}

// "none", or each pause: "70080 at 2710.58 s".
std::string describePauses(const std::vector<ToneSpan>& pauses) {
    return describeList(pauses,
                        [](const ToneSpan& pause) { return samplesAt(pause.end - pause.begin, pause.at); });
}

// The samples of `spans` within the tone's samples [first, last).
std::int64_t toneSamplesWithin(const std::vector<ToneSpan>& spans, std::int64_t first, std::int64_t last) {
    std::int64_t count = 0;
    for (const ToneSpan& span : spans)
        count += std::max<std::int64_t>(0, std::min(span.end, last) - std::max(span.begin, first));
    return count;
}

// "none", or each span: "1024 dropped at 433.63 s, 960 silent at 1157.06 s".
std::string describe(const std::vector<ToneSpan>& spans) {
    return describeList(spans, [](const ToneSpan& span) {
        return samplesAt(span.end - span.begin, span.at, span.silent ? " silent" : " dropped");
    });
}

// "none", or each step: "+1024 at 433.63 s, -3072 at 1157.06 s".
std::string describe(const std::vector<Step>& steps) {
    return describeList(steps, [](const Step& step) { return samplesAt(step.samples, step.at, "", true); });
}

// The first 20 ms window of `x` at or after `from` in which a tone of `hz` has at least half of
// `amplitude`, in samples; absent when there is none.
std::optional<std::size_t> toneFrom(const std::vector<float>& x, double hz, double amplitude,
                                    std::size_t from = 0) {
    const std::size_t window = std::size_t(0.020 * micRate);
    const std::vector<Piece> missing = missingPieces(x, from, x.size(), hz, amplitude);
    const std::size_t at = !missing.empty() && missing.front().begin == from ? missing.front().end : from;
    if (at + window > x.size())
        return std::nullopt;
    return at;
}

std::size_t sampleCount(const std::vector<Piece>& pieces) {
    std::size_t count = 0;
    for (const Piece& piece : pieces)
        count += piece.end - piece.begin;
    return count;
}

// The part of a capture measured: its first second (a stream's start) and its last 0.2 s (its
// end) left out.
std::vector<float> measuredPart(const std::vector<float>& samples) {
    const auto head = std::size_t(micRate), tail = std::size_t(0.2 * micRate);
    if (samples.size() <= head + tail)
        return {};
    return {samples.begin() + std::ptrdiff_t(head), samples.end() - std::ptrdiff_t(tail)};
}

std::vector<float> rawFloats(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

// `parec` recording the test microphone (or another source: `{"-d", name}`, or one application's
// stream: `{"--monitor-stream=<index>"}`) in its own format into a file, with the fragment the
// program asks for (0.1 s) or `latency` ms. With `reopen` it is started again at once whenever the
// server ends it (PulseAudio ends the recording of a stream that moves to another output), its
// runs one after another in the file.
class ParecCapture {
public:
    explicit ParecCapture(const std::filesystem::path& file, const QStringList& source = {"-d", "testmic"},
                          bool reopen = false, int latency = 100)
        : file_(file) {
        const QString parec = QString("parec %1 --raw --format=float32le --rate=48000 --channels=1 "
                                      "--latency-msec=%2")
                                  .arg(source.join(' '))
                                  .arg(latency);
        // A group of its own, which its end takes down whole.
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        process_.setStandardOutputFile(QString::fromStdString(file.string()));
        process_.start("sh", {"-c", reopen ? QString("while :; do %1; done").arg(parec) : "exec " + parec});
        process_.waitForStarted();
    }
    ~ParecCapture() { stop(); }
    ParecCapture(const ParecCapture&) = delete;
    ParecCapture& operator=(const ParecCapture&) = delete;

    qint64 pid() const { return process_.processId(); }
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    std::vector<float> samples() const { return rawFloats(file_); }
    // The samples it has written by now.
    double written() const {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file_, error);
        return error ? 0.0 : double(bytes / sizeof(float));
    }

    // Looks at how much parec has written by now (host seconds): sample k was recorded no later
    // than now - (written - k) / rate, and the earliest such bound over all looks places its
    // samples in host time (to within parec's own latency).
    void look(double now) {
        if (const double samples = written(); samples > 0)
            firstSample_ = std::min(firstSample_, now - samples / micRate);
    }
    // The host time of its first sample, after at least one look with samples.
    double firstSampleHostTime() const { return firstSample_; }

private:
    std::filesystem::path file_;
    QProcess process_;
    double firstSample_ = std::numeric_limits<double>::infinity();
};

// A sound FFmpeg makes (`sound`, a lavfi source of mono float at 48 kHz) played into `device` as
// the client `name`, 200 ms ahead or, with `latency` 0, with the server's own buffering (as paplay
// and players that ask for no latency do): at a real-time priority where the system grants one,
// like the test microphone's feed, so that a hole in it is the recorder's own.
class SoundPlayer {
public:
    SoundPlayer(const QString& sound, const QString& device, const QString& name, int latency = 200) {
        const QString realtime =
            QProcess::execute("chrt", {"--fifo", "1", "true"}) == 0 ? "chrt --fifo 1 " : "";
        // A group of its own, which its end takes down whole: the shell, the generator and the player.
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        process_.start("sh", {"-c", QString("exec %1ffmpeg -v quiet -f lavfi -i '%2' -f f32le -ac 1 - | exec "
                                            "%1pacat --device=%3 --raw --format=float32le --rate=48000 "
                                            "--channels=1 %5 --client-name='%4'")
                                        .arg(realtime, sound, device, name,
                                             latency > 0 ? QString("--latency-msec=%1").arg(latency) : "")});
        process_.waitForStarted();
    }
    ~SoundPlayer() {
        if (process_.state() != QProcess::NotRunning)
            ::kill(-pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

private:
    QProcess process_;
};

// An application playing a tone of `hz` to the default output, as a meeting's other side would;
// NUVEL_BENCH_APP_LATENCY=<ms> sets how far ahead it plays (0: the server's own buffering).
class TonePlayer final : public SoundPlayer {
public:
    static constexpr const char* name = "Meeting tone";
    explicit TonePlayer(double hz)
        : SoundPlayer(QString("aevalsrc=0.5*sin(2*PI*%1*t):s=48000").arg(hz), "testsink", name,
                      int(environmentNumber("NUVEL_BENCH_APP_LATENCY", 200))) {}
};

// White noise mixed into the test microphone's tone (scripts/test-env's feed, the null sink
// "micfeed"): audio that never repeats, so that a stretch of it tells where in time it lies.
class MicrophoneNoise final : public SoundPlayer {
public:
    MicrophoneNoise() : SoundPlayer("anoisesrc=a=0.1:c=white:r=48000", "micfeed", "Microphone noise") {}
};

// A recorder of one source in this process whose pieces carry the host time they were recorded
// at, the clock the program's own timeline runs on: where in time another recording of the same
// source begins, found by the microphone's noise.
class ClockedCapture {
public:
    explicit ClockedCapture(const std::string& source) : connection_(PulseConnection::connect()) {
        PulseRecordStream::Options options;
        options.source = source;
        options.sampleRate = 48000;
        options.channels = 1;
        options.streamName = "Benchmark reference";
        // The benchmark's own stream: it may lock and allocate on the sound server's thread.
        stream_ = std::make_unique<PulseRecordStream>(
            connection_, options,
            [this](const float* mono, std::uint32_t frames, double, double hostTime) {
                std::lock_guard lock(mutex_);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    samples_.push_back(mono[i]);
                    times_.push_back(hostTime + double(i) / micRate);
                }
            },
            PulseRecordStream::ProblemHandler());
    }
    ClockedCapture(const ClockedCapture&) = delete;
    ClockedCapture& operator=(const ClockedCapture&) = delete;

    void stop() { stream_->close(); }

    // The host time of `samples[at]`, searched between the host times `from` and `to`: where 50 ms
    // of `samples` from `at` on match this capture best, by the correlation of their changes from
    // sample to sample (the noise's, which a tone hardly has). Absent when nothing matches well.
    std::optional<double> locate(const std::vector<float>& samples, std::size_t at, double from,
                                 double to) const {
        constexpr std::size_t length = 2400;
        std::lock_guard lock(mutex_);
        if (samples.size() < at + length + 1 || samples_.size() < length + 1)
            return std::nullopt;
        std::vector<float> wanted(length), steps(samples_.size() - 1);
        for (std::size_t n = 0; n < length; ++n)
            wanted[n] = samples[at + n + 1] - samples[at + n];
        for (std::size_t n = 0; n + 1 < samples_.size(); ++n)
            steps[n] = samples_[n + 1] - samples_[n];
        const double wantedEnergy = std::inner_product(wanted.begin(), wanted.end(), wanted.begin(), 0.0);
        double best = 0;
        std::optional<std::size_t> found;
        for (std::size_t lag = 0; lag + length <= steps.size(); ++lag) {
            if (times_[lag] < from || times_[lag] > to)
                continue;
            float dot = 0, energy = 0;
            for (std::size_t n = 0; n < length; ++n) {
                dot += wanted[n] * steps[lag + n];
                energy += steps[lag + n] * steps[lag + n];
            }
            const double score = double(dot) / std::sqrt(wantedEnergy * double(energy) + 1e-30);
            if (score > best) {
                best = score;
                found = lag;
            }
        }
        // The microphone's noise is half of what a meeting's mix holds: a match scores above 0.4.
        if (!found || best < 0.4)
            return std::nullopt;
        return times_[*found];
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseRecordStream> stream_;
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<double> times_;
};

// `count` shell loops that spin until they are killed.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            auto loop = std::make_unique<QProcess>();
            loop->start("sh", {"-c", "while :; do :; done"});
            loop->waitForStarted();
            loops_.push_back(std::move(loop));
        }
    }
    ~BusyLoops() {
        for (auto& loop : loops_) {
            loop->kill();
            loop->waitForFinished(10000);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

// Keeps `busy` loops spinning for `seconds`; returns the wall time that took.
double spinFor(int busy, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    {
        BusyLoops loops(busy);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sound server's index of the stream the application named `name` plays.
std::optional<std::uint32_t> sinkInputOf(const std::string& name) {
    for (const PulseSinkInputInfo& input : listSinkInputs(*PulseConnection::connect()))
        if (input.applicationName == name)
            return input.index;
    return std::nullopt;
}

// How many record streams the program has open on the sound server.
int programRecordStreams() {
    QProcess pactl;
    pactl.start("pactl", {"list", "source-outputs"});
    pactl.waitForFinished(30000);
    return int(pactl.readAllStandardOutput().count("application.name = \"Nuvel\""));
}

// The machine's load average over the last minute.
double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Where a process spends its CPU by what it does: `perf` samples its call stacks on its CPU
// clock (199 a second, a few percent of the figure it measures), and each sample counts for one
// share. Empty when perf is missing or may not profile here.
class CpuSplit {
public:
    enum Share { tickAndRedraw, capture, sealing, checkpoints, other, shareCount };
    static constexpr const char* names[shareCount] = {"tick and redraw", "capture", "sealing", "checkpoints",
                                                      "other"};

    CpuSplit(qint64 pid, const std::filesystem::path& file) : pid_(pid), file_(file) {
        const QString perf = QStandardPaths::findExecutable("perf");
        if (perf.isEmpty())
            return;
        perf_.setProgram(perf);
        perf_.setArguments({"record", "-q", "-e", "cpu-clock", "-F", "199", "--call-graph", "dwarf,16384",
                            "-p", QString::number(pid), "-o", QString::fromStdString(file.string())});
        perf_.setStandardOutputFile(QProcess::nullDevice());
        perf_.setStandardErrorFile(QProcess::nullDevice());
        perf_.start();
        perf_.waitForStarted();
    }
    ~CpuSplit() { stop(); }
    CpuSplit(const CpuSplit&) = delete;
    CpuSplit& operator=(const CpuSplit&) = delete;

    // Ends the profile and reads it: the samples of each share.
    void stop() {
        if (perf_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(perf_.processId()), SIGINT);
        if (!perf_.waitForFinished(60000))
            perf_.kill();
        const std::filesystem::path text = file_.string() + ".txt";
        QProcess script;
        script.setStandardOutputFile(QString::fromStdString(text.string()));
        script.setStandardErrorFile(QProcess::nullDevice());
        script.start(perf_.program(), {"script", "-i", QString::fromStdString(file_.string()), "--no-inline",
                                       "-F", "comm,tid,ip,sym"});
        script.waitForFinished(600000);
        read(text);
    }

    std::size_t samples() const { return std::accumulate(counts_.begin(), counts_.end(), std::size_t(0)); }
    double fraction(Share share) const {
        return samples() > 0 ? double(counts_[share]) / double(samples()) : 0;
    }

private:
    // A sample's header names its thread ("comm tid"); its frames follow, one a line after a
    // tab, each "address symbol"; a blank line ends it. A stack cut short (perf keeps 16 kB of
    // it) may not reach the consumer's own frames: the consumer's thread is known by its other
    // samples, and what it does that no frame names is its capture.
    void read(const std::filesystem::path& text) {
        std::ifstream in(text);
        std::string comm, line;
        long tid = 0;
        std::vector<std::string> frames;
        std::vector<std::pair<long, std::optional<Share>>> taken;
        std::set<long> consumers;
        auto count = [&] {
            if (tid != 0) {
                taken.emplace_back(tid, classify(comm, tid, frames));
                if (isConsumer(frames))
                    consumers.insert(tid);
            }
            tid = 0;
            frames.clear();
        };
        while (std::getline(in, line)) {
            if (line.empty()) {
                count();
            } else if (line[0] != '\t') {
                count();
                // perf pads the two fields to a width: "nuvel  7028 ".
                const auto begin = line.find_first_not_of(' ');
                const auto end = line.find_last_not_of(' ');
                const auto space = end == std::string::npos ? end : line.rfind(' ', end);
                const auto last = space == std::string::npos ? space : line.find_last_not_of(' ', space);
                if (last == std::string::npos || last < begin)
                    continue;
                comm = line.substr(begin, last + 1 - begin);
                tid = std::atol(line.c_str() + space + 1);
            } else {
                const auto address = line.find_first_not_of(" \t");
                const auto symbol = line.find(' ', address);
                if (symbol != std::string::npos)
                    frames.push_back(line.substr(symbol + 1));
            }
        }
        count();
        for (const auto& [thread, share] : taken)
            ++counts_[share ? *share : consumers.count(thread) > 0 ? capture : other];
    }

    static bool has(const std::vector<std::string>& frames, const char* name) {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const std::string& frame) { return frame.find(name) != std::string::npos; });
    }
    static bool isConsumer(const std::vector<std::string>& frames) {
        return has(frames, "Consumer::run") || has(frames, "ConsumerRun") || has(frames, "appendLiveAudio") ||
               has(frames, "CaptureClock::sleep");
    }

    std::optional<Share> classify(const std::string& comm, long tid,
                                  const std::vector<std::string>& frames) const {
        if (has(frames, "finishLiveSegment") || has(frames, "openLiveFile"))
            return sealing;
        if (has(frames, "checkCapture") || has(frames, "checkpointCapture") ||
            has(frames, "setSourceTimeline") ||
            (has(frames, "appendLiveAudio") &&
             (has(frames, "FileDescriptor::sync") || has(frames, "sf_write_sync"))))
            return checkpoints;
        if (tid == long(pid_) || comm == "QXcbEventQueue")
            return tickAndRedraw;
        if (comm == "threaded-ml" || isConsumer(frames) || has(frames, "AudioRing"))
            return capture;
        return std::nullopt;
    }

    qint64 pid_;
    std::filesystem::path file_;
    QProcess perf_;
    std::array<std::size_t, shareCount> counts_{};
};

// The accessibility bus, asked for once by this program.
const test::AccessibilityBus& accessibilityBus() {
    static const auto* bus = new test::AccessibilityBus();
    return *bus;
}

// How a benchmark runs the program.
struct RecordingOptions {
    bool meeting = false;    // records the application playing (the only one) with the microphone
    bool allSystem = false;  // records all system audio (the default output) with the microphone
    bool accessible = false; // on the accessibility bus, through which `stop` and `label` work
    bool deferred = false;   // signed in, but no recording until `record`
};

// The program signed in, recording from the test microphone with its library window open; a
// meeting records the application playing (the only one, which the chooser offers first) too.
class RoomRecording {
public:
    explicit RoomRecording(RecordingOptions options = {}) : options_(options) {
        if (qEnvironmentVariable("PULSE_SERVER").isEmpty()) {
            failure_ = "runs inside scripts/test-env";
            return;
        }
        standin_ = std::make_unique<StandinProcess>();
        if (standin_->origin().empty()) {
            failure_ = "the stand-in service did not start";
            return;
        }
        // A device session the stand-in service issued, stored where Nuvel reads it.
        auto transport = std::make_shared<CurlTransport>();
        PKCEAttempt attempt = PKCEAttempt::make();
        HttpRequest approve;
        approve.url =
            standin_->origin() + "/device/approve?challenge=" + attempt.challenge() + "&account=acct_standin";
        const std::string location = transport->send(approve, {}).header("Location").value_or("");
        const std::string code = location.substr(location.find("code=") + 5);
        const DeviceSession session =
            NuvelAPI(standin_->origin(), transport).exchangeCode(code, attempt.verifier(), "Benchmark");
        account_ = session.account.id;
        const std::string encoded = session.encode();
        vault().save(ByteView(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()),
                     KeychainVault::deviceSessionAccount);
        nuvel_ = std::make_unique<InstalledNuvel>(standin_->origin());
        // Another build of the program in its place, to compare two builds in one run.
        if (const char* other = std::getenv("NUVEL_BENCH_PROGRAM"))
            std::filesystem::copy_file(other, nuvel_->binary(),
                                       std::filesystem::copy_options::overwrite_existing);
        display_ = std::make_unique<VirtualDisplay>();
        if (!display_->ready()) {
            failure_ = "Xvfb did not start";
            return;
        }
        keyboard_ = std::make_unique<DisplayKeyboard>(display_->name().toStdString());
        if (!keyboard_->connected()) {
            failure_ = "the X server has no test extension";
            return;
        }
        QProcessEnvironment env = home_.environment();
        env.insert("DISPLAY", display_->name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The capture's debug line, with the audio lost, when the recording ends.
        env.insert("QT_LOGGING_RULES", "nuvel.capture.debug=true");
        if (options_.accessible) {
            // On the session's bus, where its accessibility bus and keyring are.
            bus_ = &accessibilityBus();
            env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
            env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        }
        app_.setProcessEnvironment(env);
        app_.setStandardOutputFile(QProcess::nullDevice());
        app_.setStandardErrorFile(QString::fromStdString(errors().string()));
        app_.start(nuvel_->program(), {});
        app_.waitForStarted();
        open();
        if (failure_.empty() && !options_.deferred)
            record();
    }
    ~RoomRecording() {
        // Gone before its X server is: Xlib ends a program whose server goes away.
        quit();
        keyboard_.reset();
    }
    RoomRecording(const RoomRecording&) = delete;
    RoomRecording& operator=(const RoomRecording&) = delete;

    // Why the recording is not running, empty while it is.
    const std::string& failure() const { return failure_; }
    qint64 pid() const { return app_.processId(); }
    bool stillRecording() const { return ::stillRecording(production()); }
    std::filesystem::path cache() const { return home_.path("cache"); }
    // Anonymous memory of the program, kB.
    double anonymousKiB() const { return statusKiB(app_.processId(), "RssAnon"); }

    // Stops the recording from its pane ("Stop and save") and waits until it is saved.
    bool stop() {
        return accessible({"push button", "Stop and save"},
                          [](const test::AccessibleElement& button) { return button.perform("Press"); }) &&
               accessible({"push button", "Send to Nuvel"},
                          [](const test::AccessibleElement&) { return true; });
    }

    // The first label of the window whose text is `wanted` (the recording's clock: "00:12").
    std::optional<test::AccessibleElement>
    label(const std::function<bool(const std::string&)>& wanted) const {
        if (const auto application = bus_ ? bus_->application(int(app_.processId())) : std::nullopt)
            for (const test::AccessibleElement& label : application->findAll({"label", ""}))
                if (wanted(label.name()))
                    return label;
        return std::nullopt;
    }

    // Kills the program as a crash would; its recording is left for recovery.
    void kill() {
        ::kill(pid_t(app_.processId()), SIGKILL);
        app_.waitForFinished(60000);
    }

    // Minimises the library window, as its title bar's button would.
    bool minimise() { return keyboard_->minimise(library_); }

    // Saved on the way out, as a user's quit would.
    void quit() {
        if (app_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(app_.processId()), SIGTERM);
        if (!app_.waitForFinished(60000))
            app_.kill();
    }

    // After quit: the capture's line about the audio the recording lost, or why there is none.
    std::string losses() const {
        std::ifstream in(errors());
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find("recording ended:"); at != std::string::npos)
                return line.substr(at + std::string("recording ended:").size() + 1);
        return "none logged";
    }

    // After quit: what the capture's health check saw when it took itself for stopped, or empty.
    std::string stopLine() const {
        std::ifstream in(errors());
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find("capture stopped:"); at != std::string::npos)
                return line.substr(at);
        return {};
    }

    // The status sentence the library window shows (one of the model's that no wording changes,
    // as none of an end is), or empty.
    std::string statusSentence() const {
        const auto shown = label([](const std::string& text) {
            const auto all = allStatusSentences();
            return std::any_of(all.begin(), all.end(),
                               [&](std::string_view sentence) { return sentence == text; });
        });
        return shown ? shown->name() : std::string();
    }

    // After quit: the recordings' audio as saved in the store, newest first, the segments of each
    // one after another.
    std::vector<float> savedAudio() const {
        std::vector<float> audio;
        for (const Saved& saved : savedRecordings(false))
            audio.insert(audio.end(), saved.audio.begin(), saved.audio.end());
        return audio;
    }

    // After a stop or quit: the newest recording as saved, with its audio.
    struct Saved {
        LocalRecording recording;
        std::vector<float> audio;

        // The host time its first sample was recorded at, where its timeline says (an "Online
        // meeting" recording's, whose frame 0 is where its one span began).
        std::optional<double> firstSampleHostTime() const {
            if (!recording.sourceTimeline || recording.sourceTimeline->spans.empty())
                return std::nullopt;
            return recording.sourceTimeline->spans.front().hostStart;
        }
    };
    std::optional<Saved> newestRecording() const {
        std::vector<Saved> saved = savedRecordings(true);
        return saved.empty() ? std::nullopt : std::optional<Saved>(std::move(saved.front()));
    }

    // The host time of the Start press that started the latest recording, and how many presses it
    // took (more than one: the check had not passed at the first).
    double pressedAt() const { return pressedAt_; }
    int presses() const { return presses_; }

private:
    std::vector<Saved> savedRecordings(bool newestOnly) const {
        const auto folders = recordingFolders(production());
        if (folders.empty())
            return {};
        RecordingWorkspaceStore store(folders.front().parent_path(), vault().mediaKey(account_, true));
        const RecoveryReport report = store.recover(account_);
        std::vector<Saved> saved;
        for (const LocalRecording& recording : report.recordings) {
            if (newestOnly && !saved.empty())
                break;
            Saved one{recording, {}};
            for (const RecordingSegment& segment : recording.segments) {
                const auto clear = store.openClearCopy(recording.id, segment.id, "caf");
                CafReader reader = CafReader::open(clear);
                std::vector<float> samples(std::size_t(reader.format().frames));
                samples.resize(reader.read(samples));
                one.audio.insert(one.audio.end(), samples.begin(), samples.end());
                store.removeWorkingFiles(clear);
            }
            saved.push_back(std::move(one));
        }
        return saved;
    }
    std::filesystem::path production() const { return home_.path("data") / "Nuvel" / "production"; }
    std::filesystem::path errors() const { return home_.path("cache") / "nuvel-stderr.txt"; }
    // The program's keyring: the session's where it is on the session's bus, else its file.
    KeychainVault vault() const {
        if (options_.accessible)
            return KeychainVault(AppModel::keychainService, makeSystemSecretBackend());
        return KeychainVault(AppModel::keychainService,
                             std::make_shared<FileSecretBackend>(home_.path("data") / "Nuvel" / "keyring"));
    }

    std::vector<unsigned long> windows(const std::string& title, std::size_t count) {
        std::vector<unsigned long> found;
        eventually(
            [&] {
                found = keyboard_->windows(title);
                return found.size() == count;
            },
            60000);
        return found;
    }
    void keys(unsigned long window, const std::vector<std::string>& chords) {
        keyboard_->focus(window);
        keyboard_->type(chords);
    }

    // Acts on the first element on screen that matches, once one does.
    bool accessible(const test::AccessibleQuery& query,
                    const std::function<bool(const test::AccessibleElement&)>& act) const {
        if (!bus_)
            return false;
        std::optional<test::AccessibleElement> found;
        eventually(
            [&] {
                if (const auto application = bus_->application(int(app_.processId())))
                    found = application->find(query);
                return found && found->enabled();
            },
            60000);
        return found && act(*found);
    }

    void open() {
        const std::vector<unsigned long> main = windows("Nuvel", 1);
        // Signed in once the workspace's store has its folder.
        const bool signedIn = eventually(
            [&] {
                std::error_code error;
                for (auto it = std::filesystem::recursive_directory_iterator(production(), error);
                     !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                    if (const std::string leaf = it->path().filename().string();
                        leaf == "personal" || leaf.starts_with("workspace-"))
                        return true;
                return false;
            },
            60000);
        if (main.size() != 1) {
            failure_ =
                "the library window did not open (" + std::to_string(main.size()) + " windows named Nuvel)";
            return;
        }
        if (!signedIn) {
            failure_ = "the library window opened, but the program did not sign in within 60 s";
            return;
        }
        library_ = main.front();
    }

public:
    // Starts a recording as a user would (after the last one was stopped, another); `atPress` runs
    // just before Start is pressed.
    void record(std::function<void()> atPress = {}) {
        const std::vector<unsigned long> main = {library_};
        const std::size_t before = recordingFolders(production()).size();
        // File ▸ New recording, the permission box, Check sources, then Start recording once it may.
        // A program still busy with its start may miss the first press: pressed again every 5 s.
        std::vector<unsigned long> named;
        for (int attempt = 0; attempt < 12 && named.size() != 2; ++attempt) {
            keys(main.front(), {"ctrl+n"});
            eventually(
                [&] {
                    named = keyboard_->windows("Nuvel");
                    return named.size() == 2;
                },
                5000);
        }
        if (named.size() != 2) {
            failure_ = "no new-recording sheet";
            return;
        }
        const unsigned long sheet = named.front() == main.front() ? named.back() : named.front();
        if (options_.allSystem) {
            // The permission, then back up the sheet to its mode: the last one is "All system audio".
            keys(sheet,
                 {"space", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Down", "Down", "Return"});
        } else if (!options_.meeting) {
            keys(sheet, {"space", "Return"});
        } else {
            // The permission, then back up the sheet to its mode: the next one is "Online meeting".
            keys(sheet, {"space", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Down", "Return"});
            unsigned long chooser = 0;
            eventually(
                [&] {
                    for (unsigned long window : keyboard_->windows("Nuvel"))
                        if (window != main.front() && window != sheet)
                            chooser = window;
                    return chooser != 0;
                },
                60000);
            if (chooser == 0) {
                failure_ = "no application chooser";
                return;
            }
            keys(chooser, {"Return"});
        }
        // Return starts nothing before the check has passed: on the bus, Start is pressed once its
        // button may be; elsewhere once the check has closed its streams (all but the one of the
        // application or the output, which it leaves running for the recording).
        // It is pressed once (again after 10 s if the recording did not start), so that the press
        // that started the recording is known.
        const std::vector<unsigned long> check = windows("Check recording sources", 1);
        if (check.empty()) {
            failure_ = "no check window";
            return;
        }
        if (bus_) {
            accessible({"push button", "Start recording"},
                       [](const test::AccessibleElement&) { return true; });
        } else {
            int most = 0;
            eventually(
                [&] {
                    const int open = programRecordStreams();
                    most = std::max(most, open);
                    return open > 0;
                },
                30000);
            eventually(
                [&] {
                    const int open = programRecordStreams();
                    most = std::max(most, open);
                    return open < most;
                },
                60000);
        }
        bool recording = false;
        presses_ = 0;
        for (; !recording && presses_ < 6; ++presses_) {
            if (atPress)
                std::exchange(atPress, nullptr)();
            pressedAt_ = hostTimeSeconds();
            keys(check.front(), {"Return"});
            recording = eventually([&] { return recordingFolders(production()).size() > before; }, 10000);
        }
        // Measured from the first second of audio on, when the start's own work is done.
        if (!recording)
            failure_ = "no recording began after " + std::to_string(presses_) + " presses of Start";
        else if (!eventually([&] { return liveSeconds(production()) >= 2.0; }, 60000))
            failure_ = "the recording began but held " + std::to_string(liveSeconds(production())) +
                       " s of audio after 60 s";
    }

    // After quit: the program's log kept as `file`, for the lines of a run that ended or did not
    // start.
    void keepLog(const std::filesystem::path& file) const {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        std::filesystem::copy_file(errors(), file, std::filesystem::copy_options::overwrite_existing, error);
    }

private:
    std::unique_ptr<StandinProcess> standin_;
    std::string account_;
    PrivateHome home_;
    std::unique_ptr<InstalledNuvel> nuvel_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<DisplayKeyboard> keyboard_;
    unsigned long library_ = 0;
    RecordingOptions options_;
    const test::AccessibilityBus* bus_ = nullptr;
    double pressedAt_ = 0;
    int presses_ = 0;
    QProcess app_;
    std::string failure_;
};

int argc = 1;
char name[] = "bench";
char* argv[] = {name, nullptr};

// One stretch of the CPU benchmark: the program's CPU and parec's over the same time, and where
// the program's went.
struct CpuStretch {
    double wall = 0, nuvel = 0, parec = 0; // seconds
    std::array<double, CpuSplit::shareCount> shares{};
    std::size_t samples = 0;
};

CpuStretch measureCpu(const RoomRecording& recording, double seconds, const std::string& name) {
    ParecCapture parec(recording.cache() / (name + ".raw"));
    CpuStretch stretch;
    const auto start = std::chrono::steady_clock::now();
    const double nuvelBefore = cpuSeconds(recording.pid());
    const double parecBefore = cpuSeconds(parec.pid());
    {
        CpuSplit split(recording.pid(), recording.cache() / (name + ".perf"));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stretch.nuvel = cpuSeconds(recording.pid()) - nuvelBefore;
        stretch.parec = cpuSeconds(parec.pid()) - parecBefore;
        stretch.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        parec.stop();
        split.stop();
        stretch.samples = split.samples();
        for (int share = 0; share < CpuSplit::shareCount; ++share)
            stretch.shares[std::size_t(share)] = split.fraction(CpuSplit::Share(share));
    }
    return stretch;
}

void report(benchmark::State& state, const CpuStretch& stretch, const std::string& window,
            const std::string& counter) {
    const double nuvel = 100 * stretch.nuvel / stretch.wall, parec = 100 * stretch.parec / stretch.wall;
    const double load = loadAverage();
    state.counters[counter + "nuvel_pct_core"] = nuvel;
    state.counters[counter + "parec_pct_core"] = parec;
    state.counters[counter + "x_parec"] = stretch.parec > 0 ? stretch.nuvel / stretch.parec : 0;
    const std::string ratio =
        stretch.parec > 0 ? std::to_string(stretch.nuvel / stretch.parec).substr(0, 4) : "n/a";
    std::printf(
        "recording %.0f s, window %s: Nuvel %.2f %% of one core, parec %.2f %%, ratio %s (load %.1f on "
        "%ld cores)\n",
        stretch.wall, window.c_str(), nuvel, parec, ratio.c_str(), load, sysconf(_SC_NPROCESSORS_ONLN));
    if (stretch.samples == 0) {
        std::printf("recording split, window %s: none (perf is missing or may not profile here)\n",
                    window.c_str());
        return;
    }
    std::string split;
    for (int share = 0; share < CpuSplit::shareCount; ++share) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.3f %% (%.0f %%)", share == 0 ? "" : ", ",
                      CpuSplit::names[share], nuvel * stretch.shares[std::size_t(share)],
                      100 * stretch.shares[std::size_t(share)]);
        split += part;
    }
    std::printf("recording split, window %s: %s of one core; %zu samples\n", window.c_str(), split.c_str(),
                stretch.samples);
}

void RoomRecordingCpu(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const double window = environmentNumber("NUVEL_BENCH_SECONDS", 60);
    RoomRecording recording;
    if (!recording.failure().empty()) {
        state.SkipWithError(recording.failure().c_str());
        return;
    }
    for (auto _ : state) {
        const CpuStretch open = measureCpu(recording, window, "open");
        if (!recording.minimise()) {
            state.SkipWithError("the library window could not be minimised");
            break;
        }
        const CpuStretch minimised = measureCpu(recording, window, "minimised");
        if (!recording.stillRecording()) {
            state.SkipWithError("the recording ended during the measurement (see its status line)");
            break;
        }
        state.SetIterationTime(open.wall + minimised.wall);
        report(state, open, "open", "");
        report(state, minimised, "minimised", "minimised_");
    }
    recording.quit();
    std::printf("recording losses: %s\n", recording.losses().c_str());
}

void MicrophoneUnderLoad(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const double window = environmentNumber("NUVEL_BENCH_SECONDS", 120);
    const int busy = int(environmentNumber("NUVEL_BENCH_BUSY", 32));
    const double hz = environmentNumber("NUVEL_TEST_TONE_HZ", 440);
    RoomRecording recording;
    if (!recording.failure().empty()) {
        state.SkipWithError(recording.failure().c_str());
        return;
    }
    for (auto _ : state) {
        ParecCapture parec(recording.cache() / "parec.raw");
        const double wall = spinFor(busy, window);
        parec.stop();
        const double load = loadAverage();
        if (!recording.stillRecording()) {
            state.SkipWithError("the recording ended during the measurement (see its status line)");
            break;
        }
        recording.quit();
        const std::vector<float> mine = measuredPart(recording.savedAudio());
        const std::vector<float> theirs = measuredPart(parec.samples());
        const ToneHoles nuvel = toneHoles(mine, hz);
        const ToneHoles reference = toneHoles(theirs, hz);
        state.SetIterationTime(wall);
        state.counters["nuvel_holes"] = double(nuvel.count);
        state.counters["parec_holes"] = double(reference.count);
        std::printf("microphone under %d busy loops (load %.1f on %ld cores), %.0f s of a %.0f Hz tone: "
                    "Nuvel %zu holes in %.1f s (longest %.0f ms, %.0f ms silent), parec %zu holes in %.1f s "
                    "(longest %.0f ms, %.0f ms silent); holes per minute %.2f beside %.2f\n",
                    busy, load, sysconf(_SC_NPROCESSORS_ONLN), wall, hz, nuvel.count,
                    double(mine.size()) / micRate, 1000 * nuvel.longestSeconds, 1000 * nuvel.silentSeconds,
                    reference.count, double(theirs.size()) / micRate, 1000 * reference.longestSeconds,
                    1000 * reference.silentSeconds, 60 * double(nuvel.count) * micRate / double(mine.size()),
                    60 * double(reference.count) * micRate / double(theirs.size()));
        std::printf("recording losses: %s\n", recording.losses().c_str());
    }
}

// One source of a meeting run: its tone, when it begins in the program's mix, and what the mix and
// parec lack of it from then on.
struct SourceRun {
    const char* name;
    double hz;
    // By the tone's own count, parec's set on the mix's; where each piece lies in the mix's samples,
    // parec's moved onto the mix's time.
    ToneAccount nuvel, parec;
    double firstSample = 0; // seconds from the Start press to its first sample in the mix
    double lead = 0;        // seconds of the mix's beginning without it
    // The mix's, within its own stretch of the tone, and parec's over the same tone samples.
    std::int64_t nuvelLacks() const { return toneSamplesWithin(nuvel.lacking, nuvel.first, nuvel.last); }
    std::int64_t parecLacks() const { return toneSamplesWithin(parec.lacking, nuvel.first, nuvel.last); }
    // What the mix lacks that parec has, and the pieces it drops or writes twice that parec has whole.
    AloneCount nuvelOnly() const { return alone(nuvel.lacking, parec, parec.lacking); }
    AloneCount nuvelOnlySteps() const { return aloneSteps(nuvel, parec); }
    // The silence put in the mix that parec does not have.
    AloneCount nuvelOnlyPauses() const { return alonePauses(nuvel, parec); }
};

// One run of MeetingUnderLoad.
struct MeetingRun {
    bool started = false, ended = false;
    std::string sentence;                     // the window's sentence of an end
    double load = 0, saved = 0, measured = 0; // seconds of the mix saved and measured
    double busyLoad = 0, busySeconds = 0;     // the load as the busy loops ended, and how long they ran
    int stalls = 0;                           // times the sound server was held (NUVEL_BENCH_STALLS)
    double firstSample = 0;                   // seconds from the Start press to the mix's first sample
    std::array<SourceRun, 2> sources;
};

// The accounts of a tone of `hz` in the program's mix (`mix`, beside the other tone `other`) from
// its first sounding window up to `mixTo`, and in parec's recording `heard` of the same source up
// to `heardTo` over the same samples of the tone, parec's count set on the mix's: `mixFirst` and
// `heardFirst` are the host times of the two files' first samples. `at` is parec's sample at the
// mix's first; the mix's first sounding sample is `from`.
struct AlignedAccounts {
    ToneAccount nuvel, parec;
    std::size_t at = 0, from = 0;
    bool sounds = false;
};

AlignedAccounts alignedAccounts(const std::vector<float>& mix, double mixFirst, std::size_t mixTo,
                                const std::vector<float>& heard, double heardFirst, std::size_t heardTo,
                                double hz, double other) {
    AlignedAccounts accounts;
    const double offset = (mixFirst - heardFirst) * micRate;
    accounts.at = std::size_t(std::max<std::ptrdiff_t>(0, std::ptrdiff_t(std::llround(offset))));
    const auto first = toneFrom(mix, hz, 0.25);
    accounts.sounds = first.has_value();
    accounts.from = std::min(first.value_or(0), mixTo);
    accounts.nuvel = toneAccount(mix, accounts.from, mixTo, hz, other, 0.25);
    // parec's from a little earlier: a step at the mix's first sample may show in parec a window or
    // two before it.
    const std::size_t start = accounts.at + accounts.from;
    const std::size_t before = std::min(start, std::size_t(0.1 * micRate));
    accounts.parec = toneAccount(heard, start - before, heardTo, hz, 0, 0.5);
    ToneAccount& nuvel = accounts.nuvel;
    if (!nuvel.heard) { // the mix lacks all of it
        const auto all = std::int64_t(mixTo - accounts.from);
        nuvel.first = accounts.parec.heard ? accounts.parec.first : 0;
        nuvel.last = nuvel.first + all;
        nuvel.lacking = {{nuvel.first, nuvel.last, accounts.from, true, false}};
    }
    // parec's count onto the mix's: the two hear the same tone sample at one moment, to within their
    // latencies, and the count is known modulo a second.
    if (accounts.parec.heard) {
        const std::int64_t mixAt = std::int64_t(accounts.parec.firstAt) - std::int64_t(accounts.at);
        const std::int64_t expected = accounts.nuvel.first + (mixAt - std::int64_t(accounts.nuvel.firstAt));
        const auto rate = std::int64_t(micRate);
        const std::int64_t apart = accounts.parec.first - expected;
        accounts.parec.shift(-std::llround(double(apart) / micRate) * rate);
    }
    accounts.parec.move(accounts.at);
    return accounts;
}

// The microphone's tone and the application's, in the mix (each at half its strength) and in
// parec's recordings of the microphone and of the application's stream, from the source's first
// sample in the mix to the mix's end (less its last 0.2 s) or parec's, whichever comes first.
// Before its first sample a source has not begun: that is its start, which the time from the press
// to its first sample tells (StartToFirstSample compares the start with a parec opened at the
// press); a source that never sounds lacks all of it.
void measureMeeting(MeetingRun& run, const RoomRecording::Saved& saved, double firstSampleHostTime,
                    double pressed, const std::array<ParecCapture*, 2>& parecs) {
    run.saved = double(saved.audio.size()) / micRate;
    run.firstSample = firstSampleHostTime - pressed;
    for (std::size_t i = 0; i < run.sources.size(); ++i) {
        SourceRun& source = run.sources[i];
        const std::vector<float> heard = parecs[i]->samples();
        // parec's sample at the mix's first.
        const double offset = (firstSampleHostTime - parecs[i]->firstSampleHostTime()) * micRate;
        const auto at = std::size_t(std::max<std::ptrdiff_t>(0, std::ptrdiff_t(std::llround(offset))));
        const std::size_t tail = std::size_t(0.2 * micRate);
        const std::size_t length = std::min(saved.audio.size() > tail ? saved.audio.size() - tail : 0,
                                            heard.size() > at ? heard.size() - at : 0);
        run.measured = double(length) / micRate;
        AlignedAccounts accounts =
            alignedAccounts(saved.audio, firstSampleHostTime, length, heard, parecs[i]->firstSampleHostTime(),
                            at + length, source.hz, run.sources[1 - i].hz);
        source.lead = double(accounts.from) / micRate;
        source.firstSample = accounts.sounds ? run.firstSample + source.lead : NAN;
        source.nuvel = std::move(accounts.nuvel);
        source.parec = std::move(accounts.parec);
    }
}

void MeetingUnderLoad(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const double window = environmentNumber("NUVEL_BENCH_SECONDS", 120);
    const int busy = int(environmentNumber("NUVEL_BENCH_BUSY", 32));
    const int runs = std::max(1, int(environmentNumber("NUVEL_BENCH_RUNS", 1)));
    // The busy loops spin from before Start for this long (the whole run unless given).
    const double busySeconds = environmentNumber("NUVEL_BENCH_BUSY_SECONDS", window);
    // NUVEL_BENCH_STALLS=<seconds>/<every>: the sound server (its first process, PipeWire's graph
    // or PulseAudio) is held (SIGSTOP) for <seconds> every <every> s after Start, as a machine too
    // busy for it holds it: PipeWire then never sends some blocks, to parec's streams alike.
    double stallSeconds = 0, stallEvery = 0;
    std::sscanf(qEnvironmentVariable("NUVEL_BENCH_STALLS").toStdString().c_str(), "%lf/%lf", &stallSeconds,
                &stallEvery);
    pid_t stalled = 0;
    std::istringstream(qEnvironmentVariable("NUVEL_TEST_SOUND_SERVER_PIDS").toStdString()) >> stalled;
    const double hz = environmentNumber("NUVEL_TEST_TONE_HZ", 440);
    const double appHz = environmentNumber("NUVEL_BENCH_APP_HZ", 1031);
    const std::string server = qEnvironmentVariable("NUVEL_TEST_SOUND_SERVER", "pulseaudio") == "pipewire"
                                   ? "PipeWire"
                                   : "PulseAudio";
    TonePlayer player(appHz);
    for (auto _ : state) {
        std::vector<MeetingRun> done;
        double wall = 0;
        for (int index = 1; index <= runs; ++index) {
            MeetingRun& run = done.emplace_back();
            run.sources = {SourceRun{"microphone", hz}, SourceRun{"application", appHz}};
            // On the accessibility bus, where the window's sentence of an end is read.
            RoomRecording recording({.meeting = true, .accessible = true, .deferred = true});
            char stem[96];
            std::snprintf(stem, sizeof stem, "meeting-%s-%lld-run%d", server.c_str(),
                          static_cast<long long>(std::time(nullptr)), index);
            auto keepLog = [&] {
                const char* logs = std::getenv("NUVEL_BENCH_LOGS");
                if (!logs)
                    return;
                const std::filesystem::path file = std::filesystem::path(logs) / (std::string(stem) + ".txt");
                recording.keepLog(file);
                std::printf("meeting run %d log: %s\n", index, file.string().c_str());
            };
            if (!recording.failure().empty()) {
                run.load = loadAverage();
                recording.quit();
                keepLog();
                std::printf("meeting run %d of %d on %s: %s\n", index, runs, server.c_str(),
                            recording.failure().c_str());
                std::fflush(stdout);
                continue;
            }
            // The load and the controls run before Start is pressed.
            std::optional<BusyLoops> loops(std::in_place, busy);
            double busyUntil = 0;
            ParecCapture microphone(recording.cache() / "parec-microphone.raw");
            const std::optional<std::uint32_t> stream = sinkInputOf(TonePlayer::name);
            if (!stream) {
                std::printf("meeting run %d of %d on %s: the application's stream is not listed\n", index,
                            runs, server.c_str());
                continue;
            }
            ParecCapture output(recording.cache() / "parec-application.raw",
                                {"--monitor-stream=" + QString::number(*stream)});
            auto look = [&] {
                microphone.look(hostTimeSeconds());
                output.look(hostTimeSeconds());
            };
            eventually(
                [&] {
                    look();
                    return std::isfinite(microphone.firstSampleHostTime()) &&
                           std::isfinite(output.firstSampleHostTime());
                },
                60000);
            recording.record();
            run.started = recording.failure().empty();
            const double pressed = recording.pressedAt();
            double nextStall = pressed + stallEvery;
            while (run.started && hostTimeSeconds() < pressed + window) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                look();
                if (stallSeconds > 0 && stallEvery > 0 && stalled > 0 && hostTimeSeconds() >= nextStall) {
                    ::kill(stalled, SIGSTOP);
                    std::this_thread::sleep_for(std::chrono::duration<double>(stallSeconds));
                    ::kill(stalled, SIGCONT);
                    ++run.stalls;
                    nextStall += stallEvery;
                }
                if (loops && hostTimeSeconds() >= pressed + busySeconds) {
                    run.busyLoad = loadAverage();
                    loops.reset();
                    busyUntil = hostTimeSeconds() - pressed;
                }
            }
            if (loops) {
                run.busyLoad = loadAverage();
                busyUntil = hostTimeSeconds() - pressed;
            }
            run.busySeconds = busyUntil;
            microphone.stop();
            output.stop();
            run.load = loadAverage();
            run.ended = !run.started || !recording.stillRecording();
            if (run.started && run.ended)
                run.sentence = recording.statusSentence();
            if (!run.started) { // the source check's sentence, when it failed, else the window's
                if (const auto check = recording.label([](const std::string& text) {
                        return text.starts_with("A source could not be checked");
                    }))
                    run.sentence = check->name();
                else
                    run.sentence = recording.statusSentence();
            }
            wall += run.started ? hostTimeSeconds() - pressed : 0;
            recording.quit();
            keepLog();
            if (!run.started) {
                std::printf("meeting run %d of %d on %s: %s (the window says \"%s\"); %s\n", index, runs,
                            server.c_str(), recording.failure().c_str(), run.sentence.c_str(),
                            recording.stopLine().empty() ? "the capture logged no stop"
                                                         : recording.stopLine().c_str());
                std::fflush(stdout);
                continue;
            }
            const auto saved = recording.newestRecording();
            const auto firstSample = saved ? saved->firstSampleHostTime() : std::nullopt;
            if (!firstSample) {
                std::printf("meeting run %d of %d on %s: no saved recording with its timeline\n", index, runs,
                            server.c_str());
                continue;
            }
            measureMeeting(run, *saved, *firstSample, pressed, {&microphone, &output});
            // The audio of a run in which the mix alone lacks, drops or doubles a piece or puts in
            // silence, kept beside its log for a closer look (runs of ten minutes at most): the mix and
            // both parecs as raw 32-bit floats, and the host times of their first samples.
            const bool alone =
                std::any_of(run.sources.begin(), run.sources.end(), [](const SourceRun& source) {
                    return source.nuvelOnly().samples > 0 || source.nuvelOnlySteps().pieces > 0 ||
                           source.nuvelOnlyPauses().pieces > 0;
                });
            if (const char* logs = std::getenv("NUVEL_BENCH_LOGS"); logs && alone && window <= 600) {
                const std::filesystem::path folder =
                    std::filesystem::path(logs) / (std::string(stem) + "-audio");
                std::error_code error;
                std::filesystem::create_directories(folder, error);
                std::ofstream(folder / "mix.raw", std::ios::binary)
                    .write(reinterpret_cast<const char*>(saved->audio.data()),
                           std::streamsize(saved->audio.size() * sizeof(float)));
                std::filesystem::copy_file(recording.cache() / "parec-microphone.raw",
                                           folder / "parec-microphone.raw",
                                           std::filesystem::copy_options::overwrite_existing, error);
                std::filesystem::copy_file(recording.cache() / "parec-application.raw",
                                           folder / "parec-application.raw",
                                           std::filesystem::copy_options::overwrite_existing, error);
                std::ofstream(folder / "first-samples.txt")
                    << std::fixed << "mix " << *firstSample << "\nparec-microphone "
                    << microphone.firstSampleHostTime() << "\nparec-application "
                    << output.firstSampleHostTime() << "\n";
                std::printf("meeting run %d audio: %s\n", index, folder.string().c_str());
            }
            std::printf(
                "meeting run %d of %d on %s under %d busy loops for its first %.0f s (load %.1f as they "
                "ended, %.1f at the end, on %ld cores), the server held %d times for %.2f s: %s, %.1f s "
                "saved, %.1f s measured; Start to the first sample %.2f s (Start pressed %d times)\n",
                index, runs, server.c_str(), busy, run.busySeconds, run.busyLoad, run.load,
                sysconf(_SC_NPROCESSORS_ONLN), run.stalls, stallSeconds,
                run.ended ? "the recording ENDED before its time" : "recorded throughout", run.saved,
                run.measured, run.firstSample, recording.presses());
            for (const SourceRun& source : run.sources)
                std::printf(
                    "meeting run %d %s (%.0f Hz): Start to its first sample %.2f s, the recording's first "
                    "%.2f s without it; from there the mix lacks %lld of the tone's own samples (%s), parec "
                    "%lld of the same (%s); %lld where parec has them\n",
                    index, source.name, source.hz, source.firstSample, source.lead,
                    (long long)source.nuvelLacks(), describe(source.nuvel.lacking).c_str(),
                    (long long)source.parecLacks(), describe(source.parec.lacking).c_str(),
                    (long long)source.nuvelOnly().samples);
            for (const SourceRun& source : run.sources)
                std::printf("meeting run %d %s: pieces dropped (+) or written twice (-), in samples, by the "
                            "tone's own count: Nuvel %zu (%s), parec %zu (%s); %zu where parec has those "
                            "samples whole (%lld samples)\n",
                            index, source.name, source.nuvel.steps.size(),
                            describe(source.nuvel.steps).c_str(), source.parec.steps.size(),
                            describe(source.parec.steps).c_str(), source.nuvelOnlySteps().pieces,
                            (long long)source.nuvelOnlySteps().samples);
            for (const SourceRun& source : run.sources)
                std::printf(
                    "meeting run %d %s: silence put in while the tone did not go on, in samples: Nuvel "
                    "%zu (%s), parec %zu (%s); %zu where parec has none (%lld samples)\n",
                    index, source.name, source.nuvel.paused.size(),
                    describePauses(source.nuvel.paused).c_str(), source.parec.paused.size(),
                    describePauses(source.parec.paused).c_str(), source.nuvelOnlyPauses().pieces,
                    (long long)source.nuvelOnlyPauses().samples);
            std::printf("meeting run %d losses: %s\n", index, recording.losses().c_str());
            if (run.ended)
                std::printf("meeting run %d ended: the window says \"%s\"; %s\n", index, run.sentence.c_str(),
                            recording.stopLine().empty() ? "the capture logged no stop"
                                                         : recording.stopLine().c_str());
            std::fflush(stdout);
        }
        // One line a run: the samples each source lacks from its first sample on in the mix, in
        // parec's recording, and in the mix alone, where parec has the tone.
        std::printf("meeting summary on %s, %d busy loops, %.0f s a run:\n", server.c_str(), busy, window);
        std::printf("meeting   run   load  ended   Start to first: mix    mic    app   microphone missing: "
                    "Nuvel  parec  alone   application missing: Nuvel  parec  alone\n");
        std::printf("meeting   (a source's missing samples counted from its first sample in the mix)\n");
        std::size_t ended = 0, worse = 0;
        for (std::size_t i = 0; i < done.size(); ++i) {
            const MeetingRun& run = done[i];
            ended += run.ended;
            if (!run.started) {
                std::printf("meeting   %3zu  %5.1f  the recording did not start\n", i + 1, run.load);
                continue;
            }
            const SourceRun& mic = run.sources[0];
            const SourceRun& app = run.sources[1];
            const auto micAlone = std::size_t(mic.nuvelOnly().samples);
            const auto appAlone = std::size_t(app.nuvelOnly().samples);
            worse += micAlone > 0 || appAlone > 0;
            std::printf(
                "meeting   %3zu  %5.1f  %-5s  %20.2f %6.2f %6.2f   %26zu %6zu %6zu   %27zu %6zu %6zu\n",
                i + 1, run.load, run.ended ? "yes" : "no", run.firstSample, mic.firstSample, app.firstSample,
                std::size_t(mic.nuvelLacks()), std::size_t(mic.parecLacks()), micAlone,
                std::size_t(app.nuvelLacks()), std::size_t(app.parecLacks()), appAlone);
        }
        // Pieces dropped or written twice, and silence put in, a line a run: the mix's, parec's, and
        // the mix's alone.
        std::size_t broken = 0, stepped = 0;
        for (std::size_t i = 0; i < done.size(); ++i) {
            const MeetingRun& run = done[i];
            if (!run.started)
                continue;
            const SourceRun& mic = run.sources[0];
            const SourceRun& app = run.sources[1];
            const std::size_t micAlone = mic.nuvelOnlySteps().pieces;
            const std::size_t appAlone = app.nuvelOnlySteps().pieces;
            const AloneCount micPaused = mic.nuvelOnlyPauses(), appPaused = app.nuvelOnlyPauses();
            broken += micAlone > 0 || appAlone > 0;
            stepped += micPaused.pieces > 0 || appPaused.pieces > 0;
            std::printf(
                "meeting   %3zu  %.1f s measured; pieces dropped or written twice: microphone Nuvel %zu, "
                "parec %zu, alone %zu; application Nuvel %zu, parec %zu, alone %zu; silence put in: "
                "microphone "
                "Nuvel %zu, parec %zu, alone %zu (%lld samples); application Nuvel %zu, parec %zu, alone %zu "
                "(%lld samples)\n",
                i + 1, run.measured, mic.nuvel.steps.size(), mic.parec.steps.size(), micAlone,
                app.nuvel.steps.size(), app.parec.steps.size(), appAlone, mic.nuvel.paused.size(),
                mic.parec.paused.size(), micPaused.pieces, (long long)micPaused.samples,
                app.nuvel.paused.size(), app.parec.paused.size(), appPaused.pieces,
                (long long)appPaused.samples);
        }
        std::printf(
            "meeting runs on %s: %zu of %zu ended before their time; %zu lack audio that parec has; "
            "%zu drop or double pieces that parec has whole; %zu put in silence that parec does not have\n",
            server.c_str(), ended, done.size(), worse, broken, stepped);
        state.counters["runs_breaking_what_parec_has"] = double(broken);
        state.counters["runs_stepping_from_parec"] = double(stepped);
        for (std::size_t i = 0; i < done.size(); ++i)
            if (done[i].started && done[i].ended)
                std::printf("meeting   run %zu ended with \"%s\"\n", i + 1, done[i].sentence.c_str());
        state.SetIterationTime(std::max(wall, 1.0));
        state.counters["runs_ended"] = double(ended);
        state.counters["runs_missing_what_parec_has"] = double(worse);
    }
}

// The program's anonymous memory signed in and idle, then after each of two "Online meeting"
// recordings of NUVEL_BENCH_SECONDS (20 s) is stopped and saved: a finished capture gives its
// memory back. With NUVEL_BENCH_ROOM=1 the recordings are room recordings, for comparison.
void MeetingMemory(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const double seconds = environmentNumber("NUVEL_BENCH_SECONDS", 20);
    TonePlayer player(environmentNumber("NUVEL_BENCH_APP_HZ", 1031));
    const bool room = std::getenv("NUVEL_BENCH_ROOM") != nullptr;
    RoomRecording recording({.meeting = !room, .accessible = true, .deferred = true});
    if (!recording.failure().empty()) {
        state.SkipWithError(recording.failure().c_str());
        return;
    }
    for (auto _ : state) {
        const auto settle = [] { std::this_thread::sleep_for(std::chrono::seconds(5)); };
        settle();
        const double idle = recording.anonymousKiB();
        std::vector<double> after;
        for (int i = 0; i < 2; ++i) {
            recording.record();
            if (!recording.failure().empty())
                break;
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const double during = recording.anonymousKiB();
            if (!recording.stop()) {
                state.SkipWithError("the recording could not be stopped from its pane");
                return;
            }
            settle();
            after.push_back(recording.anonymousKiB());
            std::printf(
                "meeting memory (%s): idle %.0f kB anonymous, recording %d %.0f kB, after its stop %.0f kB "
                "(%+.0f kB beside idle)\n",
                room ? "room recordings" : "online meetings", idle, i + 1, during, after.back(),
                after.back() - idle);
            std::fflush(stdout);
        }
        if (after.size() != 2) {
            state.SkipWithError(recording.failure().c_str());
            return;
        }
        state.SetIterationTime(2 * seconds);
        state.counters["idle_anon_kB"] = idle;
        state.counters["after_anon_kB"] = after.back();
    }
}

// The audio a kill keeps of an "Online meeting" recording against the clock the window shows:
// killed at once when the clock turns to NUVEL_BENCH_SECONDS (10 s), NUVEL_BENCH_KILLS times (5),
// the recovered recording's length beside it.
void MeetingKill(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const int shown = int(environmentNumber("NUVEL_BENCH_SECONDS", 10));
    const int kills = int(environmentNumber("NUVEL_BENCH_KILLS", 5));
    TonePlayer player(environmentNumber("NUVEL_BENCH_APP_HZ", 1031));
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%02d:%02d", shown / 60, shown % 60);
    for (auto _ : state) {
        std::vector<double> kept;
        for (int i = 0; i < kills; ++i) {
            RoomRecording recording({.meeting = true, .accessible = true});
            if (!recording.failure().empty()) {
                state.SkipWithError(recording.failure().c_str());
                return;
            }
            // The clock's label, found once it runs, then read alone as often as it answers:
            // the clock turned at most two reads before the kill.
            std::optional<test::AccessibleElement> clock;
            eventually(
                [&] {
                    clock = recording.label([](const std::string& text) {
                        return text.size() == 5 && text.starts_with("00:0") && text > "00:00";
                    });
                    return clock.has_value();
                },
                60000);
            double read = 0;
            bool turned = false;
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                 clock && !turned && std::chrono::steady_clock::now() < until;) {
                const auto before = std::chrono::steady_clock::now();
                turned = clock->name() == wanted;
                read = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            }
            if (!turned) {
                state.SkipWithError("the window's clock did not come to the moment");
                return;
            }
            recording.kill();
            kept.push_back(double(recording.savedAudio().size()) / micRate);
            std::printf("meeting killed at a clock of %s: %.3f s kept (%+.3f s; one read of the clock takes "
                        "%.3f s)\n",
                        wanted, kept.back(), kept.back() - shown, read);
            std::fflush(stdout);
        }
        std::sort(kept.begin(), kept.end());
        std::printf("meeting kills: %zu at a clock of %s kept %.3f to %.3f s (median %.3f s)\n", kept.size(),
                    wanted, kept.front(), kept.back(), kept[kept.size() / 2]);
        state.SetIterationTime(double(kills * shown));
    }
}

// The tone's own count just after the last window of `account` in which the tone sounds.
std::int64_t lastSounding(const ToneAccount& account) {
    if (!account.lacking.empty() && account.lacking.back().silent &&
        account.lacking.back().end == account.last)
        return account.lacking.back().begin;
    return account.last;
}

// An "Online meeting" recording whose sound server stops answering (each of its processes held
// with SIGSTOP, as a hung server is) once NUVEL_BENCH_SECONDS (10 s) have been recorded,
// NUVEL_BENCH_RUNS times (3), beside parec of the microphone and of the application's stream: how
// long the window takes to tell it, and per source how much of the tone parec had written by the
// moment the server stopped the program's mix lacks at its end (by the tone's own count). The
// server goes on once the recording has ended; with NUVEL_BENCH_STOP=kill it is killed instead,
// for one run.
void MeetingServerStop(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const double seconds = environmentNumber("NUVEL_BENCH_SECONDS", 10);
    // NUVEL_BENCH_STOP=kill ends the server instead (SIGKILL), which leaves none for a second run.
    const bool kill = qEnvironmentVariable("NUVEL_BENCH_STOP") == "kill";
    const int runs = kill ? 1 : std::max(1, int(environmentNumber("NUVEL_BENCH_RUNS", 3)));
    const double hz = environmentNumber("NUVEL_TEST_TONE_HZ", 440);
    const double appHz = environmentNumber("NUVEL_BENCH_APP_HZ", 1031);
    std::vector<pid_t> server;
    std::istringstream pids(qEnvironmentVariable("NUVEL_TEST_SOUND_SERVER_PIDS").toStdString());
    for (pid_t pid; pids >> pid;)
        server.push_back(pid);
    if (server.empty()) {
        state.SkipWithError("runs inside scripts/test-env");
        return;
    }
    TonePlayer player(appHz);
    for (auto _ : state) {
        for (int run = 1; run <= runs; ++run) {
            RoomRecording recording({.meeting = true, .accessible = true, .deferred = true});
            if (!recording.failure().empty()) {
                state.SkipWithError(recording.failure().c_str());
                return;
            }
            ParecCapture microphone(recording.cache() / "parec-microphone.raw");
            const std::optional<std::uint32_t> stream = sinkInputOf(TonePlayer::name);
            if (!stream) {
                state.SkipWithError("the application's stream is not listed");
                return;
            }
            ParecCapture output(recording.cache() / "parec-application.raw",
                                {"--monitor-stream=" + QString::number(*stream)});
            const std::array<ParecCapture*, 2> parecs = {&microphone, &output};
            auto look = [&] {
                for (ParecCapture* parec : parecs)
                    parec->look(hostTimeSeconds());
            };
            eventually(
                [&] {
                    look();
                    return std::isfinite(microphone.firstSampleHostTime()) &&
                           std::isfinite(output.firstSampleHostTime());
                },
                60000);
            recording.record();
            if (!recording.failure().empty()) {
                state.SkipWithError(recording.failure().c_str());
                return;
            }
            while (hostTimeSeconds() < recording.pressedAt() + seconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                look();
            }
            const double stoppedAt = hostTimeSeconds();
            for (pid_t pid : server)
                ::kill(pid, kill ? SIGKILL : SIGSTOP);
            // What parec has written once the last of what the server handed over is in.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::array<std::size_t, 2> written = {std::size_t(microphone.written()),
                                                        std::size_t(output.written())};
            std::string sentence;
            const bool ended = eventually(
                [&] {
                    sentence = recording.statusSentence();
                    return !sentence.empty();
                },
                30000);
            const double told = hostTimeSeconds() - stoppedAt;
            for (pid_t pid : server)
                ::kill(pid, SIGCONT);
            microphone.stop();
            output.stop();
            recording.quit();
            const auto saved = recording.newestRecording();
            const auto firstSample = saved ? saved->firstSampleHostTime() : std::nullopt;
            if (!firstSample) {
                state.SkipWithError("no saved recording with its timeline");
                return;
            }
            std::printf("server stop run %d of %d: stopped %.2f s after Start; the window %s %.2f s later "
                        "(\"%s\"), %.3f s saved\n",
                        run, runs, stoppedAt - recording.pressedAt(), ended ? "told it" : "had NOT told it",
                        told, sentence.c_str(), double(saved->audio.size()) / micRate);
            const double hzs[2] = {hz, appHz};
            const char* names[2] = {"microphone", "application"};
            for (std::size_t i = 0; i < parecs.size(); ++i) {
                const std::vector<float> heard = parecs[i]->samples();
                const AlignedAccounts accounts = alignedAccounts(
                    saved->audio, *firstSample, saved->audio.size(), heard, parecs[i]->firstSampleHostTime(),
                    std::min(written[i], heard.size()), hzs[i], hzs[1 - i]);
                const std::int64_t lacks = lastSounding(accounts.parec) - lastSounding(accounts.nuvel);
                std::printf("server stop run %d %s: the mix's tone ends %lld samples (%.3f s) before parec's "
                            "last before the stop\n",
                            run, names[i], (long long)lacks, double(lacks) / micRate);
            }
            std::fflush(stdout);
        }
        state.SetIterationTime(double(runs) * seconds);
    }
}

void RecordingMemory(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    std::vector<double> moments;
    std::istringstream list(std::getenv("NUVEL_BENCH_MINUTES") ? std::getenv("NUVEL_BENCH_MINUTES")
                                                               : "1,10,30");
    for (std::string item; std::getline(list, item, ',');)
        moments.push_back(std::atof(item.c_str()));
    RoomRecording recording;
    if (!recording.failure().empty()) {
        state.SkipWithError(recording.failure().c_str());
        return;
    }
    for (auto _ : state) {
        ParecCapture parec(recording.cache() / "parec.raw");
        const auto start = std::chrono::steady_clock::now();
        struct Reading {
            double minutes, nuvel, nuvelAnonymous, parec;
        };
        std::vector<Reading> readings;
        for (double minutes : moments) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(60 * minutes));
            readings.push_back({minutes, statusKiB(recording.pid(), "VmRSS"),
                                statusKiB(recording.pid(), "RssAnon"), statusKiB(parec.pid(), "VmRSS")});
            const Reading& r = readings.back();
            std::printf(
                "recording memory after %g min: Nuvel %.0f kB resident (%.0f kB anonymous), parec %.0f "
                "kB, ratio %.1f\n",
                r.minutes, r.nuvel, r.nuvelAnonymous, r.parec, r.parec > 0 ? r.nuvel / r.parec : 0);
            std::fflush(stdout);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        parec.stop();
        if (!recording.stillRecording()) {
            state.SkipWithError("the recording ended during the measurement (see its status line)");
            break;
        }
        state.SetIterationTime(wall);
        if (readings.size() >= 2) {
            const Reading& first = readings.front();
            const Reading& last = readings.back();
            const double span = last.minutes - first.minutes;
            std::printf(
                "recording memory growth from %g to %g min: Nuvel %.1f kB/min (anonymous %.1f kB/min), "
                "parec %.1f kB/min\n",
                first.minutes, last.minutes, (last.nuvel - first.nuvel) / span,
                (last.nuvelAnonymous - first.nuvelAnonymous) / span, (last.parec - first.parec) / span);
            state.counters["nuvel_kB_per_min"] = (last.nuvel - first.nuvel) / span;
            state.counters["parec_kB_per_min"] = (last.parec - first.parec) / span;
        }
    }
    recording.quit();
    std::printf("recording losses: %s\n", recording.losses().c_str());
}

// The least, the middle and the most of `values`, in seconds, as "0.123 s (0.100 to 0.150)".
std::string spread(std::vector<double> values) {
    if (values.empty())
        return "none";
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.3f s (%.3f to %.3f)", values[values.size() / 2], values.front(),
                  values.back());
    return text;
}

// The time from the press of "Start recording" to the moment the recording's first sample was
// recorded at, in each mode (room, online meeting, all system audio), NUVEL_BENCH_RUNS (3) times:
// the test microphone carries noise besides its tone, and a recorder of it in this process, whose
// pieces carry their host times, tells where the noise of the recording's first 50 ms lies in time.
// Beside it, the reference: a parec of the microphone started at the press, located the same way.
// Each source's first sample after the press: the microphone's and, in the modes with an
// application or the system output, the application's (where its tone first sounds in the
// recording, from the recording's first sample so located), beside a parec of the application's
// own stream started at the press, whose first sample is placed by how much it has written when
// looked at (as in MeetingUnderLoad). And where the recording ends against the quit that saves it.
// NUVEL_BENCH_BUSY=<n> keeps n busy loops spinning from before each press to the quit;
// NUVEL_BENCH_APP_LATENCY=0 has the application play as paplay does.
void StartToFirstSample(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const int runs = int(environmentNumber("NUVEL_BENCH_RUNS", 3));
    const int busy = int(environmentNumber("NUVEL_BENCH_BUSY", 0));
    const double appHz = environmentNumber("NUVEL_BENCH_APP_HZ", 1031);
    const double micHz = environmentNumber("NUVEL_TEST_TONE_HZ", 440);
    TonePlayer player(appHz);
    MicrophoneNoise noise;
    struct Mode {
        const char* name;
        RecordingOptions options;
    };
    const Mode modes[] = {
        {"room", {.accessible = true, .deferred = true}},
        {"online meeting", {.meeting = true, .accessible = true, .deferred = true}},
        {"all system audio", {.allSystem = true, .accessible = true, .deferred = true}},
    };
    for (auto _ : state) {
        for (const Mode& mode : modes) {
            std::vector<double> nuvel, parec, nuvelMicrophone, nuvelApplication, parecApplication;
            const bool application = mode.options.meeting || mode.options.allSystem;
            for (int run = 0; run < runs; ++run) {
                // A program of its own for each recording: the store is read once it has quit.
                RoomRecording recording(mode.options);
                ClockedCapture reference("testmic");
                std::optional<BusyLoops> loops;
                if (busy > 0)
                    loops.emplace(busy);
                std::unique_ptr<ParecCapture> fresh, freshApplication;
                double freshAt = 0;
                const std::optional<std::uint32_t> stream =
                    application ? sinkInputOf(TonePlayer::name) : std::nullopt;
                if (recording.failure().empty())
                    recording.record([&] {
                        freshAt = hostTimeSeconds();
                        fresh = std::make_unique<ParecCapture>(recording.cache() / "parec-start.raw");
                        if (stream)
                            freshApplication = std::make_unique<ParecCapture>(
                                recording.cache() / "parec-application-start.raw",
                                QStringList{"--monitor-stream=" + QString::number(*stream)});
                    });
                // The application's parec placed by looks at it while it runs (the recording has
                // run for two seconds by now).
                for (int look = 0; freshApplication && look < 20; ++look) {
                    freshApplication->look(hostTimeSeconds());
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!recording.failure().empty()) {
                    state.SkipWithError(recording.failure().c_str());
                    return;
                }
                const double load = loadAverage();
                const double quitAt = hostTimeSeconds();
                recording.quit();
                loops.reset();
                if (fresh)
                    fresh->stop();
                if (freshApplication)
                    freshApplication->stop();
                reference.stop();
                const auto saved = recording.newestRecording();
                if (!saved) {
                    state.SkipWithError("no saved recording");
                    return;
                }
                const double pressed = recording.pressedAt();
                const auto first = reference.locate(saved->audio, 0, pressed - 1, pressed + 10);
                const auto parecFirst =
                    fresh ? reference.locate(fresh->samples(), 0, freshAt - 1, freshAt + 10) : std::nullopt;
                // Where the recording ends against the quit, which saves it: its last 50 ms located.
                const std::size_t tail = std::min<std::size_t>(saved->audio.size(), 2401);
                const auto last =
                    reference.locate(saved->audio, saved->audio.size() - tail, quitAt - 10, quitAt + 1);
                const double end = last.value_or(NAN) + double(tail) / micRate - quitAt;
                // Not a number where the recording's start was not found.
                const double mine = first.value_or(NAN) - pressed,
                             theirs = parecFirst.value_or(NAN) - freshAt;
                if (std::isfinite(mine))
                    nuvel.push_back(mine);
                if (std::isfinite(theirs))
                    parec.push_back(theirs);
                // Each source's first sample: where its tone first sounds in the mix (each at half
                // its strength there).
                const auto from = [&](double hz) {
                    const auto sounds = toneFrom(saved->audio, hz, 0.25);
                    return sounds ? mine + double(*sounds) / micRate : NAN;
                };
                const double microphoneFirst = from(micHz);
                if (std::isfinite(microphoneFirst))
                    nuvelMicrophone.push_back(microphoneFirst);
                std::string applicationFrom;
                if (application) {
                    const double applicationFirst = from(appHz);
                    const double parecApplicationFirst =
                        freshApplication ? freshApplication->firstSampleHostTime() - freshAt : NAN;
                    if (std::isfinite(applicationFirst))
                        nuvelApplication.push_back(applicationFirst);
                    if (std::isfinite(parecApplicationFirst))
                        parecApplication.push_back(parecApplicationFirst);
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "; the application's first sample %.3f s, parec of its stream started at "
                                  "the press %.3f s",
                                  applicationFirst, parecApplicationFirst);
                    applicationFrom = text;
                }
                std::printf(
                    "start to first sample, %s, run %d (load %.1f on %ld cores): Nuvel %.3f s (the "
                    "microphone's %.3f s), parec of the microphone started at the press %.3f s%s; the "
                    "recording ends %+.3f s from the quit, %.3f s long\n",
                    mode.name, run + 1, load, sysconf(_SC_NPROCESSORS_ONLN), mine, microphoneFirst, theirs,
                    applicationFrom.c_str(), end, double(saved->audio.size()) / micRate);
                std::fflush(stdout);
            }
            std::sort(nuvel.begin(), nuvel.end());
            std::sort(parec.begin(), parec.end());
            const double ratio = !nuvel.empty() && !parec.empty() && parec[parec.size() / 2] > 0
                                     ? nuvel[nuvel.size() / 2] / parec[parec.size() / 2]
                                     : 0;
            // A parec that starts at once makes the ratio large: the difference tells too.
            const double later =
                !nuvel.empty() && !parec.empty() ? nuvel[nuvel.size() / 2] - parec[parec.size() / 2] : NAN;
            std::printf("start to first sample, %s, %zu runs: Nuvel %s, parec %s; ratio of the middles %.1f, "
                        "Nuvel's %+.3f s from parec's\n",
                        mode.name, nuvel.size(), spread(nuvel).c_str(), spread(parec).c_str(), ratio, later);
            std::fflush(stdout);
            std::printf("start to first sample, %s, %zu runs: the microphone's first sample %s\n", mode.name,
                        nuvelMicrophone.size(), spread(nuvelMicrophone).c_str());
            if (application) {
                std::sort(nuvelApplication.begin(), nuvelApplication.end());
                std::sort(parecApplication.begin(), parecApplication.end());
                const double applicationLater = !nuvelApplication.empty() && !parecApplication.empty()
                                                    ? nuvelApplication[nuvelApplication.size() / 2] -
                                                          parecApplication[parecApplication.size() / 2]
                                                    : NAN;
                std::printf(
                    "start to first sample, %s, %zu runs: the application's first sample %s, parec of "
                    "its stream started at the press %s; Nuvel's %+.3f s from parec's\n",
                    mode.name, nuvelApplication.size(), spread(nuvelApplication).c_str(),
                    spread(parecApplication).c_str(), applicationLater);
                state.counters[std::string(mode.name) + "_application_s"] =
                    nuvelApplication.empty() ? 0 : nuvelApplication[nuvelApplication.size() / 2];
            }
            std::fflush(stdout);
            state.counters[std::string(mode.name) + "_s"] = nuvel.empty() ? 0 : nuvel[nuvel.size() / 2];
        }
        state.SetIterationTime(1);
    }
}

// An "Online meeting" recording while the application's output moves to another device, as
// plugging in headphones does (a null sink loaded for it, `pactl move-sink-input`), and back after
// NUVEL_BENCH_SECONDS (4 s): the application's audio missing from the program's mix between two
// moments of steady recording around the moves, and where each hole lies, beside what a parec of
// the application's own stream, restarted at once whenever the server ends it, lacks over the
// same time (the time between the moments less the audio it wrote).
void MeetingOutputMove(benchmark::State& state) {
    QCoreApplication application(argc, argv);
    const double wait = environmentNumber("NUVEL_BENCH_SECONDS", 4);
    const double hz = environmentNumber("NUVEL_TEST_TONE_HZ", 440);
    const double appHz = environmentNumber("NUVEL_BENCH_APP_HZ", 1031);
    TonePlayer player(appHz);
    RoomRecording recording({.meeting = true});
    if (!recording.failure().empty()) {
        state.SkipWithError(recording.failure().c_str());
        return;
    }
    const std::optional<std::uint32_t> stream = sinkInputOf(TonePlayer::name);
    if (!stream) {
        state.SkipWithError("the application's stream is not listed");
        return;
    }
    const auto pause = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    const auto move = [&](const char* sink) {
        QProcess::execute("pactl", {"move-sink-input", QString::number(*stream), sink});
        return hostTimeSeconds();
    };
    for (auto _ : state) {
        ParecCapture parec(recording.cache() / "parec-application.raw",
                           {"--monitor-stream=" + QString::number(*stream)}, true, 10);
        pause(wait);
        const double from = hostTimeSeconds(), parecFrom = parec.written();
        // Headphones plugged in: a new output, to which the server moves the stream.
        QProcess plug;
        plug.start("pactl", {"load-module", "module-null-sink", "sink_name=nuvel_bench_headphones"});
        plug.waitForFinished();
        const QString module = QString::fromUtf8(plug.readAllStandardOutput()).trimmed();
        pause(0.5);
        const double moved = move("nuvel_bench_headphones");
        pause(wait);
        const double back = move("testsink");
        pause(wait);
        const double to = hostTimeSeconds(), parecTo = parec.written();
        parec.stop();
        const double load = loadAverage();
        if (!recording.stillRecording()) {
            state.SkipWithError("the recording ended during the measurement (see its status line)");
            break;
        }
        recording.quit();
        QProcess::execute("pactl", {"unload-module", module});
        const auto saved = recording.newestRecording();
        const auto origin = saved ? saved->firstSampleHostTime() : std::nullopt;
        if (!origin) {
            state.SkipWithError("no saved recording with its timeline");
            return;
        }
        const auto at = [&](double hostTime) {
            return std::size_t(std::clamp((hostTime - *origin) * micRate, 0.0, double(saved->audio.size())));
        };
        const std::vector<Piece> gaps = missingPieces(saved->audio, at(from), at(to), appHz, 0.25);
        const std::size_t application = sampleCount(gaps);
        const std::size_t microphone = sampleCount(missingPieces(saved->audio, at(from), at(to), hz, 0.25));
        const double parecMissing = (to - from) * micRate - (parecTo - parecFrom);
        std::string holes;
        for (const Piece& gap : gaps) {
            const double when = *origin + double(gap.begin) / micRate;
            const bool afterBack = when >= back - 0.5;
            char text[96];
            std::snprintf(text, sizeof text, "%s%.3f s at %+.3f s from the %s", holes.empty() ? "" : ", ",
                          double(gap.end - gap.begin) / micRate, when - (afterBack ? back : moved),
                          afterBack ? "move back" : "move");
            holes += text;
        }
        state.SetIterationTime(to - from);
        state.counters["nuvel_missing_application"] = double(application);
        state.counters["parec_missing_application"] = parecMissing;
        std::printf(
            "meeting output moved and back (load %.1f on %ld cores), %.1f s: Nuvel's mix lacks %zu samples "
            "(%.3f s) of the application's %.0f Hz and %zu of the microphone's %.0f Hz; parec of the "
            "application's stream, reopened at once, lacks %.0f (%.3f s)\n",
            load, sysconf(_SC_NPROCESSORS_ONLN), to - from, application, double(application) / micRate, appHz,
            microphone, hz, parecMissing, parecMissing / micRate);
        std::printf("meeting output move, the application's holes in Nuvel's mix: %s\n",
                    holes.empty() ? "none" : holes.c_str());
        std::printf("recording losses: %s\n", recording.losses().c_str());
    }
}

BENCHMARK(RoomRecordingCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MicrophoneUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MeetingUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MeetingMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MeetingKill)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MeetingServerStop)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(RecordingMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(StartToFirstSample)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(MeetingOutputMove)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
