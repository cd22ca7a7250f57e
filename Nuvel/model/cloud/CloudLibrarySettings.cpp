// What the settings window asks of the library: the workspace's server audio retention, and
// clearing the cached meetings from this computer.
#include "Nuvel/model/cloud/CloudLibrarySettings.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/model/cloud/CloudSentences.hpp"
#include "Nuvel/model/cloud/ServerRetention.hpp"
#include "NuvelKit/store/RecordingError.hpp"

#include <algorithm>
#include <limits>

namespace nuvel {

// Every coroutine in this class holds the shared anchor rather than `this`. After each await it
// reads `anchor->part` again before it touches the object.
CloudLibrarySettings::CloudLibrarySettings(CloudLibraryContext& context, CloudLibrarySteps& steps)
    : ctx_(context), steps_(steps),
      anchor_(std::make_shared<PartAnchor<CloudLibrarySettings>>(PartAnchor<CloudLibrarySettings>{this})) {}

// Clearing the back pointer makes any coroutine that resumes after destruction find `part` null
// and return without touching freed state.
CloudLibrarySettings::~CloudLibrarySettings() {
    anchor_->part = nullptr;
}

// ---- Server audio retention ----

Task<void> CloudLibrarySettings::refreshServerRetention(Uuid generation, DeviceSession session) {
    // Must be called on the main thread. The returned task carries the anchor, not `this`, so it
    // may outlive the object.
    ctx_.requireMain("CloudLibrary::refreshServerRetention");
    return readRetention(anchor_, generation, std::move(session));
}

// Fetches the workspace settings on the network executor and parses them into a retention. The
// result is applied only if the library is still in the same generation, so an answer that arrives
// after a sign-out is discarded.
Task<void> CloudLibrarySettings::readRetention(AnchorRef anchor, Uuid generation, DeviceSession session) {
    CloudLibrarySettings* self = anchor->part;
    if (!self)
        co_return;
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    auto read = [client, token](std::stop_token stop) { return client->settings(token, stop); };
    Outcome<MeetingJSON> settings = co_await attemptOn(self->ctx_.network(), read);
    // Stays empty when either the fetch or the parse fails. Both cases then clear the shown
    // retention in the same way.
    std::optional<ServerRetention> retention;
    if (settings.ok()) {
        const MeetingJSON& answer = settings.value();
        Outcome<ServerRetention> parsed =
            attemptNow([&answer] { return ServerRetention::fromSettings(answer); });
        parsed.drop("reading the server retention");
        if (parsed.ok())
            retention = std::move(parsed.value());
    }
    settings.drop("reading the workspace settings");
    // The part may have been destroyed while the request was in flight, so the pointer is taken
    // from the anchor again.
    self = anchor->part;
    if (!self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    if (retention) {
        self->ctx_.state.retentionDays = retention->days;
        self->ctx_.state.retentionChoices = std::move(retention->choices);
    } else {
        // With no retention known, the choice list is emptied, so `setServerRetentionDays` refuses
        // every value until a later read succeeds.
        self->ctx_.state.retentionDays.reset();
        self->ctx_.state.retentionChoices.clear();
    }
    self->ctx_.notify();
}

// Only a value the service offered is sent. For example, with choices {30, 90}, a request for 60
// returns without contacting the service, and so does any request without a session.
void CloudLibrarySettings::setServerRetentionDays(std::int64_t days) {
    ctx_.requireMain("CloudLibrary::setServerRetentionDays");
    const std::vector<std::int64_t>& choices = ctx_.state.retentionChoices;
    if (!ctx_.state.session || std::find(choices.begin(), choices.end(), days) == choices.end())
        return;
    spawn(*ctx_.deps.mainQueue, updateRetention(anchor_, ctx_.state.generation, *ctx_.state.session, days));
}

Task<void> CloudLibrarySettings::updateRetention(AnchorRef anchor, Uuid generation, DeviceSession session,
                                                 std::int64_t days) {
    CloudLibrarySettings* self = anchor->part;
    if (!self)
        co_return;
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    const std::string token = session.token;
    // The range check runs inside the network job, so an out-of-range value becomes a failed
    // outcome and shows `retentionFailed`. For example, 3000000000 exceeds the `int` maximum and
    // never reaches `updateSettings`.
    auto update = [client, token, days](std::stop_token stop) {
        if (days < std::numeric_limits<int>::min() || days > std::numeric_limits<int>::max())
            throw RecordingError(RecordingError::Code::invalidTransport);
        client->updateSettings(static_cast<int>(days), token, stop);
    };
    Outcome<void> updated = co_await attemptOn(self->ctx_.network(), update);
    self = anchor->part;
    if (!self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    // On failure the shown retention is left as it was; only the message changes.
    if (!updated.ok()) {
        self->ctx_.state.message = self->ctx_.localized(cloud_sentences::retentionFailed);
        self->ctx_.notify();
        co_return;
    }
    // Nothing is shown until the service says what it now holds.
    if (self->ctx_.state.session)
        spawn(*self->ctx_.deps.mainQueue,
              readRetention(anchor, self->ctx_.state.generation, *self->ctx_.state.session));
}

// ---- Clearing the cache ----

Task<void> CloudLibrarySettings::clearCache(Uuid generation) {
    ctx_.requireMain("CloudLibrary::clearCache");
    return purgeCache(anchor_, generation);
}

// `purged` starts true, so when there is neither an open cache nor enough identity to find its
// folder, the lists are still cleared and no failure message is shown.
Task<void> CloudLibrarySettings::purgeCache(AnchorRef anchor, Uuid generation) {
    CloudLibrarySettings* self = anchor->part;
    if (!self)
        co_return;
    bool purged = true;
    // The purge lambdas capture the pointer or the root and scope by value, so they do not depend
    // on this object while they run on the actor executor.
    std::shared_ptr<MeetingCache> cache = self->ctx_.cache;
    const CloudMeetingState& state = self->ctx_.state;
    if (cache) {
        auto purge = [cache] { cache->purge(); };
        Outcome<void> emptied = co_await attemptOn(self->ctx_.actors(), purge);
        purged = emptied.ok();
    } else if (state.session && state.cacheRoot && !state.session->account.id.empty() &&
               !state.workspaceID.empty()) {
        // The cache of this workspace could not be opened (a damaged revocation file): its folder
        // is cleared all the same, so that the next attachment opens an empty cache.
        const std::filesystem::path root = *state.cacheRoot;
        // The condition above guarantees that both the account id and the workspace id in this
        // scope are non-empty.
        const MeetingCacheScope scope{state.session->account.id, state.workspaceID};
        auto purge = [root, scope] { MeetingCache::purge(root, scope); };
        Outcome<void> emptied = co_await attemptOn(self->ctx_.actors(), purge);
        purged = emptied.ok();
    }
    self = anchor->part;
    if (!self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    // The document is expired and the lists are emptied whether or not the purge succeeded; a
    // failed purge only adds the `cacheNotCleared` message.
    self->steps_.expireDocument();
    self->ctx_.state.meetings.clear();
    self->ctx_.state.searchResults.clear();
    if (!purged)
        self->ctx_.state.message = self->ctx_.localized(cloud_sentences::cacheNotCleared);
    self->ctx_.notify();
}

} // namespace nuvel
