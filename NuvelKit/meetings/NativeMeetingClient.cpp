/*
 * Implements the meeting client's JSON operations. Each public method first checks its arguments
 * (ids, allowed values, list sizes), then builds a path under the API root fixed by the
 * constructor and hands it to send. send adds the bearer and JSON headers, applies the size and
 * timeout limits, and either returns a 2xx body or throws. The reading operations turn that body
 * into a typed document through decodeBody; the others discard it. document is the only method
 * that runs two requests at once, and it shares one stop source between them.
 */
#include "NuvelKit/meetings/NativeMeetingClient.hpp"

#include "NuvelKit/service/ServiceAddress.hpp"
#include "NuvelKit/store/RecordingError.hpp"
#include "NuvelKit/support/Json.hpp"
#include "NuvelKit/support/Unicode.hpp"
#include "NuvelKit/support/Url.hpp"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace nuvel {
namespace {

// Marked noreturn so that callers such as authorization can call it on a failing branch with no
// return statement after it.
[[noreturn]] void invalidTransport() {
    throw RecordingError(RecordingError::Code::invalidTransport);
}

// A view over the bytes with no copy, valid only while `bytes` lives. In decodeBody the bytes are
// the temporary returned by send, which lives until the whole call expression ends, so decode
// reads live memory.
std::string_view textOf(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes jsonBody(const std::string& text) {
    return bytesOf(text);
}

// T must offer a static decode taking the body text; a body that does not decode throws from
// there, after the request has already succeeded.
template <class T> T decodeBody(const Bytes& body) {
    return T::decode(textOf(body));
}

// Does no checking of its own: every caller runs requireSafeID on the id first, so the id stays
// one path segment.
std::string meetingPath(std::string_view id) {
    return "meetings/" + std::string(id);
}

} // namespace

NativeMeetingClient::NativeMeetingClient(std::string origin, std::shared_ptr<HttpTransport> transport)
    : origin_(std::move(origin)), transport_(std::move(transport)) {
    // Checked before the origin is parsed, so a missing transport is reported even when the origin
    // is also bad.
    if (!transport_)
        throw std::invalid_argument("NativeMeetingClient needs a transport");
    std::optional<Url> url = Url::parse(origin_);
    if (!url || !isServiceOrigin(*url))
        throw std::invalid_argument("not a service origin: " + origin_);
    std::string_view base = origin_;
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    apiRoot_ = std::string(base) + "/api/";
}

void NativeMeetingClient::requireSafeID(std::string_view id) {
    requireSafePathIdentifier(id);
}

std::string NativeMeetingClient::authorization(std::string_view token) {
    // A line break or NUL in a header value would let the token write headers of its own.
    if (isUnsafeHeaderText(token))
        invalidTransport();
    return "Bearer " + std::string(token);
}

// Builds the request, sends it through the transport and sorts the answer into a returned body or
// a thrown error.
Bytes NativeMeetingClient::send(std::string_view path, std::string_view method, const QueryItems& query,
                                std::optional<Bytes> body, std::string_view token,
                                std::stop_token stop) const {
    HttpRequest request;
    request.method = std::string(method);
    // Names and values are percent-encoded over the unreserved set: a "+" or "/" in a search
    // text or cursor reaches the service as written.
    request.url = apiRoot_ + std::string(path);
    if (!query.empty())
        request.url += "?" + encodeQuery(query);
    request.headers = {{"Authorization", authorization(token)}, {"Accept", "application/json"}};
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.headers.emplace_back("Content-Length", std::to_string(body->size()));
    }
    request.body = std::move(body);
    request.idleTimeoutSeconds = idleTimeoutSeconds;
    request.totalTimeoutSeconds = documentTimeoutSeconds;
    // Error bodies are held to the same cap: the code and revision are read from them.
    request.maxBodyBytes = maxBodyBytes;

    HttpResponse response = transport_->send(request, stop);

    // A status outside three digits is treated as a broken answer rather than a service error.
    if (response.status < 100 || response.status > 999)
        invalidTransport();
    // Checked before the 2xx test, so an oversized success body is refused as well as an oversized
    // error body.
    if (response.bodyTooLarge)
        invalidTransport();
    if (response.status >= 200 && response.status <= 299)
        return std::move(response.body);
    // The header value lives in `retryAfter` until fromResponse returns, so the view passed to it
    // stays valid.
    std::optional<std::string> retryAfter = response.header("Retry-After");
    throw MeetingClientError::fromResponse(response.status, response.body,
                                           retryAfter ? std::optional<std::string_view>(*retryAfter)
                                                      : std::nullopt);
}

MeetingLibraryPage NativeMeetingClient::libraryPage(std::string_view workspaceID,
                                                    const std::optional<std::string>& cursor,
                                                    std::int64_t limit, std::string_view token,
                                                    std::stop_token stop) const {
    // Out-of-range limits are pulled in rather than refused: 0 is sent as "1" and 500 as "100".
    QueryItems query{{"workspace_id", std::string(workspaceID)},
                     {"limit", std::to_string(std::clamp<std::int64_t>(limit, 1, 100))}};
    if (cursor)
        query.emplace_back("cursor", *cursor);
    return decodeBody<MeetingLibraryPage>(send("meetings", "GET", query, std::nullopt, token, stop));
}

MeetingSearchPage NativeMeetingClient::search(std::string_view text,
                                              const std::optional<std::string>& workspaceID,
                                              std::string_view token, std::stop_token stop) const {
    // Only the text is cut to 200 grapheme clusters; a shorter text goes out unchanged.
    QueryItems query{{"q", unicode::graphemePrefix(text, 200)}};
    if (workspaceID)
        query.emplace_back("workspace_id", *workspaceID);
    return decodeBody<MeetingSearchPage>(send("search", "GET", query, std::nullopt, token, stop));
}

MeetingSummary NativeMeetingClient::meeting(std::string_view meetingID, std::string_view token,
                                            std::stop_token stop) const {
    requireSafeID(meetingID);
    return decodeBody<MeetingSummary>(send(meetingPath(meetingID), "GET", {}, std::nullopt, token, stop));
}

MeetingTranscriptDocument NativeMeetingClient::transcript(std::string_view meetingID, std::string_view layer,
                                                          std::string_view token,
                                                          std::stop_token stop) const {
    // The layer is checked before the id, so a bad layer is reported as invalidTransport even when
    // the id is bad too.
    if (layer != "raw" && layer != "corrected")
        invalidTransport();
    requireSafeID(meetingID);
    return decodeBody<MeetingTranscriptDocument>(send(meetingPath(meetingID) + "/transcript", "GET",
                                                      {{"layer", std::string(layer)}}, std::nullopt, token,
                                                      stop));
}

MeetingNotesDocument NativeMeetingClient::notes(std::string_view meetingID, std::string_view token,
                                                std::stop_token stop) const {
    requireSafeID(meetingID);
    return decodeBody<MeetingNotesDocument>(
        send(meetingPath(meetingID) + "/notes", "GET", {}, std::nullopt, token, stop));
}

NativeMeetingDocument NativeMeetingClient::document(const MeetingSummary& summary, std::string_view token,
                                                    std::stop_token stop) const {
    // Checked here as well, so that a bad id or token starts no second thread.
    requireSafeID(summary.id);
    // The returned header is discarded; the call is made only so that a bad token throws here.
    authorization(token);

    // One stop source for both requests: the caller's stop reaches both, and a failed transcript
    // stops the notes request that is still in flight.
    std::stop_source both;
    // If `stop` was already requested, the callback runs while it is being constructed, so `both`
    // is stopped before either request starts.
    std::stop_callback forward(stop, [&both] { both.request_stop(); });
    // Owned copies: the notes thread reads them by reference, and every path out of this function
    // waits for that thread first.
    const std::string id = summary.id;
    const std::string bearer(token);
    std::future<MeetingNotesDocument> notesTask =
        std::async(std::launch::async, [this, &id, &bearer, notesStop = both.get_token()] {
            return notes(id, bearer, notesStop);
        });

    std::optional<MeetingTranscriptDocument> corrected;
    try {
        // The transcript runs on this thread while the notes request runs on the other.
        corrected = transcript(id, "corrected", bearer, both.get_token());
    } catch (...) {
        // The notes thread is stopped and waited for before rethrowing, so it never outlives `id`
        // and `bearer`. Its result or its error is dropped, and the transcript's error is the one
        // thrown.
        both.request_stop();
        notesTask.wait();
        throw;
    }
    // get() rethrows a notes failure here, after the corrected transcript has been fetched.
    MeetingNotesDocument notesDocument = notesTask.get();
    // The last member is left empty here.
    return NativeMeetingDocument{summary, std::move(*corrected), std::move(notesDocument), std::nullopt};
}

MeetingRevisionResult NativeMeetingClient::revise(std::string_view meetingID,
                                                  const MeetingRevisionRequest& request,
                                                  std::string_view token, std::stop_token stop) const {
    requireSafeID(meetingID);
    return decodeBody<MeetingRevisionResult>(
        send(meetingPath(meetingID) + "/revision", "PATCH", {}, jsonBody(request.encode()), token, stop));
}

void NativeMeetingClient::rename(std::string_view meetingID, std::string_view title, std::string_view token,
                                 std::stop_token stop) const {
    requireSafeID(meetingID);
    json::Ordered body = json::Ordered::object();
    body["title"] = std::string(title);
    // Any response body is ignored; only a non-2xx answer or a transport failure reaches the
    // caller.
    send(meetingPath(meetingID), "PATCH", {}, jsonBody(json::dump(body)), token, stop);
}

void NativeMeetingClient::deleteMeeting(std::string_view meetingID, std::string_view token,
                                        std::stop_token stop) const {
    requireSafeID(meetingID);
    send(meetingPath(meetingID), "DELETE", {}, std::nullopt, token, stop);
}

MeetingReconciliation NativeMeetingClient::reconcile(const std::vector<std::string>& meetingIDs,
                                                     std::string_view token, std::stop_token stop) const {
    // The count is checked before any id, so 101 ids are refused without looking at them.
    if (meetingIDs.size() > 100)
        invalidTransport();
    std::string joined;
    // Ids are joined with commas: ["a", "b"] is sent as ids=a,b. An empty list still sends the ids
    // item, with an empty value.
    for (const std::string& id : meetingIDs) {
        requireSafeID(id);
        if (!joined.empty())
            joined.push_back(',');
        joined += id;
    }
    return decodeBody<MeetingReconciliation>(
        send("meetings/reconcile", "GET", {{"ids", joined}}, std::nullopt, token, stop));
}

MeetingSharingDocument NativeMeetingClient::sharing(std::string_view meetingID, std::string_view token,
                                                    std::stop_token stop) const {
    requireSafeID(meetingID);
    return decodeBody<MeetingSharingDocument>(
        send(meetingPath(meetingID) + "/sharing", "GET", {}, std::nullopt, token, stop));
}

void NativeMeetingClient::addShare(std::string_view meetingID, const MeetingShareRequest& request,
                                   std::string_view token, std::stop_token stop) const {
    requireSafeID(meetingID);
    send(meetingPath(meetingID) + "/shares", "POST", {}, jsonBody(request.encode()), token, stop);
}

void NativeMeetingClient::removeShare(std::string_view meetingID, std::string_view shareID,
                                      std::string_view token, std::stop_token stop) const {
    requireSafeID(meetingID);
    // The share id is checked as well because it becomes its own path segment.
    requireSafeID(shareID);
    send(meetingPath(meetingID) + "/shares/" + std::string(shareID), "DELETE", {}, std::nullopt, token, stop);
}

MeetingJSON NativeMeetingClient::createLink(std::string_view meetingID, int days, bool includeAudio,
                                            std::string_view token, std::stop_token stop) const {
    // Only 1, 7 or 30 days are accepted; any other value is refused before the id is checked and
    // before anything is sent.
    if (days != 1 && days != 7 && days != 30)
        invalidTransport();
    requireSafeID(meetingID);
    // The day count is passed to number as a double, so 7 becomes 7.0 before encoding.
    MeetingJSON body = MeetingJSON::object({{"expires_days", MeetingJSON::number(double(days))},
                                            {"include_audio", MeetingJSON::boolean(includeAudio)}});
    return decodeBody<MeetingJSON>(
        send(meetingPath(meetingID) + "/links", "POST", {}, jsonBody(body.encode()), token, stop));
}

void NativeMeetingClient::revokeLink(std::string_view meetingID, std::string_view linkID,
                                     std::string_view token, std::stop_token stop) const {
    requireSafeID(meetingID);
    // Like the meeting id, the link id must stay one path segment.
    requireSafeID(linkID);
    send(meetingPath(meetingID) + "/links/" + std::string(linkID), "DELETE", {}, std::nullopt, token, stop);
}

MeetingJSON NativeMeetingClient::settings(std::string_view token, std::stop_token stop) const {
    return decodeBody<MeetingJSON>(send("settings", "GET", {}, std::nullopt, token, stop));
}

void NativeMeetingClient::updateSettings(int retentionDays, std::string_view token,
                                         std::stop_token stop) const {
    // Any value other than 7, 30, 90 or 365 is refused before the request is built.
    if (retentionDays != 7 && retentionDays != 30 && retentionDays != 90 && retentionDays != 365)
        invalidTransport();
    json::Ordered body = json::Ordered::object();
    body["retention_days"] = retentionDays;
    send("settings", "PUT", {}, jsonBody(json::dump(body)), token, stop);
}

} // namespace nuvel
