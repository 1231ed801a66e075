/*
 * Keeps a map from names to handlers and passes each request to its handler, which takes over the
 * body and the responder.
 */
#include "shell/dispatcher.h"

namespace ovrin {

std::string command_not_found_text(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

void Dispatcher::add(std::string name, Handler handler) {
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool Dispatcher::dispatch(std::string_view name, RequestBody body, Responder responder) const {
    const auto found = handlers_.find(std::string(name));
    if (found == handlers_.end()) {
        return false;
    }
    // True means a handler took the request, not that it succeeded; rejections travel through the
    // responder.
    found->second(services_, std::move(body), std::move(responder));
    return true;
}

bool Dispatcher::has(std::string_view name) const {
    return handlers_.contains(std::string(name));
}

void add_unwired(Dispatcher& dispatcher, std::string name) {
    // The name is copied, not moved, because both arguments need it and their evaluation order is
    // unspecified.
    dispatcher.add(name, [name](const CommandServices&, RequestBody, Responder respond) {
        respond(std::unexpected(command_not_found_text(name)));
    });
}

}  // namespace ovrin
