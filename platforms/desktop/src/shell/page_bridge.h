#pragma once

// What travels between the page and the host without any window code: the
// page's host object, the invoke path and its origin rule, the answer and
// event texts, and the outbox that keeps telemetry from queueing up.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.h"

namespace ovrin {

inline constexpr std::string_view kAppOrigin = "ovrin://localhost";
// Invocations are POSTs to this path of the page's own origin, followed by the command name.
inline constexpr std::string_view kInvokePath = "/__ipc/";
// The global the page finds the host under: { invoke(cmd, args), listen(event, handler) }.
inline constexpr std::string_view kHostObjectName = "__OVRIN__";

// The script message handler listen() reports each subscribed event name to.
inline constexpr const char* kListenMessageHandler = "ovrinListen";

// The document-start script that defines the host object.
std::string host_object_script();

// The command name of an invoke address, or none for any other address.
std::optional<std::string> invoke_command_of(std::string_view uri);

// Only the page's own origin may invoke. The web view sends no Origin header
// for a request of the page to its own origin, and one ("null" for sandboxed
// frames) for every other requester: an Origin header must be the app origin,
// a Referer must lie under it, and the view must show a page of the app origin.
bool may_invoke(std::optional<std::string_view> origin_header,
                std::optional<std::string_view> referer_header, std::string_view view_uri);
std::string invoke_refused_text(std::optional<std::string_view> origin_header);

// {"ok":true,"value":<result>} or {"ok":false,"error":"<text>"}.
std::string answer_envelope(const CommandOutcome& outcome);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

// Events waiting for the main thread. Telemetry has one slot: a newer payload
// replaces an unsent one, and none is sent while the page has not finished
// handling the previous one. Every other event is sent in order.
class EventOutbox {
public:
    // From any thread. True when the caller must schedule a flush on the main thread.
    bool push(std::string_view event, std::string payload_json);
    // On the main thread: the scripts to run now. `telemetry_sent` tells
    // whether one of them is the telemetry script (its completion must be reported).
    std::vector<std::string> take(bool& telemetry_sent);
    // The page has handled the telemetry script. True when a flush is needed.
    bool telemetry_done();

private:
    std::mutex mutex_;
    std::deque<std::string> ordered_;
    std::optional<std::string> telemetry_;
    bool telemetry_in_flight_ = false;
    bool flush_scheduled_ = false;
};

}  // namespace ovrin
