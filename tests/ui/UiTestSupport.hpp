#pragma once

// Shared by the interface tests: one QApplication per test program on the offscreen platform,
// with the application's style, a fixed list of preferred languages, and the folder screenshots
// go to.

#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/widgets/ReturnKey.hpp"
#include "Nuvel/ui/widgets/TextDirectionStyle.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace nuvel::test {

namespace detail {
inline QtMessageHandler previousMessageHandler = nullptr;
// The offscreen platform reports every fixed-size window as unsupported; nothing to see.
inline void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("does not support propagateSizeHints")))
        return;
    // Nor can it fade or raise a window.
    if (message.contains(QStringLiteral("does not support setting window opacity")) ||
        message.contains(QStringLiteral("does not support raise()")))
        return;
    if (previousMessageHandler != nullptr)
        previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
} // namespace detail

inline QApplication& application() {
    static QApplication* app = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "nuvel-ui-tests";
        static char* argv[] = {name, nullptr};
        detail::previousMessageHandler = qInstallMessageHandler(detail::quietMessages);
        auto* made = new QApplication(argc, argv); // lives until the process ends
        useTextDirectionStyle();                   // as the application does
        useReturnAsSpace();
        return made;
    }();
    return *app;
}

// Deletes the objects whose deleteLater has been called.
inline void flushDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Puts a list of preferred languages in place for as long as it lives.
class PreferredLanguagesScope {
public:
    explicit PreferredLanguagesScope(QStringList languages) {
        setPreferredLanguagesSource([languages] { return languages; });
    }
    ~PreferredLanguagesScope() { setPreferredLanguagesSource({}); }
    PreferredLanguagesScope(const PreferredLanguagesScope&) = delete;
    PreferredLanguagesScope& operator=(const PreferredLanguagesScope&) = delete;
};

// Puts a locale and a time zone in place for the dates the windows write, for as long as it
// lives (the process's defaults, taken from the environment, otherwise).
class DateLocaleScope {
public:
    DateLocaleScope(const char* locale, const char* zone)
        : locale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    }
    ~DateLocaleScope() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
        icu::TimeZone::adoptDefault(zone_.release());
    }
    DateLocaleScope(const DateLocaleScope&) = delete;
    DateLocaleScope& operator=(const DateLocaleScope&) = delete;

private:
    icu::Locale locale_;
    std::unique_ptr<icu::TimeZone> zone_;
};

// A tooltip as the user reads it. Qt renders a tooltip that looks like markup as rich text, so
// what shows is that document's text, where an image stands as U+FFFC.
inline QString toolTipAsRead(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// What a screen reader reads of a widget: its accessible name, and after it its description.
inline QString nameAsRead(const QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}
inline QString descriptionAsRead(const QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return accessible != nullptr ? accessible->text(QAccessible::Description) : QString();
}

// Posts an event to the main thread from a thread of its own, one after another, and keeps the
// longest wait before the main thread ran one: how long the window went without running its events,
// which is how long a request from outside (an assistive tool's, the window system's) waited. It
// keeps as well the time the main thread was busy meanwhile (its own processor time), which is what
// holds the window, where a wait on a loaded machine also counts the time other programs had.
// Made on the main thread.
class MainThreadWatch {
public:
    MainThreadWatch() : state_(std::make_shared<State>()) {
        pthread_getcpuclockid(pthread_self(), &state_->mainClock);
        poster_ = std::thread([state = state_] {
            std::unique_lock<std::mutex> held(state->lock);
            while (!state->stopping) {
                state->posted = std::chrono::steady_clock::now();
                state->postedBusy = mainBusy(*state);
                state->waiting = true;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [state] {
                        const std::lock_guard<std::mutex> ran(state->lock);
                        state->longest =
                            std::max(state->longest, std::chrono::steady_clock::now() - state->posted);
                        state->longestBusy =
                            std::max(state->longestBusy, mainBusy(*state) - state->postedBusy);
                        state->waiting = false;
                        state->woken.notify_all();
                    },
                    Qt::QueuedConnection);
                state->woken.wait(held, [&] { return !state->waiting || state->stopping; });
                state->woken.wait_for(held, std::chrono::milliseconds(10), [&] { return state->stopping; });
            }
        });
    }
    ~MainThreadWatch() {
        {
            const std::lock_guard<std::mutex> held(state_->lock);
            state_->stopping = true;
        }
        state_->woken.notify_all();
        poster_.join();
    }
    MainThreadWatch(const MainThreadWatch&) = delete;
    MainThreadWatch& operator=(const MainThreadWatch&) = delete;

    // In milliseconds, an event posted and not run yet included.
    long long longestWait() const {
        const std::lock_guard<std::mutex> held(state_->lock);
        auto longest = state_->longest;
        if (state_->waiting)
            longest = std::max(longest, std::chrono::steady_clock::now() - state_->posted);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    }
    // The main thread's processor time, in milliseconds, during the longest of those waits.
    long long longestBusy() const {
        const std::lock_guard<std::mutex> held(state_->lock);
        auto longest = state_->longestBusy;
        if (state_->waiting)
            longest = std::max(longest, mainBusy(*state_) - state_->postedBusy);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable woken;
        bool stopping = false;
        bool waiting = false;
        clockid_t mainClock{};
        std::chrono::steady_clock::time_point posted;
        std::chrono::nanoseconds postedBusy{};
        std::chrono::steady_clock::duration longest{};
        std::chrono::nanoseconds longestBusy{};
    };
    static std::chrono::nanoseconds mainBusy(const State& state) {
        timespec now{};
        clock_gettime(state.mainClock, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    std::shared_ptr<State> state_;
    std::thread poster_;
};

// The main thread's own time, in milliseconds, a bare plain-text editor takes here to take and lay
// out an ordinary text of `length` characters (words of seven letters): what the toolkit itself
// costs for a text that long on this machine, in this run.
inline long long ordinaryTextLaidOut(qsizetype length) {
    QString text(length, QLatin1Char(' '));
    for (qsizetype i = 0; i < length; ++i)
        if (i % 8 != 7)
            text[i] = QChar(char16_t(u'a' + i % 26));
    QPlainTextEdit bare;
    bare.resize(600, 400);
    bare.show();
    QApplication::processEvents();
    const auto busy = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return (long long)now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
    };
    const long long before = busy();
    bare.setPlainText(text);
    QApplication::processEvents();
    return busy() - before;
}

// How long the window may go without answering, of its own time, while a view takes a text that a
// bare editor lays out in `ordinary` ms: a second, or four such layouts where this machine is slow
// (a view lays its text out at least twice, when it takes it and again when it is shown at its
// width). A layout taking time growing with the square of the text's length, as the toolkit's does
// of a long run with no place to break, took half a minute for a million characters.
inline long long answersWithin(long long ordinary) {
    return std::max(1000LL, 4 * ordinary);
}

// $NUVEL_TEST_ARTIFACTS when set, else the build folder.
inline std::filesystem::path artifactsFolder() {
    if (const char* folder = std::getenv("NUVEL_TEST_ARTIFACTS"); folder != nullptr && *folder != '\0') {
        std::filesystem::create_directories(folder);
        return folder;
    }
    return NUVEL_BINARY_DIR;
}
// Where a screenshot named `name` goes: the artifacts folder.
inline QString artifact(const std::string& name) {
    return QString::fromStdString((artifactsFolder() / name).string());
}

} // namespace nuvel::test
