// The library list: page loads with the offline copy shown first, reconciliation of the listed
// meetings, the library's lease, the revocation step and the library-wide search.
#include "Nuvel/model/cloud/CloudLibraryListing.hpp"

#include "Nuvel/model/ModelTasks.hpp"
#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/model/cloud/CloudFailure.hpp"
#include "Nuvel/model/cloud/CloudSentences.hpp"
#include "NuvelKit/support/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace nuvel {

namespace {
// A linear scan, used for the revocation lists.
bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The offline seconds a page grants: present, finite and above zero, at most a day; else 0.
double pageAllowance(const MeetingLibraryPage& page) {
    const std::optional<double>& seconds = page.offline_access_seconds;
    // Examples: missing, NaN or -5 give 0; 600 gives 600; a value above maximumCloudOfflineSeconds
    // is clamped to it.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
        return 0;
    return std::min(*seconds, maximumCloudOfflineSeconds);
}
} // namespace

// Tasks hold the shared anchor, not `this`, so they can outlive the part safely.
CloudLibraryListing::CloudLibraryListing(CloudLibraryContext& context, CloudLibrarySteps& steps)
    : ctx_(context), steps_(steps),
      anchor_(std::make_shared<PartAnchor<CloudLibraryListing>>(PartAnchor<CloudLibraryListing>{this})) {}

// The expiry wait is cancelled as well, so it cannot clear lists after the part is gone.
CloudLibraryListing::~CloudLibraryListing() {
    anchor_->part = nullptr;
    libraryExpiryTask_.cancel();
}

void CloudLibraryListing::cancelExpiry() {
    libraryExpiryTask_.cancel();
}

// Shared with the other parts through the steps; the work runs under this part's anchor.
Task<void> CloudLibraryListing::revokeMeetings(std::vector<std::string> meetingIDs, bool gone) {
    return revokeFromLibrary(anchor_, std::move(meetingIDs), gone);
}

// ---- Loading the library ----

void CloudLibraryListing::loadLibrary(bool more) {
    // The list state is read and written without locks, so this must run on the main queue.
    ctx_.requireMain("CloudLibrary::loadLibrary");
    // One library load at a time: a call while `loading` is set is ignored, as is one with no
    // session or cache.
    if (!ctx_.state.session || !ctx_.cache || ctx_.state.loading)
        return;
    // A new ticket makes any earlier load non-current; isCurrentLoad rejects it at its next check.
    const LoadTicket ticket = ctx_.takeLoadTicket();
    // Only `more` continues from the stored cursor; a first load starts from no cursor.
    std::optional<std::string> cursor = more ? ctx_.state.nextCursor : std::nullopt;
    ctx_.state.loading = true;
    ctx_.state.message.clear();
    ctx_.notify();
    // The handle of an earlier load is let go, not cancelled; its ticket is no longer current.
    ctx_.loadTask =
        spawn(*ctx_.deps.mainQueue, libraryLoad(anchor_, ticket, more, ctx_.cache, ctx_.state.workspaceID,
                                                std::move(cursor), *ctx_.state.session));
}

Task<void> CloudLibraryListing::libraryLoad(AnchorRef anchor, LoadTicket ticket, bool more,
                                            std::shared_ptr<MeetingCache> cache, std::string workspaceID,
                                            std::optional<std::string> cursor, DeviceSession session) {
    CloudLibraryListing* self = anchor->part;
    // Refreshes `self` by reference. It must be called after every wait before `self` is used
    // again.
    auto current = [&anchor, &ticket, &self] {
        self = anchor->part;
        return self && self->ctx_.isCurrentLoad(ticket);
    };
    if (!current())
        co_return;
    Executor& actors = self->ctx_.actors();
    Executor& network = self->ctx_.network();
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;

    // The offline copy first, while its lease holds.
    if (!more && self->ctx_.state.meetings.empty()) {
        const Date at = self->ctx_.now();
        auto readCopy = [cache, at] { return cache->loadWithLease<MeetingLibraryPage>(libraryKey, at); };
        Outcome<MeetingCache::Leased<MeetingLibraryPage>> read = co_await attemptOn(actors, readCopy);
        // A missing file is the normal case of no copy yet and is not logged.
        if (!read.missingFile())
            read.drop("reading the offline library");
        if (!current())
            co_return;
        MeetingCache::Leased<MeetingLibraryPage>* copy = read.ok() ? &read.value() : nullptr;
        // Shown only before its expiry, and an expiry wait is scheduled for the moment it ends.
        if (copy && self->ctx_.now() < copy->lease.expiresAt) {
            self->ctx_.state.meetings = std::move(copy->value.meetings);
            self->ctx_.state.offline = true;
            self->scheduleLibraryExpiry(copy->lease.expiresAt);
            self->ctx_.notify();
        }
    }

    // Built before the fetch: the meetings already listed plus the selection, with no duplicates.
    std::vector<std::string> toReconcile;
    {
        std::set<std::string> ids;
        for (const MeetingSummary& meeting : self->ctx_.state.meetings)
            ids.insert(meeting.id);
        if (self->ctx_.state.selectedID)
            ids.insert(*self->ctx_.state.selectedID);
        toReconcile.assign(ids.begin(), ids.end());
    }

    // Any failure from here on ends the load through libraryLoadFailed.
    const std::string token = session.token;
    auto fetchPage = [client, workspaceID, cursor, token](std::stop_token stop) {
        return client->libraryPage(workspaceID, cursor, pageSize, token, stop);
    };
    Outcome<MeetingLibraryPage> fetched = co_await attemptOn(network, fetchPage);
    // Every failure from here on goes through libraryLoadFailed, which tells a refused session
    // from being offline.
    if (fetched.failed()) {
        co_await libraryLoadFailed(anchor, ticket, fetched, cache);
        co_return;
    }
    if (!current())
        co_return;
    const MeetingLibraryPage& page = fetched.value();

    CloudMeetingState& state = self->ctx_.state;
    // A first page replaces the list; a further page appends only unknown ids. Example: listed {a,
    // b} and page {b, c} give {a, b, c}.
    if (!more) {
        state.meetings = page.meetings;
    } else {
        std::set<std::string> listed;
        for (const MeetingSummary& meeting : state.meetings)
            listed.insert(meeting.id);
        for (const MeetingSummary& meeting : page.meetings)
            if (!listed.count(meeting.id))
                state.meetings.push_back(meeting);
    }
    state.nextCursor = page.next_cursor;
    state.hasMore = state.nextCursor.has_value();
    state.offline = false;
    const Date validatedAt = self->ctx_.now();
    // Within this code the lease can only shrink. Example: with 3600 held, a page granting 600
    // leaves 600, and a later page granting 7200 still leaves 600.
    state.offlineLease = std::min(pageAllowance(page), state.offlineLease);
    const double lease = state.offlineLease;
    // With no lease, no expiry wait is scheduled and the list is not stored offline.
    if (lease > 0)
        self->scheduleLibraryExpiry(validatedAt.adding(lease));

    std::vector<std::string> pageIDs;
    for (const MeetingSummary& meeting : page.meetings)
        pageIDs.push_back(meeting.id);
    // Restoring ids that were never revoked changes nothing: the sealed set is rewritten
    // only when one of them is in it.
    auto restore = [cache, pageIDs] {
        const auto revoked = cache->revocations();
        if (std::any_of(pageIDs.begin(), pageIDs.end(),
                        [&](const std::string& id) { return revoked.contains(id); }))
            cache->restore(pageIDs);
    };
    // A failed restore ends the load like a failed request.
    Outcome<void> restored = co_await attemptOn(actors, restore);
    if (restored.failed()) {
        co_await libraryLoadFailed(anchor, ticket, restored, cache);
        co_return;
    }
    if (!current())
        co_return;

    // The ids go in batches of reconcileBatch. Example: 250 ids make the batches [0,100),
    // [100,200) and [200,250).
    for (std::size_t start = 0; start < toReconcile.size(); start += reconcileBatch) {
        const std::size_t end = std::min(toReconcile.size(), start + reconcileBatch);
        std::vector<std::string> batch(toReconcile.begin() + std::ptrdiff_t(start),
                                       toReconcile.begin() + std::ptrdiff_t(end));
        auto reconcile = [client, batch, token](std::stop_token stop) {
            return client->reconcile(batch, token, stop);
        };
        Outcome<MeetingReconciliation> answer = co_await attemptOn(network, reconcile);
        if (answer.failed()) {
            co_await libraryLoadFailed(anchor, ticket, answer, cache);
            co_return;
        }
        if (!current())
            co_return;
        std::vector<std::string> removed = std::move(answer.value().removed_ids);
        // The service's own list of meetings removed since: gone.
        Task<void> revocation = revokeFromLibrary(anchor, removed, true);
        // The revocation is awaited as a task; its failure ends the load like a failed request.
        Outcome<void> revoked = co_await attempt(revocation);
        if (revoked.failed()) {
            co_await libraryLoadFailed(anchor, ticket, revoked, cache);
            co_return;
        }
        if (!current())
            co_return;
    }

    // A copy is stored only while a lease is granted, with the lease that copy may be trusted for.
    if (lease > 0) {
        MeetingLibraryPage copy;
        // The stored copy keeps the whole merged list and cursor, not just the last page.
        copy.contract_version = 1;
        copy.meetings = self->ctx_.state.meetings;
        copy.next_cursor = self->ctx_.state.nextCursor;
        copy.as_of = page.as_of;
        copy.offline_access_seconds = lease;
        auto store = [cache, copy = std::move(copy), validatedAt, lease] {
            cache->store(copy, libraryKey, validatedAt, lease);
        };
        Outcome<void> stored = co_await attemptOn(actors, store);
        if (stored.failed()) {
            co_await libraryLoadFailed(anchor, ticket, stored, cache);
            co_return;
        }
        if (!current())
            co_return;
        // If storing took until the lease ended, the lists are cleared as the expiry would have
        // done. Example: validatedAt T and lease 60, with the store finishing at T+61, clears
        // them.
        if (self->ctx_.now() >= validatedAt.adding(lease)) {
            self->ctx_.state.meetings.clear();
            self->ctx_.state.searchResults.clear();
        }
    }
    if (!current())
        co_return;
    // `loading` ends only after every step, so no second load starts halfway.
    self->ctx_.state.loading = false;
    self->ctx_.notify();
}

Task<void> CloudLibraryListing::libraryLoadFailed(AnchorRef anchor, LoadTicket ticket, Failure failure,
                                                  std::shared_ptr<MeetingCache> cache) {
    CloudLibraryListing* self = anchor->part;
    // A load that was overtaken or cancelled ends without a word.
    if (!self || !self->ctx_.isCurrentLoad(ticket))
        co_return;
    const std::optional<int> status = serviceStatus(failure);
    // A 401 asks to sign in; a 403 reports that access was removed. Both empty the cache, and only
    // a 401 sets signInNeeded.
    if (status == 401 || status == 403) {
        auto purge = [cache] { cache->purge(); };
        Outcome<void> purged = co_await attemptOn(self->ctx_.actors(), purge);
        // The session ends all the same.
        purged.drop("emptying the cache of a refused session");
        self = anchor->part;
        if (!self || !self->ctx_.isCurrentLoad(ticket))
            co_return;
        // Runs only if the ticket is still current after the purge; an overtaken load leaves the
        // newer one's state alone.
        self->steps_.reset();
        self->ctx_.state.message = self->ctx_.localized(
            *status == 401 ? cloud_sentences::librarySignIn : cloud_sentences::libraryAccessRemoved);
        self->ctx_.state.signInNeeded = *status == 401;
        self->ctx_.notify();
        co_return;
    }
    // Any other failure keeps what is shown, marks it offline and lets a new load start.
    self->ctx_.state.offline = true;
    self->ctx_.state.message = self->ctx_.localized(cloud_sentences::libraryOffline);
    self->ctx_.state.loading = false;
    self->ctx_.notify();
}

void CloudLibraryListing::scheduleLibraryExpiry(Date expiresAt) {
    // Only one expiry wait is kept; a new lease replaces the earlier wait.
    libraryExpiryTask_.cancel();
    libraryExpiryTask_ =
        spawn(*ctx_.deps.mainQueue, libraryExpiry(anchor_, ctx_.state.generation, expiresAt));
}

Task<void> CloudLibraryListing::libraryExpiry(AnchorRef anchor, Uuid generation, Date expiresAt) {
    CloudLibraryListing* self = anchor->part;
    if (!self)
        co_return;
    // The delay is measured on the wall clock and then slept on the continuous clock, so sleep
    // time counts. Example: an expiry 300 seconds ahead sleeps 300 continuous seconds.
    const double seconds = expiresAt.sinceReferenceDate - self->ctx_.now().sinceReferenceDate;
    // A cancelled wait returns false and clears nothing.
    if (!co_await sleepUnlessCancelled(seconds, self->ctx_.deps.continuousNow))
        co_return;
    self = anchor->part;
    if (!self || !self->ctx_.isCurrentGeneration(generation))
        co_return;
    // Only the lists are cleared; the open document has its own expiry.
    self->ctx_.state.meetings.clear();
    self->ctx_.state.searchResults.clear();
    self->ctx_.notify();
}

// ---- Revocation ----

Task<void> CloudLibraryListing::revokeFromLibrary(AnchorRef anchor, std::vector<std::string> meetingIDs,
                                                  bool gone) {
    CloudLibraryListing* self = anchor->part;
    // An empty id list changes nothing.
    if (!self || meetingIDs.empty())
        co_return;
    const Uuid generation = self->ctx_.state.generation;
    if (std::shared_ptr<MeetingCache> cache = self->ctx_.cache) {
        // Each meeting's correction draft is revoked with it. Example: {m1} gives the keys {m1,
        // correctionDraftKey(m1)}.
        std::vector<std::string> keys = meetingIDs;
        for (const std::string& id : meetingIDs)
            keys.push_back(correctionDraftKey(id));
        auto revoke = [cache, keys] { cache->revoke(keys); };
        Outcome<void> sealed = co_await attemptOn(self->ctx_.actors(), revoke);
        // The meetings leave the lists all the same.
        sealed.drop("revoking meetings in the cache");
        self = anchor->part;
        // A newer generation means another session owns the lists, so they are left alone.
        if (!self || !self->ctx_.isCurrentGeneration(generation))
            co_return;
    }
    CloudMeetingState& state = self->ctx_.state;
    std::erase_if(state.meetings,
                  [&](const MeetingSummary& meeting) { return contains(meetingIDs, meeting.id); });
    std::erase_if(state.searchResults,
                  [&](const MeetingSearchPage::Hit& hit) { return contains(meetingIDs, hit.meeting_id); });
    // The selected meeting is closed, and its expiry wait is cancelled first so it cannot fire on
    // the closed document.
    if (state.selectedID && contains(meetingIDs, *state.selectedID)) {
        self->steps_.cancelDocumentExpiry();
        self->steps_.closeDocument();
    }
    // Only a confirmed removal, not a refused access, is reported through onMeetingsGone.
    if (gone && self->ctx_.onMeetingsGone)
        self->ctx_.onMeetingsGone(meetingIDs);
}

// ---- Search ----

void CloudLibraryListing::search(const std::string& query) {
    // Must run on the main queue; without a session the query is ignored.
    ctx_.requireMain("CloudLibrary::search");
    if (!ctx_.state.session)
        return;
    // Every new query, an empty one too, retires the answers still on their way.
    const std::uint64_t serial = ++searchSerial_;
    // A query of only whitespace counts as empty and just clears the hits.
    std::string trimmed = unicode::trimWhitespaceAndNewlines(query);
    if (trimmed.empty()) {
        ctx_.state.searchResults.clear();
        ctx_.notify();
        return;
    }
    spawn(*ctx_.deps.mainQueue,
          searchLibrary(anchor_, ctx_.state.generation, serial, std::move(trimmed), *ctx_.state.session));
}

Task<void> CloudLibraryListing::searchLibrary(AnchorRef anchor, Uuid generation, std::uint64_t serial,
                                              std::string query, DeviceSession session) {
    CloudLibraryListing* self = anchor->part;
    if (!self)
        co_return;
    std::shared_ptr<NativeMeetingClient> client = self->ctx_.deps.client;
    // The workspace is taken as it is when the search starts.
    const std::optional<std::string> workspaceID = self->ctx_.state.workspaceID;
    const std::string token = session.token;
    auto ask = [client, query, workspaceID, token](std::stop_token stop) {
        return client->search(query, workspaceID, token, stop);
    };
    Outcome<MeetingSearchPage> page = co_await attemptOn(self->ctx_.network(), ask);
    self = anchor->part;
    // An answer is dropped when a newer query raised the serial or the generation changed.
    if (!self || !self->ctx_.isCurrentGeneration(generation) || self->searchSerial_ != serial)
        co_return;
    if (page.ok()) {
        self->ctx_.state.searchResults = std::move(page.value().results);
        // A truncated page shows a sentence; a full one clears any earlier message.
        self->ctx_.state.message =
            page.value().truncated ? self->ctx_.localized(cloud_sentences::searchTruncated) : std::string();
    } else {
        // Any failure, whatever its status, clears the hits and shows the offline search sentence;
        // the session is not ended here.
        self->ctx_.state.searchResults.clear();
        self->ctx_.state.message = self->ctx_.localized(cloud_sentences::searchOffline);
    }
    self->ctx_.notify();
}

} // namespace nuvel
