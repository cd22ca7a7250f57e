/*
 * Turns SIGTERM and SIGINT into calls of `onSignal` on the thread whose event loop owns the
 * notifier. The handler only writes the signal number as one byte into a socket pair. The notifier
 * wakes `drain`, which reads every queued byte and passes each on. The socket pair and the saved
 * previous handlers are file-level state, so only the first live instance installs anything.
 */
#include "Nuvel/platform/qt/QtTerminationSignals.hpp"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvel {

namespace {

// The two ends of the socket pair: the handler writes to [1] and `drain` reads from [0]. Both stay
// -1 while no instance holds them, which is what the constructor tests.
int pipeEnds[2] = {-1, -1};
struct sigaction previousTerm {};
struct sigaction previousInt {};

extern "C" void noteSignal(int number) {
    // `write` may change errno, and the interrupted code may be about to read it, so the handler
    // restores it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request; dropping this one loses nothing.
    [[maybe_unused]] ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

QtTerminationSignals::QtTerminationSignals() {
    if (pipeEnds[0] >= 0)
        return; // one per process
    // Non-blocking, so the handler never waits on a full buffer and `drain`'s read fails instead
    // of waiting once the pair is empty.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts elsewhere resume rather than fail
    // with EINTR.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, &previousTerm) != 0 || sigaction(SIGINT, &action, &previousInt) != 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    // The notifier is also the context object, so the connection ends when `notifier_` is reset.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    installed_ = true;
}

QtTerminationSignals::~QtTerminationSignals() {
    if (!installed_)
        return;
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QtTerminationSignals::drain() {
    unsigned char numbers[64];
    ssize_t count = 0;
    // Reads in chunks of 64 until read returns -1 (pair empty) or 0, so a burst of signals is
    // handled in one wake-up.
    while ((count = read(pipeEnds[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (onSignal)
                onSignal(numbers[i]);
        }
    }
}

} // namespace nuvel
