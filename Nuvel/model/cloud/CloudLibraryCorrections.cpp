// Transcript corrections: the sealed draft is written before the request goes out, a retry sends
// the same request key, and the outcome goes back to the detail screen. Also the shared answer
// to a rejected session or a meeting the user may no longer reach.
#include "Nuvel/model/cloud/CloudLibraryCorrections.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/model/cloud/CloudFailure.hpp"
#include "Nuvel/model/cloud/CloudSentences.hpp"

#include <utility>

namespace nuvel {

namespace {
// Lets every exit below report (saved, conflict) without first checking whether the caller passed
// a completion at all; an empty function is simply not called.
void complete(const CorrectionCompletion& completion, bool saved, bool conflict) {
    if (completion)
        completion(saved, conflict);
}
} // namespace

// Coroutines of this part hold the shared anchor instead of `this`, so a task that outlives the
// part finds `part` null and stops instead of touching freed memory.
CloudLibraryCorrections::CloudLibraryCorrections(CloudLibraryContext& context, CloudLibrarySteps& steps)
    : ctx_(context), steps_(steps), anchor_(std::make_shared<PartAnchor<CloudLibraryCorrections>>(
                                        PartAnchor<CloudLibraryCorrections>{this})) {}

CloudLibraryCorrections::~CloudLibraryCorrections() {
    // Any task still holding a copy of the anchor sees null on its next resume and writes nothing
    // more.
    anchor_->part = nullptr;
}

// Resolves true when a 401, 403 or 404 was answered here. Any other failure resolves false and
// leaves the message and the completion to the caller.
Task<bool> CloudLibraryCorrections::handleAccessError(Failure failure, std::string meetingID) {
    return answerAccessError(anchor_, std::move(failure), std::move(meetingID));
}

void CloudLibraryCorrections::submitCorrection(std::vector<MeetingRevisionOperation> operations,
                                               std::int64_t baseRevision, CorrectionCompletion completion) {
    // The shared state is read and changed without locks, so every entry point must run on the
    // main queue.
    ctx_.requireMain("CloudLibrary::submitCorrection");
    // Refuses with (false, false) before anything is saved. That happens when the lease has run
    // out, no document or selection is open, the access does not allow editing, or there is no
    // session or cache.
    if (!ctx_.documentLeaseIsValid() || !ctx_.state.document ||
        !ctx_.state.document->summary.access.canEdit() || !ctx_.state.selectedID || !ctx_.state.session ||
        !ctx_.cache) {
        complete(completion, false, false);
        return;
    }
    // Each submission gets a new random key; a retry resends this same request unchanged rather
    // than making a new one.
    MeetingRevisionRequest request =
        MeetingRevisionRequest::make(Uuid::random(), baseRevision, std::move(operations));
    // Recorded before the draft is written. sendCorrection clears it only when its operation_id
    // still matches, so a later submission that replaced it survives the older confirmation.
    ctx_.state.pendingCorrection = request;
    // Generation, meeting id, session and cache are captured now; later checks compare against
    // these, not against whatever is selected when the task resumes.
    spawn(*ctx_.deps.mainQueue,
          saveAndSendCorrection(anchor_, ctx_.state.generation, *ctx_.state.selectedID, std::move(request),
                                std::move(completion), *ctx_.state.session, ctx_.cache));
}

Task<void> CloudLibraryCorrections::saveAndSendCorrection(
    AnchorRef anchor, Uuid generation, std::string meetingID, MeetingRevisionRequest request,
    CorrectionCompletion completion, DeviceSession session, std::shared_ptr<MeetingCache> cache) {
    // A null part means the owner is gone; nothing is saved or sent.
    CloudLibraryCorrections* self = anchor->part;
    if (!self)
        co_return;
    // The same per-meeting key is sealed by revocation and read back when the meeting is opened.
    const std::string key = correctionDraftKey(meetingID);
    // Captures copies because the save runs on the actor executor, away from the part's state.
    auto save = [cache, request, key] { cache->saveDraft(request, key); };
    Outcome<void> saved = co_await attemptOn(self->ctx_.actors(), save);
    // After each wait the task continues only if showing still returns the part for this
    // generation and meeting. Otherwise it ends without calling the completion.
    self = showing(anchor, generation, meetingID);
    if (!self)
        co_return;
    // A draft that could not be sealed is never sent, so a crash cannot lose a correction the
    // service already took.
    if (!saved.ok()) {
        self->ctx_.state.message = self->ctx_.localized(cloud_sentences::draftNotSaved);
        self->ctx_.notify();
        complete(completion, false, false);
        co_return;
    }
    co_await sendCorrection(anchor, generation, std::move(meetingID), std::move(request),
                            std::move(completion), std::move(session));
}

// Sends a request that was already kept; unlike submitCorrection it writes no new draft.
Task<void> CloudLibraryCorrections::retryCorrection(std::string meetingID, MeetingRevisionRequest request,
                                                    CorrectionCompletion completion, DeviceSession session,
                                                    Uuid generation) {
    ctx_.requireMain("CloudLibrary::retryCorrection");
    // A meeting no longer shown ends the retry silently, with no completion call.
    if (!ctx_.isCurrentMeeting(generation, meetingID))
        co_return;
    // The meeting is still shown: a retry that cannot be sent still ends the sheet's wait.
    if (!ctx_.documentLeaseIsValid()) {
        complete(completion, false, false);
        co_return;
    }
    co_await sendCorrection(anchor_, generation, std::move(meetingID), std::move(request),
                            std::move(completion), std::move(session));
}

Task<void> CloudLibraryCorrections::sendCorrection(AnchorRef anchor, Uuid generation, std::string meetingID,
                                                   MeetingRevisionRequest request,
                                                   CorrectionCompletion completion, DeviceSession session) {
    // Same visibility rule as after every wait: nothing is reported for a meeting that is no
    // longer shown.
    CloudLibraryCorrections* self = showing(anchor, generation, meetingID);
    if (!self)
        co_return;
    const CloudMeetingState& state = self->ctx_.state;
    // The session must still belong to the account captured at submission. A sign-out or account
    // switch ends with (false, false) instead of sending another account's token.
    if (!self->ctx_.documentLeaseIsValid() || !state.session ||
        state.session->account.id != session.account.id) {
        // Nothing was sent while the same meeting is shown: the sheet must not keep waiting.
        complete(completion, false, false);
        co_return;
    }
    // Client and token are copied so the network lambda reaches nothing owned by the part.
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    auto revise = [client, meetingID, request, token](std::stop_token stop) {
        client->revise(meetingID, request, token, stop);
    };
    // Runs on the network executor, so a slow request does not hold up cache work on the actor
    // executor.
    Outcome<void> failure = co_await attemptOn(self->ctx_.network(), revise);
    self = showing(anchor, generation, meetingID);
    if (!self)
        co_return;

    if (failure.failed()) {
        // The status is read before the access answer because answerAccessError does not handle
        // 409. Example: 409 gives handled false, then the correctionConflict sentence and
        // complete(false, true). A 401 gives handled true and returns without any completion call.
        const bool conflict = serviceStatus(failure) == 409;
        const bool handled = co_await answerAccessError(anchor, failure, meetingID);
        // Re-read from the anchor, since the awaited answer may have outlived the part.
        self = anchor->part;
        if (handled || !self)
            co_return;
        self->ctx_.state.message = self->ctx_.localized(conflict ? cloud_sentences::correctionConflict
                                                                 : cloud_sentences::correctionNotSent);
        self->ctx_.notify();
        complete(completion, false, conflict);
        co_return;
    }

    // A newer correction submitted meanwhile keeps its pending request and its draft: only the
    // request just confirmed is forgotten.
    const std::optional<MeetingRevisionRequest>& pending = self->ctx_.state.pendingCorrection;
    // Only the request this send carried is forgotten, matched by operation_id.
    if (pending && pending->operation_id == request.operation_id) {
        self->ctx_.state.pendingCorrection.reset();
        if (std::shared_ptr<MeetingCache> cache = self->ctx_.cache) {
            // Removal runs on the actor executor; a failure is only logged (see below).
            auto remove = [cache, key = correctionDraftKey(meetingID)] { cache->remove(key); };
            Outcome<void> removed = co_await attemptOn(self->ctx_.actors(), remove);
            // A draft left behind is sent again as a replay, which the service recognises.
            removed.drop("removing the sent correction draft");
            // The removal was a wait, so visibility is checked again before the success is
            // reported.
            self = showing(anchor, generation, meetingID);
            if (!self)
                co_return;
        }
    }
    // Success is reported before the reload.
    complete(completion, true, false);
    // The completion runs caller code that may change the selection, so showing is asked again
    // before the meeting is reloaded through the steps.
    self = showing(anchor, generation, meetingID);
    if (self)
        self->steps_.openMeeting(meetingID, false);
}

Task<bool> CloudLibraryCorrections::answerAccessError(AnchorRef anchor, Failure failure,
                                                      std::string meetingID) {
    // With the part gone there is no state to answer with, so the failure counts as unhandled.
    CloudLibraryCorrections* self = anchor->part;
    if (!self)
        co_return false;
    const std::optional<int> status = serviceStatus(failure);
    // A refused session empties the whole cache, not just this meeting's entries.
    if (status == 401) {
        // Captured before the purge so that a newer sign-in that started during the wait is not
        // reset.
        const Uuid generation = self->ctx_.state.generation;
        if (std::shared_ptr<MeetingCache> cache = self->ctx_.cache) {
            auto purge = [cache] { cache->purge(); };
            Outcome<void> purged = co_await attemptOn(self->ctx_.actors(), purge);
            // What could not be deleted stays sealed; the next sign-in's reset leaves it unread.
            purged.drop("emptying the cache of a refused session");
        }
        self = anchor->part;
        if (self && self->ctx_.isCurrentGeneration(generation)) {
            self->steps_.reset();
            self->ctx_.state.message = self->ctx_.localized(cloud_sentences::meetingSignIn);
            self->ctx_.state.signInNeeded = true;
            self->ctx_.notify();
        }
        // True even when the generation moved on, so the caller stays silent about a failure that
        // was already dealt with.
        co_return true;
    }
    // Lost access or a missing meeting revokes just this meeting; serviceSaysGone(failure) decides
    // the `gone` flag passed to the revocation.
    if (status == 403 || status == 404) {
        std::vector<std::string> ids{std::move(meetingID)};
        co_await self->steps_.revokeMeetings(ids, serviceSaysGone(failure));
        self = anchor->part;
        if (self)
            self->ctx_.notify();
        co_return true;
    }
    co_return false;
}

} // namespace nuvel
