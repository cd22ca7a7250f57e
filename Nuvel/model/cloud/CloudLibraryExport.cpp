// Exporting the open meeting as Markdown, plain text or subtitles to a file the user chooses.
#include "Nuvel/model/cloud/CloudLibraryExport.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/model/cloud/CloudSentences.hpp"
#include "NuvelKit/support/Files.hpp"

#include <utility>

namespace nuvel {

// The shared anchor lets saveExport notice that the part was destroyed while the save panel was
// open.
CloudLibraryExport::CloudLibraryExport(CloudLibraryContext& context)
    : ctx_(context),
      anchor_(std::make_shared<PartAnchor<CloudLibraryExport>>(PartAnchor<CloudLibraryExport>{this})) {}

CloudLibraryExport::~CloudLibraryExport() {
    // Tasks waiting on the panel or the write find null and stop.
    anchor_->part = nullptr;
}

// Returns silently unless the lease holds, a document is open and its access allows "export".
void CloudLibraryExport::exportMeeting(MeetingExport::Format format, const std::string& variant) {
    ctx_.requireMain("CloudLibrary::exportMeeting");
    if (!ctx_.documentLeaseIsValid() || !ctx_.state.document ||
        !ctx_.state.document->summary.access.allows("export"))
        return;
    // A copy is taken so the "raw" variant can swap in the original transcript without changing
    // the shown document.
    NativeMeetingDocument chosen = *ctx_.state.document;
    // The raw variant needs the original transcript; without it the export ends with no message.
    if (variant == "raw") {
        if (!ctx_.state.originalTranscript)
            return;
        chosen.transcript = *ctx_.state.originalTranscript;
    }
    // Formatting runs at once on the main queue; attemptNow turns a thrown failure into an
    // Outcome.
    Outcome<std::string> exported =
        attemptNow([&chosen, format] { return MeetingExport::export_(chosen, format); });
    if (!exported.ok()) {
        ctx_.state.message = ctx_.localized(cloud_sentences::exportUnavailable);
        ctx_.notify();
        return;
    }
    std::string text = std::move(exported.value());
    // Without a chooser there is nowhere to write, so the formatted text is discarded.
    if (!ctx_.deps.chooseExportFile)
        return;
    std::string proposedName = "Nuvel." + std::string(MeetingExport::rawValue(format));
    // Generation and meeting id are captured so the later checks can tell whether the user moved
    // on.
    spawn(*ctx_.deps.mainQueue, saveExport(anchor_, ctx_.state.generation, chosen.summary.id, std::move(text),
                                           std::move(proposedName)));
}

Task<void> CloudLibraryExport::saveExport(AnchorRef anchor, Uuid generation, std::string meetingID,
                                          std::string text, std::string proposedName) {
    CloudLibraryExport* self = anchor->part;
    if (!self)
        co_return;
    ExportFileChooser choose = self->ctx_.deps.chooseExportFile;
    // A failed chooser is logged and then treated like a cancel: no destination, no write.
    Task<std::optional<std::filesystem::path>> asked = choose(proposedName);
    Outcome<std::optional<std::filesystem::path>> chosen = co_await attempt(asked);
    chosen.drop("choosing the export file");
    std::optional<std::filesystem::path> destination;
    if (chosen.ok())
        destination = std::move(chosen.value());
    self = anchor->part;
    if (!self || !destination)
        co_return;
    // The panel may have stayed open past the lease or while another meeting was opened.
    if (!self->ctx_.documentLeaseIsValid() || self->ctx_.state.selectedID != meetingID)
        co_return;
    const std::filesystem::path file = *destination;
    // The write runs on the actor executor with copies of path and text.
    auto write = [file, text] { files::atomicWrite(file, viewOf(text)); };
    Outcome<void> written = co_await attemptOn(self->ctx_.actors(), write);
    self = anchor->part;
    // After the write only the generation is checked: the file exists whatever the selection now
    // is.
    if (!self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    if (written.ok()) {
        // Nothing on screen shows it: the window tells it.
        self->ctx_.state.lastQuietChange =
            CloudMeetingState::QuietChange{CloudMeetingState::QuietChange::Kind::meetingExported, {}};
        // The counter changes on every export, so the window sees a new quiet change even when the
        // kind is the same as last time.
        ++self->ctx_.state.quietChanges;
        self->ctx_.notify();
        co_return;
    }
    // A failed write shows the same sentence as a failed formatting.
    self->ctx_.state.message = self->ctx_.localized(cloud_sentences::exportUnavailable);
    self->ctx_.notify();
}

} // namespace nuvel
