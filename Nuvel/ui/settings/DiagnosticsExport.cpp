/*
 * Exports diagnostics in four steps: encode the snapshot, show its text for review, ask where to
 * save it, then write it atomically. `exportDiagnostics` runs the steps through the
 * DiagnosticsPanels interface, which QtDiagnosticsPanels implements with Qt dialogs. A failure to
 * encode or write shows one alert. Cancelling the preview or the save dialog ends quietly.
 */
#include "Nuvel/ui/settings/DiagnosticsExport.hpp"

#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"
#include "NuvelKit/support/Files.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

namespace nuvel {

// The dialog has no parent and the caller owns it. Save is the default button, so Return accepts.
// The view is read-only, monospaced and a fixed 460 × 230, with its vertical scroll bar always
// shown.
QWidget* QtDiagnosticsPanels::makePreview(const QString& text) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("diagnostics-preview"));
    dialog->setWindowTitle(localized("Preview diagnostics"));
    auto* layout = new QVBoxLayout(dialog);
    auto* message = new QLabel(localized("Preview diagnostics"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* informative = new QLabel(localized(
        "Only the counters shown below are included. Audio, transcript, notes, names, tokens, and device "
        "identifiers are excluded. Save the file only if you want to share it with support."));
    informative->setWordWrap(true);
    auto* view = new QPlainTextEdit;
    view->setObjectName(QStringLiteral("diagnostics-text"));
    view->setReadOnly(true);
    view->setAccessibleName(localized("Diagnostics file"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    view->setFont(mono);
    keepLinearWrapping(view);
    view->setPlainText(text);
    view->setFixedSize(460, 230);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* buttons = new QDialogButtonBox;
    QPushButton* save = buttons->addButton(localized("Save…"), QDialogButtonBox::AcceptRole);
    buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(message);
    layout->addWidget(informative);
    layout->addWidget(view);
    layout->addWidget(buttons);
    return dialog;
}

// The unique_ptr deletes the dialog once `exec` returns. The result is true only when Save
// accepted it.
bool QtDiagnosticsPanels::preview(const QString& text) {
    std::unique_ptr<QWidget> widget(makePreview(text));
    auto* dialog = static_cast<QDialog*>(widget.get());
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog->exec() == QDialog::Accepted;
}

// Suggests the file name in the home directory. An empty result means the dialog was cancelled.
std::optional<std::filesystem::path> QtDiagnosticsPanels::chooseDestination(const QString& fileName) {
    const QString chosen = QFileDialog::getSaveFileName(nullptr, localized("Preview diagnostics"),
                                                        QDir::home().filePath(fileName));
    if (chosen.isEmpty())
        return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

void QtDiagnosticsPanels::showFailure() {
    Alert alert;
    alert.message = localized("Diagnostics could not be saved.");
    alert.buttons = {localized("OK")};
    dialogs_.runModal(alert);
}

// The text shown is a UTF-8 reading of the encoded bytes, but the bytes themselves are what gets
// written, so the file matches the encoding byte for byte.
void exportDiagnostics(const DiagnosticsSnapshot& snapshot, DiagnosticsPanels& panels) {
    Bytes bytes;
    try {
        bytes = snapshot.encoded();
    } catch (const std::exception&) {
        panels.showFailure();
        return;
    }
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    if (!panels.preview(text))
        return;
    const std::optional<std::filesystem::path> destination =
        panels.chooseDestination(QString::fromUtf8(DiagnosticsSnapshot::fileName));
    if (!destination)
        return;
    try {
        files::atomicWrite(*destination, bytes);
    } catch (const std::exception&) {
        panels.showFailure();
    }
}

} // namespace nuvel
