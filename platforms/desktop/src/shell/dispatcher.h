#pragma once

// The one door from the page to native code: a table of named commands, each
// reading its arguments by kind and answering exactly once.

#include <array>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "shell/command_args.h"
#include "shell/command_services.h"
#include "state/task_pool.h"
#include "text/failure_text.h"

namespace ovrin {

// A command's outcome: its result as compact JSON text, or its rejection text.
using CommandOutcome = std::expected<std::string, std::string>;
// Takes the one answer of a request; called on the main thread for synchronous
// commands and on a pool worker for asynchronous ones.
using Responder = std::function<void(CommandOutcome)>;

inline constexpr const char* kJsonNull = "null";

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

class Dispatcher {
public:
    using Handler = std::function<void(const CommandServices&, RequestBody, Responder)>;

    explicit Dispatcher(CommandServices services) : services_(std::move(services)) {}

    // Adds or replaces the command `name`.
    void add(std::string name, Handler handler);

    // Exact, case-sensitive match. False for an unknown name (the responder is
    // then not called; the caller answers with command_not_found_text).
    bool dispatch(std::string_view name, RequestBody body, Responder responder) const;

    bool has(std::string_view name) const;
    std::size_t size() const { return handlers_.size(); }
    const CommandServices& services() const { return services_; }

private:
    CommandServices services_;
    std::unordered_map<std::string, Handler> handlers_;
};

namespace detail {

template <typename... Kinds, std::size_t... I>
std::expected<std::tuple<typename Kinds::type...>, std::string> read_args(
    [[maybe_unused]] std::string_view command,
    [[maybe_unused]] const std::array<std::string_view, sizeof...(Kinds)>& keys,
    [[maybe_unused]] const RequestBody& body, std::index_sequence<I...>) {
    std::tuple<std::optional<typename Kinds::type>...> slots;
    std::optional<std::string> failure;
    // In parameter order; the first argument that fails is the one reported.
    (
        [&] {
            if (failure) {
                return;
            }
            auto value = read_command_arg<Kinds>(command, keys[I], body);
            if (!value) {
                failure = std::move(value.error());
                return;
            }
            std::get<I>(slots) = std::move(*value);
        }(),
        ...);
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    return std::tuple<typename Kinds::type...>(std::move(*std::get<I>(slots))...);
}

template <typename... Kinds, typename Body>
CommandOutcome run_body(std::string_view command,
                        const std::array<std::string_view, sizeof...(Kinds)>& keys,
                        const RequestBody& body, const CommandServices& services, Body& fn) {
    auto args = read_args<Kinds...>(command, keys, body, std::index_sequence_for<Kinds...>{});
    if (!args) {
        return std::unexpected(std::move(args.error()));
    }
    return std::apply(
        [&](auto&&... values) -> CommandOutcome {
            return fn(services, std::forward<decltype(values)>(values)...);
        },
        std::move(*args));
}

}  // namespace detail

// A synchronous command: arguments `keys` of kinds `Kinds...` read in order,
// then `body(services, values...) -> CommandOutcome` on the calling thread.
//   add_sync<F64Arg>(d, "cmd_set_speed", {"speed"}, set_speed_command);
template <typename... Kinds, typename Body>
void add_sync(Dispatcher& dispatcher, std::string name,
              std::array<std::string_view, sizeof...(Kinds)> keys, Body body) {
    dispatcher.add(name, [name, keys, body = std::move(body)](const CommandServices& services,
                                                               RequestBody request,
                                                               Responder respond) mutable {
        CommandOutcome outcome;
        try {
            outcome = detail::run_body<Kinds...>(name, keys, request, services, body);
        } catch (...) {
            outcome = std::unexpected(name + " failed: " + failure_text(std::current_exception()));
        }
        respond(std::move(outcome));
    });
}

// An asynchronous command: becomes a pool task at once; the task reads the
// arguments and runs `body` there. A body that throws answers
// `failure_prefix` followed by the reason ("… panicked: ").
template <typename... Kinds, typename Body>
void add_async(Dispatcher& dispatcher, std::string name, std::string failure_prefix,
               std::array<std::string_view, sizeof...(Kinds)> keys, Body body) {
    auto shared_body = std::make_shared<Body>(std::move(body));
    dispatcher.add(name, [name, failure_prefix, keys, shared_body](const CommandServices& services,
                                                                    RequestBody request,
                                                                    Responder respond) {
        auto task = [name, failure_prefix, keys, shared_body, services,
                     request = std::move(request), respond = std::move(respond)]() mutable {
            CommandOutcome outcome;
            try {
                outcome = detail::run_body<Kinds...>(name, keys, request, services, *shared_body);
            } catch (...) {
                outcome = std::unexpected(failure_prefix + failure_text(std::current_exception()));
            }
            respond(std::move(outcome));
        };
        services.pool->submit(std::move(task));
    });
}

// A known command whose body is not part of this build: answers as an unknown one.
void add_unwired(Dispatcher& dispatcher, std::string name);

}  // namespace ovrin
