// nuvel-standin: the local stand-in for the Nuvel cloud service.
//
// Prints "listening on http://127.0.0.1:<port>" as its first line and serves until its standard
// input reaches end of file (so it ends with the process that started it) or until SIGTERM/SIGINT.
#include "tools/standin-service/StandinService.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Written to stdout for --help, which exits 0, and to stderr for an unknown or incomplete
// argument, which exits 2.
void usage(std::FILE* to) {
    std::fputs("usage: nuvel-standin [--port N] [--state DIR] [--seed] [--manual-processing]\n"
               "                     [--hold PATH] [--trickle PATH]\n"
               "  --port N              listen on 127.0.0.1:N (default: a free port)\n"
               "  --state DIR           keep the service's world in DIR between runs (loaded at start\n"
               "                        instead of seeding when DIR holds one)\n"
               "  --seed                start with three processed sample meetings\n"
               "  --manual-processing   meetings stay \"queued\" after commit instead of moving on\n"
               "  --hold PATH           never answer a request whose path matches the regular\n"
               "                        expression PATH, as a stalled network does\n"
               "  --trickle PATH        answer such a request with a byte each half second, for good\n"
               "With --hold or --trickle a line \"held METHOD PATH\" is printed for each request taken,\n"
               "and \"let go METHOD PATH\" once the client of a trickled one has gone.\n"
               "The service stops when its standard input is closed, or on SIGTERM or SIGINT.\n",
               to);
}

// Waits for end of input on stdin or one of the blocked signals.
void waitForEnd(int signals) {
    // Watches stdin and the signal descriptor together; the timeout of -1 waits with no limit.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    char buffer[4096];
    while (true) {
        // An interrupted poll is retried; any other poll failure ends the wait as a stop would.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the signal descriptor ends the wait at once, without reading the signal
        // out.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents != 0) {
            // Input is read and thrown away so poll stops reporting it; only end of file (n == 0)
            // or a hard read error ends the wait.
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    nuvel::StandinOptions options;
    std::vector<std::pair<std::string, nuvel::StandinFault>> holds;
    // A flag that needs a value but comes last, such as a trailing "--port", falls through to the
    // usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // "80x" fails because end points at 'x', and an empty value parses as 0 and fails the
            // range check.
            if (*end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "nuvel-standin: bad port %s\n", argv[i]);
                return 2;
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--state" && i + 1 < argc) {
            options.stateFolder = argv[++i];
        } else if (arg == "--seed") {
            options.seed = true;
        } else if (arg == "--manual-processing") {
            options.advanceOnRead = false;
        } else if ((arg == "--hold" || arg == "--trickle") && i + 1 < argc) {
            // Repeated --hold and --trickle flags accumulate, one fault per path expression, in
            // the order given.
            holds.emplace_back(argv[++i], arg == "--hold" ? nuvel::StandinFault::hold()
                                                          : nuvel::StandinFault::trickle());
            // Set again for each such flag, but always to the same printer; the flush lets a
            // parent reading a pipe see each line at once.
            options.holdNotice = [](const std::string& method, const std::string& path, bool held) {
                std::printf("%s %s %s\n", held ? "held" : "let go", method.c_str(), path.c_str());
                std::fflush(stdout);
            };
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

    // Blocked before the server starts its threads, so they all inherit the mask and the signals
    // arrive only through the signal descriptor.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // Fails with status 1 and no message.
    if (pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0)
        return 1;
    const int signals = signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "nuvel-standin: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    try {
        // Faults are added before start, so the first request already meets them.
        nuvel::StandinService service(options);
        for (auto& [path, fault] : holds)
            service.addFault("", path, std::move(fault));
        service.start();
        // Flushed at once, since a parent waits for this first line to learn the port.
        std::printf("listening on %s\n", service.origin().c_str());
        std::fflush(stdout);
        waitForEnd(signals);
        // Any exception from the service prints its message and exits 1, leaving the signal
        // descriptor open until the process ends.
        service.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nuvel-standin: %s\n", error.what());
        return 1;
    }
    close(signals);
    return 0;
}
