#include "Nuvel/platform/qt/QtDesktopOpener.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>
#include <memory>

namespace nuvel {
namespace {

// A handler's process, owned by the application. One still running as the application ends
// (a handler waiting for the file manager it started) is ended first, which leaves the program
// it started running, rather than having the toolkit warn that it was destroyed while running.
class HandlerProcess final : public QProcess {
public:
    using QProcess::QProcess;
    ~HandlerProcess() override {
        if (state() == QProcess::NotRunning)
            return;
        kill();
        waitForFinished(1000);
    }
};

void quieten(QProcess& process) {
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

} // namespace

void openWithDesktop(const QUrl& address, std::function<void(bool opened)> done) {
    auto* process = new HandlerProcess(QCoreApplication::instance());
    quieten(*process);
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto finish = [process, answer](bool opened) {
        process->deleteLater();
        if (const std::function<void(bool)> callback = std::exchange(*answer, {}))
            callback(opened);
    };
    QObject::connect(process, &QProcess::finished, process, [process, finish](int code) {
        finish(process->exitStatus() == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    process->start(QStringLiteral("xdg-open"),
                   {address.isLocalFile() ? address.toLocalFile() : QString::fromUtf8(address.toEncoded())});
}

bool startQuietly(const QString& program, const QStringList& arguments) {
    QProcess process;
    quieten(process);
    process.setProgram(program);
    process.setArguments(arguments);
    return process.startDetached();
}

} // namespace nuvel
