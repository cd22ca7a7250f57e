// Changes the user makes to the open meeting on the service: invitations and their removal,
// view-only links, the title and deleting the meeting. Each reloads what it changed and reports
// one sentence; an error of the session or of the meeting's access goes to the shared rule.
#include "Nuvel/model/cloud/CloudLibrarySharing.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/model/cloud/CloudSentences.hpp"
#include "Nuvel/model/cloud/ViewOnlyLink.hpp"
#include "NuvelKit/store/RecordingError.hpp"
#include "NuvelKit/support/Unicode.hpp"

#include <utility>

namespace nuvel {

namespace {
// The limit is counted in grapheme clusters after trimming, not in bytes.
constexpr std::size_t longestTitle = 200;

// Callers may pass an empty completion, as `revokeShare` does; it is then simply not called.
void complete(const InvitationCompletion& completion, bool invited) {
    if (completion)
        completion(invited);
}
} // namespace

CloudLibrarySharing::CloudLibrarySharing(CloudLibraryContext& context, CloudLibrarySteps& steps)
    : ctx_(context), steps_(steps),
      anchor_(std::make_shared<PartAnchor<CloudLibrarySharing>>(PartAnchor<CloudLibrarySharing>{this})) {}

CloudLibrarySharing::~CloudLibrarySharing() {
    anchor_->part = nullptr;
}

// Holds only with a valid document lease, a selected meeting, a session and a loaded document
// whose access allows the named right, such as "share", "edit" or "delete".
bool CloudLibrarySharing::mayChange(std::string_view right) const {
    return ctx_.documentLeaseIsValid() && ctx_.state.selectedID && ctx_.state.session &&
           ctx_.state.document && ctx_.state.document->summary.access.allows(right);
}

// The failure is first offered to `handleAccessError`, the shared rule for session and access
// errors. The given sentence is localized and shown only when that rule did not handle it and the
// part still exists.
Task<void> CloudLibrarySharing::changeFailed(AnchorRef anchor, std::string meetingID, Failure failure,
                                             std::string sentence) {
    CloudLibrarySharing* self = anchor->part;
    if (!self)
        co_return;
    const bool handled = co_await self->steps_.handleAccessError(failure, std::move(meetingID));
    self = anchor->part;
    if (handled || !self)
        co_return;
    self->ctx_.state.message = self->ctx_.localized(sentence);
    self->ctx_.notify();
}

// ---- Shares ----

void CloudLibrarySharing::updateSharing(MeetingShareRequest request, InvitationCompletion completion) {
    ctx_.requireMain("CloudLibrary::updateSharing");
    // A refused invitation still answers its completion with false, so the caller is never left
    // waiting.
    if (!mayChange("share")) {
        complete(completion, false);
        return;
    }
    spawn(*ctx_.deps.mainQueue,
          shareChange(anchor_, ctx_.state.generation, *ctx_.state.selectedID, *ctx_.state.session,
                      std::move(request), std::nullopt, std::move(completion)));
}

void CloudLibrarySharing::revokeShare(std::string shareID) {
    ctx_.requireMain("CloudLibrary::revokeShare");
    if (!mayChange("share"))
        return;
    // A revocation is a share change with no invitation and an empty completion.
    spawn(*ctx_.deps.mainQueue, shareChange(anchor_, ctx_.state.generation, *ctx_.state.selectedID,
                                            *ctx_.state.session, std::nullopt, std::move(shareID), {}));
}

// The counter is incremented on every call, so two successive quiet changes with equal contents
// can still be told apart.
void CloudLibrarySharing::noteQuietChange(CloudMeetingState::QuietChange change) {
    ctx_.state.lastQuietChange = std::move(change);
    ++ctx_.state.quietChanges;
}

// One network job performs the add or the removal and then fetches the sharing document. A failure
// in either step yields a single failed outcome.
Task<void> CloudLibrarySharing::shareChange(AnchorRef anchor, Uuid generation, std::string meetingID,
                                            DeviceSession session, std::optional<MeetingShareRequest> invite,
                                            std::optional<std::string> shareID,
                                            InvitationCompletion completion) {
    CloudLibrarySharing* self = anchor->part;
    if (!self)
        co_return;
    // Whose access a revocation takes away, as the list showed them.
    std::string guest;
    // The guest is looked up before the request because the reloaded list no longer contains the
    // revoked share. The guest stays empty when the share is not found or has no email.
    if (shareID && self->ctx_.state.sharing)
        for (const MeetingSharingDocument::Share& share : self->ctx_.state.sharing->shares)
            if (share.id == *shareID)
                guest = share.email.value_or("");
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    auto change = [client, meetingID, token, invite, shareID](std::stop_token stop) {
        if (invite)
            client->addShare(meetingID, *invite, token, stop);
        else
            client->removeShare(meetingID, shareID.value_or(""), token, stop);
        return client->sharing(meetingID, token, stop);
    };
    Outcome<MeetingSharingDocument> sharing = co_await attemptOn(self->ctx_.network(), change);
    // When `showing` yields no part, the change is not reflected here and the completion reports
    // false.
    self = showing(anchor, generation, meetingID);
    if (!self) {
        complete(completion, false);
        co_return;
    }
    if (sharing.failed()) {
        co_await changeFailed(anchor, meetingID, sharing, std::string(cloud_sentences::sharingFailed));
        complete(completion, false);
        co_return;
    }
    // An invitation is confirmed with a visible sentence, while a revocation is only recorded as a
    // quiet change naming the guest.
    self->ctx_.state.sharing = std::move(sharing.value());
    if (invite)
        self->ctx_.state.message = self->ctx_.localized(cloud_sentences::sharingUpdated);
    else
        self->noteQuietChange({CloudMeetingState::QuietChange::Kind::guestRevoked, guest});
    self->ctx_.notify();
    complete(completion, true);
}

// ---- View-only links ----

Task<Failure> CloudLibrarySharing::reloadSharing(AnchorRef anchor, Uuid generation, std::string meetingID,
                                                 std::string token, std::optional<std::string_view> sentence,
                                                 std::optional<CloudMeetingState::QuietChange::Kind> quiet) {
    // Returns a default `Failure` both on success and when the part or the meeting is gone, so
    // callers treat those alike. Only a failed fetch is returned for the caller to report.
    CloudLibrarySharing* self = anchor->part;
    if (!self)
        co_return Failure();
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    auto reload = [client, meetingID, token](std::stop_token stop) {
        return client->sharing(meetingID, token, stop);
    };
    Outcome<MeetingSharingDocument> sharing = co_await attemptOn(self->ctx_.network(), reload);
    if (sharing.failed())
        co_return Failure(sharing);
    self = showing(anchor, generation, meetingID);
    if (!self)
        co_return Failure();
    self->ctx_.state.sharing = std::move(sharing.value());
    if (sentence)
        self->ctx_.state.message = self->ctx_.localized(*sentence);
    if (quiet)
        self->noteQuietChange({*quiet, {}});
    self->ctx_.notify();
    co_return Failure();
}

void CloudLibrarySharing::createLink(int days, bool includeAudio) {
    ctx_.requireMain("CloudLibrary::createLink");
    if (!mayChange("share"))
        return;
    spawn(*ctx_.deps.mainQueue, linkCreation(anchor_, ctx_.state.generation, *ctx_.state.selectedID,
                                             *ctx_.state.session, days, includeAudio));
}

// Creates the link, checks its address against the web host, shows it as pending and then reloads
// the sharing list. If the address fails the check but the answer has an id, the link is revoked.
// Every path that does not finish ends in `changeFailed`.
Task<void> CloudLibrarySharing::linkCreation(AnchorRef anchor, Uuid generation, std::string meetingID,
                                             DeviceSession session, int days, bool includeAudio) {
    CloudLibrarySharing* self = anchor->part;
    if (!self)
        co_return;
    Executor& network = self->ctx_.network();
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    // The link this task made, once it is shown: only then may a failure say it is ready.
    std::optional<std::string> created;
    // This is evaluated only at the end, through the captured reference to `self`. If the pending
    // link still equals the one created here, only the list refresh failed, so the sentence is
    // `linkListNotRefreshed` rather than `linkFailed`.
    auto failureSentence = [&created, &self] {
        const bool shown = created && self->ctx_.state.pendingLinkURL == created;
        return std::string(shown ? cloud_sentences::linkListNotRefreshed : cloud_sentences::linkFailed);
    };

    auto create = [client, meetingID, days, includeAudio, token](std::stop_token stop) {
        return client->createLink(meetingID, days, includeAudio, token, stop);
    };
    Outcome<MeetingJSON> answer = co_await attemptOn(network, create);
    // This is overwritten by the check and then by the reload, so it always holds the outcome of
    // the last step attempted.
    Failure failure = answer;
    if (answer.ok()) {
        self = showing(anchor, generation, meetingID);
        if (!self)
            co_return;
        // A missing, non-string or rejected "url" throws, which `attemptNow` turns into a failed
        // outcome that leads to the revocation branch.
        auto accept = [&answer, self] {
            const MeetingJSON* url = answer.value()["url"];
            const std::string* address = url ? url->stringValue() : nullptr;
            std::optional<std::string> accepted =
                address ? acceptedViewOnlyLink(*address, self->ctx_.deps.webHost) : std::nullopt;
            if (!accepted)
                throw RecordingError(RecordingError::Code::invalidTransport);
            return *accepted;
        };
        Outcome<std::string> accepted = attemptNow(accept);
        failure = accepted;
        if (accepted.ok()) {
            // The link is shown and notified before the reload, so the user can copy it even if
            // the list refresh then fails.
            self->ctx_.state.pendingLinkURL = accepted.value();
            created = std::move(accepted.value());
            self->ctx_.state.message = self->ctx_.localized(cloud_sentences::linkCreated);
            self->ctx_.notify();

            failure =
                co_await reloadSharing(anchor, generation, meetingID, token, cloud_sentences::linkCreated);
            // Full success returns here; any failure falls through to the shared report below.
            if (!failure.failed())
                co_return;
        } else if (const MeetingJSON* id = answer.value()["id"]; id && id->stringValue()) {
            // A link the user cannot see, copy or revoke must not stay live for its days.
            const std::string linkID = *id->stringValue();
            auto revoke = [client, meetingID, linkID, token](std::stop_token stop) {
                client->revokeLink(meetingID, linkID, token, stop);
            };
            // The revocation result is dropped, and the reported failure stays the one from the
            // failed check.
            Outcome<void> revoked = co_await attemptOn(network, revoke);
            revoked.drop("revoking a link that failed its check");
        }
    }
    // Reached after any failure: creation, the address check or the reload.
    self = showing(anchor, generation, meetingID);
    if (!self)
        co_return;
    co_await changeFailed(anchor, meetingID, failure, failureSentence());
}

void CloudLibrarySharing::revokeLink(std::string linkID) {
    ctx_.requireMain("CloudLibrary::revokeLink");
    if (!mayChange("share"))
        return;
    spawn(*ctx_.deps.mainQueue, linkRevocation(anchor_, ctx_.state.generation, *ctx_.state.selectedID,
                                               *ctx_.state.session, std::move(linkID)));
}

Task<void> CloudLibrarySharing::linkRevocation(AnchorRef anchor, Uuid generation, std::string meetingID,
                                               DeviceSession session, std::string linkID) {
    CloudLibrarySharing* self = anchor->part;
    if (!self)
        co_return;
    Executor& network = self->ctx_.network();
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    auto revoke = [client, meetingID, linkID, token](std::stop_token stop) {
        client->revokeLink(meetingID, linkID, token, stop);
    };
    Outcome<void> revoked = co_await attemptOn(network, revoke);
    Failure failure = revoked;
    if (revoked.ok()) {
        self = showing(anchor, generation, meetingID);
        if (!self)
            co_return;
        // The pending link is cleared on any successful revocation, whichever link `linkID` named.
        self->ctx_.state.pendingLinkURL.reset();
        // The sentences that offer the new link for copying are no longer true once it is gone.
        for (std::string_view offer : {cloud_sentences::linkCreated, cloud_sentences::linkListNotRefreshed})
            if (self->ctx_.state.message == self->ctx_.localized(offer))
                self->ctx_.state.message.clear();
        // A revocation is confirmed only as a quiet change, with no sentence.
        failure = co_await reloadSharing(anchor, generation, meetingID, token, std::nullopt,
                                         CloudMeetingState::QuietChange::Kind::linkRevoked);
        if (!failure.failed())
            co_return;
    }
    self = showing(anchor, generation, meetingID);
    if (!self)
        co_return;
    co_await changeFailed(anchor, meetingID, failure, std::string(cloud_sentences::linkNotRevoked));
}

// ---- Title ----

void CloudLibrarySharing::renameTitle(std::string title) {
    ctx_.requireMain("CloudLibrary::renameTitle");
    if (!mayChange("edit"))
        return;
    // Whitespace and newlines are trimmed first. For example, "   " becomes empty and nothing is
    // sent, and so does a title longer than 200 graphemes.
    std::string trimmed = unicode::trimWhitespaceAndNewlines(title);
    if (trimmed.empty() || unicode::graphemeCount(trimmed) > longestTitle)
        return;
    spawn(*ctx_.deps.mainQueue, titleChange(anchor_, ctx_.state.generation, *ctx_.state.selectedID,
                                            *ctx_.state.session, std::move(trimmed)));
}

Task<void> CloudLibrarySharing::titleChange(AnchorRef anchor, Uuid generation, std::string meetingID,
                                            DeviceSession session, std::string title) {
    CloudLibrarySharing* self = anchor->part;
    if (!self)
        co_return;
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    auto rename = [client, meetingID, title, token](std::stop_token stop) {
        client->rename(meetingID, title, token, stop);
    };
    Outcome<void> failure = co_await attemptOn(self->ctx_.network(), rename);
    self = showing(anchor, generation, meetingID);
    if (!self)
        co_return;
    if (failure.failed()) {
        co_await changeFailed(anchor, meetingID, failure, std::string(cloud_sentences::renameFailed));
        co_return;
    }
    // Nothing is written into the state locally; the new title appears through reopening the
    // meeting and reloading the library.
    self->steps_.openMeeting(meetingID, true);
    self->steps_.loadLibrary(false);
}

// ---- Deleting ----

void CloudLibrarySharing::confirmDelete() {
    ctx_.requireMain("CloudLibrary::confirmDelete");
    // Without a confirmation dependency, deletion cannot be offered, so the call does nothing.
    if (!mayChange("delete") || !ctx_.deps.confirmDelete)
        return;
    spawn(*ctx_.deps.mainQueue,
          deletion(anchor_, ctx_.state.generation, *ctx_.state.selectedID, *ctx_.state.session));
}

Task<void> CloudLibrarySharing::deletion(AnchorRef anchor, Uuid generation, std::string meetingID,
                                         DeviceSession session) {
    CloudLibrarySharing* self = anchor->part;
    if (!self)
        co_return;
    DeleteConfirmation confirm = self->ctx_.deps.confirmDelete;
    const bool confirmed = co_await confirm();
    self = anchor->part;
    // The question was about this session's meeting: a sign-out meanwhile deletes nothing.
    if (!confirmed || !self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    // The meeting is marked as being deleted only after confirmation and before the request, so
    // observers can show it during the network call.
    self->ctx_.state.deletingID = meetingID;
    self->ctx_.notify();
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    auto remove = [client, meetingID, token](std::stop_token stop) {
        client->deleteMeeting(meetingID, token, stop);
    };
    Outcome<void> failure = co_await attemptOn(self->ctx_.network(), remove);
    self = anchor->part;
    if (!self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    // Cleared only if it still names this meeting, so a later deletion that replaced it keeps its
    // mark.
    if (self->ctx_.state.deletingID == meetingID)
        self->ctx_.state.deletingID.reset();
    if (failure.failed()) {
        co_await changeFailed(anchor, meetingID, failure, std::string(cloud_sentences::deleteFailed));
        co_return;
    }
    std::vector<std::string> ids{meetingID};
    // A deleted meeting is revoked locally like one whose access was removed, before the counter
    // is incremented and the library reloads.
    co_await self->steps_.revokeMeetings(ids, true);
    self = anchor->part;
    if (!self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    ++self->ctx_.state.deletedMeetings;
    self->steps_.loadLibrary(false);
    self->ctx_.notify();
}

} // namespace nuvel
