/*
 * Implements the case-insensitive header lookup on a logged request and the factory functions that
 * build StandinFault values. Every factory ends in one of two builders: respond fills status, body
 * and content type for a respond action, while acting sets only the action and leaves the other
 * fields at their defaults. error, htmlPage and redirect go through respond; delayed and the drop,
 * lose, hold and trickle helpers go through acting.
 */
#include "tools/standin-service/StandinTypes.hpp"

#include "NuvelKit/support/Json.hpp"

#include <strings.h>

namespace nuvel {

std::optional<std::string> StandinLoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Comparing lengths first makes strncasecmp match whole names only, so "Content" never
        // matches "Content-Type"; the first match in header order wins.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

StandinFault StandinFault::error(int status, std::string code) {
    json::Ordered body = json::Ordered::object();
    // For example, error(409, "conflict") yields the body {"error":{"code":"conflict"}}.
    body["error"] = json::Ordered{{"code", std::move(code)}};
    return respond(status, json::dump(body));
}

StandinFault StandinFault::respond(int status, std::string body, std::string contentType) {
    StandinFault fault;
    fault.action = Action::respond;
    fault.status = status;
    fault.body = std::move(body);
    fault.contentType = std::move(contentType);
    return fault;
}

StandinFault StandinFault::htmlPage(int status) {
    const std::string code = std::to_string(status);
    return respond(status,
                   "<!DOCTYPE html>\n<html><head><title>" + code + " Error</title></head><body><h1>" + code +
                       " Error</h1><p>The server could not answer this request.</p></body></html>\n",
                   "text/html; charset=utf-8");
}

StandinFault StandinFault::redirect(std::string location, int status) {
    // The body and content type are empty, and the chained header call appends Location to the
    // returned fault.
    return respond(status, "", "").header("Location", std::move(location));
}

StandinFault StandinFault::acting(Action action) {
    StandinFault fault;
    fault.action = action;
    return fault;
}

StandinFault StandinFault::delayed(std::chrono::milliseconds wait) {
    // A proceed action with a delay waits, then answers normally.
    StandinFault fault = acting(Action::proceed);
    fault.delay = wait;
    return fault;
}

StandinFault StandinFault::dropConnection() {
    return acting(Action::drop);
}

StandinFault StandinFault::loseAnswer() {
    return acting(Action::lose);
}

StandinFault StandinFault::hold() {
    return acting(Action::hold);
}

StandinFault StandinFault::trickle() {
    return acting(Action::trickle);
}

} // namespace nuvel
