/*
 * Builds the texts exchanged between page and host, judges who may invoke, and queues events for
 * the main thread. A call from the page arrives as an address, yields a command name, and goes
 * back as an envelope that the page script unpacks. Events go the other way: the outbox turns them
 * into scripts that call the page's dispatch function.
 */
#include "shell/page_bridge.h"

#include "bridge/telemetry_pump.h"
#include "text/json_text.h"

namespace ovrin {

// A second run in the same window returns early and keeps the existing listeners. invoke()
// resolves with the value of an ok envelope and throws the error text otherwise. dispatch() walks
// a copy of the list, so a handler that unsubscribes does not make the loop skip the next one, and
// it rethrows a handler's error from a timer so that the remaining handlers still run.
std::string host_object_script() {
    // listen() returns the unlisten function; it also behaves as a promise of
    // it, so a page that awaits the subscription gets an unlisten function too.
    // Handlers receive the event's payload.
    return R"JS((function () {
  "use strict";
  if (window.__OVRIN__) { return; }
  var listeners = Object.create(null);
  function invoke(cmd, args) {
    var body, type;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args; type = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args); type = "application/json";
    }
    return fetch("ovrin://localhost/__ipc/" + encodeURIComponent(String(cmd)), {
      method: "POST", body: body, headers: { "Content-Type": type }, cache: "no-store"
    }).then(function (response) {
      return response.text();
    }, function (error) {
      throw "Invoke transport failed: " + (error && error.message ? error.message : String(error));
    }).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) { return answer.value; }
      throw answer.error;
    });
  }
  function listen(event, handler) {
    var name = String(event);
    var entry = { handler: handler };
    (listeners[name] = listeners[name] || []).push(entry);
    try { window.webkit.messageHandlers.ovrinListen.postMessage(name); } catch (ignored) {}
    function unlisten() {
      var list = listeners[name] || [];
      var at = list.indexOf(entry);
      if (at >= 0) { list.splice(at, 1); }
    }
    var subscribed = Promise.resolve(unlisten);
    var subscription = function () { unlisten(); };
    subscription.then = function (onDone, onError) { return subscribed.then(onDone, onError); };
    subscription.catch = function (onError) { return subscribed.catch(onError); };
    subscription.finally = function (onEnd) { return subscribed.finally(onEnd); };
    return subscription;
  }
  function dispatch(event, payload) {
    var list = (listeners[event] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try { list[i].handler(payload); } catch (error) { setTimeout(function () { throw error; }); }
    }
  }
  Object.defineProperty(window, "__OVRIN__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";
}

std::optional<std::string> invoke_command_of(std::string_view uri) {
    const std::string prefix = std::string(kAppOrigin) + std::string(kInvokePath);
    if (uri.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    auto name = uri.substr(prefix.size());
    // Query and fragment are cut off: "cmd_x?a#b" gives "cmd_x". Without either, npos keeps the
    // whole rest. An address that ends right after the prefix gives an empty name, not none.
    name = name.substr(0, name.find_first_of("?#"));
    // Names are plain ASCII; anything escaped is passed on as sent and meets
    // the exact-name match.
    return std::string(name);
}

bool may_invoke(std::optional<std::string_view> origin_header,
                std::optional<std::string_view> referer_header, std::string_view view_uri) {
    // The trailing slash keeps out hosts that merely start with the origin's text.
    const std::string page_prefix = std::string(kAppOrigin) + "/";
    const auto is_app_page = [&](std::string_view uri) {
        return uri == kAppOrigin || uri.substr(0, page_prefix.size()) == page_prefix;
    };
    // A missing header refuses nothing by itself; the view's address is checked in every case that
    // gets past the headers.
    if (origin_header && *origin_header != kAppOrigin) {
        return false;
    }
    if (referer_header && !is_app_page(*referer_header)) {
        return false;
    }
    return is_app_page(view_uri);
}

std::string invoke_refused_text(std::optional<std::string_view> origin_header) {
    return "Invoke refused for origin " +
           (origin_header ? std::string(*origin_header) : std::string("(none)"));
}

std::string answer_envelope(const CommandOutcome& outcome) {
    std::string out;
    if (outcome) {
        // The fixed text around the value takes 20 bytes, so this avoids regrowing. The value is
        // pasted in as it stands and must already be JSON, while the error is plain text and gets
        // escaped.
        out.reserve(outcome->size() + 24);
        out += "{\"ok\":true,\"value\":";
        out += *outcome;
        out += '}';
    } else {
        out += "{\"ok\":false,\"error\":";
        append_json_string(out, outcome.error());
        out += '}';
    }
    return out;
}

// The payload becomes a script expression unchanged, so it must be complete JSON. The leading test
// makes the script do nothing on a page without the host object.
std::string event_script(std::string_view event, std::string_view payload_json) {
    std::string out = "window.__OVRIN__&&window.__OVRIN__.__dispatch(";
    append_json_string(out, event);
    out += ',';
    out += payload_json;
    out += ");";
    return out;
}

bool EventOutbox::push(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    if (event == kTelemetryEvent) {
        telemetry_ = std::move(payload_json);
        // No flush is asked for while the page is busy; telemetry_done() asks for it later.
        if (telemetry_in_flight_) {
            return false;
        }
    } else {
        ordered_.push_back(event_script(event, payload_json));
    }
    // One scheduled flush takes everything queued before it runs, so only the first push asks for
    // it.
    if (flush_scheduled_) {
        return false;
    }
    flush_scheduled_ = true;
    return true;
}

std::vector<std::string> EventOutbox::take(bool& telemetry_sent) {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that empties the queue, so a push after this call schedules a
    // new flush.
    flush_scheduled_ = false;
    std::vector<std::string> scripts(std::make_move_iterator(ordered_.begin()),
                                     std::make_move_iterator(ordered_.end()));
    ordered_.clear();
    telemetry_sent = false;
    if (telemetry_ && !telemetry_in_flight_) {
        scripts.push_back(event_script(kTelemetryEvent, *telemetry_));
        telemetry_.reset();
        telemetry_in_flight_ = true;
        telemetry_sent = true;
    }
    return scripts;
}

// Must follow each take() that reported telemetry_sent, or telemetry stays held back. Example: T1
// is sent, T2 and T3 arrive meanwhile and T3 replaces T2; this call returns true and the next
// take() sends T3.
bool EventOutbox::telemetry_done() {
    std::lock_guard lock(mutex_);
    telemetry_in_flight_ = false;
    if (!telemetry_ || flush_scheduled_) {
        return false;
    }
    flush_scheduled_ = true;
    return true;
}

}  // namespace ovrin
