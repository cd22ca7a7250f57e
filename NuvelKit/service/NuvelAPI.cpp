/*
 * Wraps the service's device, meeting, audio and notepad endpoints around an injected
 * HttpTransport. Each operation checks its identifiers and builds the path and any JSON body. send
 * then adds the base URL, timeouts, body cap, bearer token and content headers, runs the exchange
 * and returns the body of a 2xx answer. Any other answer leaves send as an exception: an
 * impossible status or an over-cap body as RecordingError, a notepad 409 with the conflict
 * envelope as NotepadConflict, and anything else as APIError. Operations parse the returned bytes
 * into their result types, and saveNotepad alone returns the conflict as a value.
 */
#include "NuvelKit/service/NuvelAPI.hpp"

#include "NuvelKit/service/APIError.hpp"
#include "NuvelKit/service/NotepadConflict.hpp"
#include "NuvelKit/store/RecordingError.hpp"
#include "NuvelKit/support/Json.hpp"

#include <stdexcept>

namespace nuvel {
namespace {

[[noreturn]] void fail(RecordingError::Code code) {
    throw RecordingError(code);
}

void requireSafeIdentifier(std::string_view identifier) {
    requireSafePathIdentifier(identifier);
}

// Takes an optional so that a failed Url::parse in the string constructor is refused with the same
// exception as a URL that is not a service origin.
Url requireOrigin(std::optional<Url> url) {
    if (!url || !isServiceOrigin(*url))
        throw std::invalid_argument("the service origin must be https, or http on a loopback host");
    return *url;
}

std::string jsonText(const json::Ordered& value) {
    return json::dump(value);
}

json::Value parseBody(const Bytes& body) {
    return json::parse(ByteView(body));
}

// The service's error code from an error body: "error"."code" when "error" is an object,
// else "error" itself when it is a string; "unknown" for anything else or an unsafe code.
std::string errorCodeOf(const Bytes& body) {
    // A body that fails to parse, such as a proxy's HTML page, yields "unknown" instead of letting
    // a parse error leave send.
    json::Value document;
    try {
        document = json::parse(ByteView(body));
    } catch (const json::JsonError&) {
        return "unknown";
    }
    if (!document.is_object())
        return "unknown";
    auto error = document.find("error");
    if (error == document.end())
        return "unknown";
    // Example: {"error":{"code":"not_found"}} gives "not_found", while {"error":"Not Found"} gives
    // "unknown" because normalizedCode refuses capitals and spaces.
    if (error->is_object()) {
        auto code = error->find("code");
        if (code != error->end() && code->is_string())
            return APIError::normalizedCode(code->get<std::string>());
        return "unknown";
    }
    if (error->is_string())
        return APIError::normalizedCode(error->get<std::string>());
    return "unknown";
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

NuvelAPI::NuvelAPI(const Url& origin, std::shared_ptr<HttpTransport> transport)
    : origin_(requireOrigin(origin)), transport_(std::move(transport)) {
    if (!transport_)
        throw std::invalid_argument("NuvelAPI needs a transport");
    baseURL_ = origin_.string();
    if (!baseURL_.empty() && baseURL_.back() == '/')
        baseURL_.pop_back();
}

// The parsed URL is checked here and again by the delegated constructor; both checks see the same
// URL.
NuvelAPI::NuvelAPI(std::string_view origin, std::shared_ptr<HttpTransport> transport)
    : NuvelAPI(requireOrigin(Url::parse(origin)), std::move(transport)) {}

Bytes NuvelAPI::send(std::string_view path, std::string_view method, std::optional<std::string_view> token,
                     std::optional<ByteView> body, bool audio, const QueryItems& query,
                     std::stop_token stop) {
    HttpRequest request;
    request.method = std::string(method);
    request.url = baseURL_ + "/api/" + std::string(path);
    if (!query.empty())
        request.url += "?" + encodeQuery(query);
    // The path is built by the operations from checked identifiers; anything that does not
    // form a URL is a mistake in the calling code.
    if (!Url::parse(request.url))
        throw std::invalid_argument("request path does not form a URL");
    request.idleTimeoutSeconds = idleTimeoutSeconds;
    // Audio parts and JSON documents get separate total limits, while the idle limit and the body
    // cap are the same for both.
    request.totalTimeoutSeconds = audio ? partTimeoutSeconds : documentTimeoutSeconds;
    request.maxBodyBytes = maximumBodyBytes;

    if (token) {
        // A token with a line break would let its holder add headers of their own.
        if (isUnsafeHeaderText(*token))
            fail(RecordingError::Code::invalidTransport);
        request.headers.emplace_back("Authorization", "Bearer " + std::string(*token));
    }
    if (body) {
        request.headers.emplace_back("Content-Type", audio ? "audio/mp4" : "application/json");
        request.headers.emplace_back("Content-Length", std::to_string(body->size()));
        // A part is sent from the caller's bytes; the small documents are copied.
        if (audio)
            request.borrowedBody = *body;
        else
            request.body = Bytes(body->begin(), body->end());
    }

    // TransportError and Cancelled from the transport are not caught here and leave send as they
    // are.
    HttpResponse response = transport_->send(request, stop);

    // A status outside 100..999 is no usable HTTP status, so it counts as a broken transport
    // rather than an APIError.
    if (response.status < 100 || response.status > 999)
        fail(RecordingError::Code::invalidTransport);
    // Error bodies are held to the same cap as answers: a service that streams without end
    // must not fill the memory either way.
    if (response.bodyTooLarge)
        fail(RecordingError::Code::invalidTransport);

    // Only a 409 on a path ending in "/notepad" is tried as a conflict; any other 409 falls
    // through to APIError below.
    if (response.status == 409 && endsWith(path, "/notepad")) {
        std::optional<NotepadConflict> conflict;
        try {
            // The envelope is parsed inside the try but thrown after it, so that only a failed
            // parse of the envelope is treated as an ordinary 409.
            conflict.emplace(NotepadConflict::fromEnvelope(ByteView(response.body)));
        } catch (const json::JsonError&) {
            // Not the conflict envelope: an ordinary 409.
        }
        if (conflict)
            throw *conflict;
    }
    if (response.status >= 200 && response.status <= 299)
        return std::move(response.body);

    std::optional<double> retryAfter;
    // An unreadable Retry-After gives no delay; the APIError is still thrown with the status and
    // code.
    if (auto header = response.header("Retry-After"))
        retryAfter = APIError::parseRetryAfter(*header);
    throw APIError(response.status, errorCodeOf(response.body), retryAfter);
}

DeviceSession NuvelAPI::exchangeCode(std::string_view code, std::string_view verifier,
                                     std::string_view deviceName, std::stop_token stop) {
    json::Ordered document = json::Ordered::object();
    document["code"] = std::string(code);
    document["verifier"] = std::string(verifier);
    document["name"] = std::string(deviceName);
    const std::string text = jsonText(document);
    // Sent without a token, since this call is what obtains the device session.
    Bytes answer = send("device/token", "POST", std::nullopt, viewOf(text), false, {}, stop);
    return DeviceSession::fromJson(parseBody(answer));
}

NativeBootstrap NuvelAPI::bootstrap(std::string_view token, const std::optional<std::string>& workspaceID,
                                    std::stop_token stop) {
    QueryItems query;
    // Without a workspace the query stays empty, and send adds no "?" at all.
    if (workspaceID)
        query.emplace_back("workspace_id", *workspaceID);
    Bytes answer = send("bootstrap", "GET", token, std::nullopt, false, query, stop);
    return NativeBootstrap::fromJson(parseBody(answer));
}

NativeUploadStatus NuvelAPI::uploadStatus(std::string_view meetingID, std::string_view token,
                                          std::stop_token stop) {
    requireSafeIdentifier(meetingID);
    Bytes answer =
        send("meetings/" + std::string(meetingID) + "/upload", "GET", token, std::nullopt, false, {}, stop);
    return NativeUploadStatus::fromJson(parseBody(answer));
}

NativeHeartbeat NuvelAPI::heartbeat(std::string_view meetingID, std::string_view token,
                                    std::stop_token stop) {
    requireSafeIdentifier(meetingID);
    // The heartbeat posts "{}" so that it goes out with a JSON content type and a body length.
    Bytes answer = send("meetings/" + std::string(meetingID) + "/heartbeat", "POST", token, viewOf("{}"),
                        false, {}, stop);
    return NativeHeartbeat::fromJson(parseBody(answer));
}

void NuvelAPI::revokeDevice(std::string_view token, std::stop_token stop) {
    // The answer body is ignored; only the exceptions from send report a failure.
    send("device/revoke", "POST", token, std::nullopt, false, {}, stop);
}

CreatedMeeting NuvelAPI::createMeeting(const CreateMeetingRequest& request, std::string_view token,
                                       std::stop_token stop) {
    const std::string text = jsonText(request.toJson());
    Bytes answer = send("meetings", "POST", token, viewOf(text), false, {}, stop);
    CreatedMeeting created = CreatedMeeting::fromJson(parseBody(answer));
    // An answer with partBytes outside 1..maximumPartBytes, or with no positive maxParts, is
    // refused as a broken transport instead of being returned.
    if (created.partBytes < 1 || created.partBytes > maximumPartBytes || created.maxParts <= 0)
        fail(RecordingError::Code::invalidTransport);
    return created;
}

void NuvelAPI::uploadPart(std::string_view meetingID, std::int64_t index, ByteView bytes,
                          std::string_view token, std::stop_token stop) {
    // A negative index or an empty part is refused before anything is sent.
    if (index < 0)
        fail(RecordingError::Code::invalidTransport);
    if (bytes.empty())
        fail(RecordingError::Code::invalidTransport);
    requireSafeIdentifier(meetingID);
    // Example: index 3 goes to "meetings/<id>/audio/3". audio=true makes send borrow the caller's
    // bytes without a copy and use the part timeout.
    send("meetings/" + std::string(meetingID) + "/audio/" + std::to_string(index), "PUT", token, bytes, true,
         {}, stop);
}

void NuvelAPI::commitUpload(std::string_view meetingID, std::int64_t parts, std::string_view sha256,
                            std::string_view token, std::stop_token stop) {
    requireSafeIdentifier(meetingID);
    json::Ordered document = json::Ordered::object();
    document["parts"] = parts;
    document["sha256"] = std::string(sha256);
    const std::string text = jsonText(document);
    // The commit body is {"parts":N,"sha256":...}, and its answer is ignored.
    send("meetings/" + std::string(meetingID) + "/commit", "POST", token, viewOf(text), false, {}, stop);
}

NotepadSaveResult NuvelAPI::saveNotepad(std::string_view meetingID, std::int64_t base,
                                        const std::vector<NotepadLine>& lines, std::string_view token,
                                        std::stop_token stop) {
    // The identifier check also sits inside the try, but only a NotepadConflict, which send throws
    // for the conflict envelope, is caught.
    try {
        requireSafeIdentifier(meetingID);
        json::Ordered document = json::Ordered::object();
        document["base"] = base;
        json::Ordered list = json::Ordered::array();
        for (const NotepadLine& line : lines)
            list.push_back(line.toJson());
        document["lines"] = std::move(list);
        const std::string text = jsonText(document);
        Bytes answer = send("meetings/" + std::string(meetingID) + "/notepad", "PUT", token, viewOf(text),
                            false, {}, stop);
        json::Value saved = parseBody(answer);
        // A saved answer is read for its integer "revision".
        return NotepadSaved{json::Reader(saved).int64("revision")};
    } catch (const NotepadConflict& conflict) {
        // The conflict comes back as a value holding the service's current revision and lines, so
        // the caller gets it as a result rather than an exception.
        return NotepadConflicted{conflict.revision(), conflict.lines()};
    }
}

RemoteMeeting NuvelAPI::meeting(std::string_view meetingID, std::string_view token, std::stop_token stop) {
    requireSafeIdentifier(meetingID);
    Bytes answer = send("meetings/" + std::string(meetingID), "GET", token, std::nullopt, false, {}, stop);
    return RemoteMeeting::fromJson(parseBody(answer));
}

} // namespace nuvel
