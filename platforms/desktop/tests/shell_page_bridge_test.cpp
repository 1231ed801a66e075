/*
 * Tests the link between the embedded page and its host: who may invoke commands, how an address
 * yields a command name, how answers and events become text for the page, and how events queue
 * until the page can take them. EventOutbox is driven as a caller would: push says whether a flush
 * must be scheduled, take hands over the scripts, and telemetry_done reports that the page has
 * finished. The last test builds the host context from an asset table.
 */
#include "shell/page_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_table_builder.h"
#include "shell/host_context.h"

namespace ovrin {
namespace {

TEST(PageBridgeTest, OnlyTheAppOriginMayInvoke) {
    const std::optional<std::string_view> none;
    // A present origin or referer is judged before the view's address: each bad one is paired with
    // an acceptable view, so falling through to the view would let it pass. With neither present,
    // the view alone decides.
    const struct {
        std::optional<std::string_view> origin;
        std::optional<std::string_view> referer;
        const char* view;
        bool allowed;
    } cases[] = {
        {none, std::string_view("ovrin://localhost/"), "ovrin://localhost/", true},
        {none, none, "ovrin://localhost/studio", true},
        {std::string_view("ovrin://localhost"), none, "ovrin://localhost/", true},
        {std::string_view("null"), none, "ovrin://localhost/", false},
        {std::string_view("https://ovrin.app"), none, "ovrin://localhost/", false},
        {std::string_view("ovrin://localhost.evil"), none, "ovrin://localhost/", false},
        {std::string_view("ovrin://LOCALHOST"), none, "ovrin://localhost/", false},
        {none, std::string_view("https://example.com/"), "ovrin://localhost/", false},
        {none, std::string_view("ovrin://localhostx/"), "ovrin://localhost/", false},
        {none, none, "https://example.com/", false},
        {none, none, "ovrin://localhost.evil/", false},
        {none, none, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_invoke(c.origin, c.referer, c.view), c.allowed)
            << c.origin.value_or("-") << " " << c.referer.value_or("-") << " " << c.view;
    }
    EXPECT_EQ(invoke_refused_text(std::string_view("null")), "Invoke refused for origin null");
    EXPECT_EQ(invoke_refused_text(none), "Invoke refused for origin (none)");
}

TEST(PageBridgeTest, InvokeAddresses) {
    EXPECT_EQ(invoke_command_of("ovrin://localhost/__ipc/cmd_seek"), "cmd_seek");
    EXPECT_EQ(invoke_command_of("ovrin://localhost/__ipc/cmd_seek?x=1"), "cmd_seek");
    // An empty command after the prefix still counts as an invoke address; without the closing
    // slash it is not one at all.
    EXPECT_EQ(invoke_command_of("ovrin://localhost/__ipc/"), "");
    EXPECT_EQ(invoke_command_of("ovrin://localhost/__ipc"), std::nullopt);
    EXPECT_EQ(invoke_command_of("ovrin://localhost/index.html"), std::nullopt);
    EXPECT_EQ(invoke_command_of("https://localhost/__ipc/cmd_seek"), std::nullopt);
}

TEST(PageBridgeTest, AnswerAndEventTexts) {
    // The value is already JSON and is placed as it is; an error is plain text and has to be
    // quoted and escaped.
    EXPECT_EQ(answer_envelope(std::string("null")), R"({"ok":true,"value":null})");
    EXPECT_EQ(answer_envelope(std::unexpected(std::string("a \"b\"\n"))),
              R"({"ok":false,"error":"a \"b\"\n"})");
    // The payload is JSON as well, so it is not quoted again. The window.__OVRIN__&& guard makes
    // the script do nothing on a page without the host object.
    EXPECT_EQ(event_script("ovrin://menu-action", "\"file_open\""),
              R"(window.__OVRIN__&&window.__OVRIN__.__dispatch("ovrin://menu-action","file_open");)");
    EXPECT_NE(host_object_script().find(std::string(kHostObjectName)), std::string::npos);
}

TEST(EventOutboxTest, TelemetryKeepsOneSlotAndWaitsForThePage) {
    EventOutbox outbox;
    // True asks the caller to schedule a flush.
    EXPECT_TRUE(outbox.push("ovrin://telemetry", "{\"t\":1}"));
    EXPECT_FALSE(outbox.push("ovrin://telemetry", "{\"t\":2}"));  // flush already scheduled
    EXPECT_FALSE(outbox.push("ovrin://file-opened", "{}"));
    bool telemetry = false;
    // take empties the queue and sets the flag when telemetry is among the scripts; telemetry then
    // counts as in flight until telemetry_done.
    auto scripts = outbox.take(telemetry);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(telemetry);
    EXPECT_NE(scripts[0].find("file-opened"), std::string::npos);  // other events in order first
    EXPECT_NE(scripts[1].find("{\"t\":2}"), std::string::npos);    // only the newest telemetry

    // While the page handles it, more telemetry only replaces the slot.
    for (int i = 3; i <= 100; ++i) {
        EXPECT_FALSE(outbox.push("ovrin://telemetry", "{\"t\":" + std::to_string(i) + "}"));
    }
    // True because newer telemetry arrived meanwhile. The caller must flush again, as none of the
    // 98 pushes above asked for it.
    EXPECT_TRUE(outbox.telemetry_done());
    scripts = outbox.take(telemetry);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("{\"t\":100}"), std::string::npos);
    EXPECT_TRUE(telemetry);

    // Other events are not held back by telemetry in flight.
    EXPECT_TRUE(outbox.push("ovrin://menu-action", "\"app_about\""));
    scripts = outbox.take(telemetry);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_FALSE(telemetry);
    EXPECT_FALSE(outbox.telemetry_done());  // nothing new waiting
}

TEST(HostContextTest, BuiltOnItsThreadAndRefusedWithoutEntryPage) {
    auto built = tools::build_asset_table(OVRIN_SHELL_FIXTURES);
    ASSERT_TRUE(built.has_value());
    // The context keeps the table's address, not a copy, so this owner has to outlive it.
    tools::OwnedAssetTable owned(std::move(*built));
    const auto context = build_host_context(owned.table());
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->assets, &owned.table());
    EXPECT_EQ(context->host_script, host_object_script());
    EXPECT_EQ(context->config.window.label, "main");

    // Taking the assets subfolder as the root leaves the table without /index.html, so the context
    // is refused with a reason.
    auto without = tools::build_asset_table(std::string(OVRIN_SHELL_FIXTURES) + "/assets");
    ASSERT_TRUE(without.has_value());
    tools::OwnedAssetTable no_entry(std::move(*without));
    const auto refused = build_host_context(no_entry.table());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the embedded page has no /index.html");
}

}  // namespace
}  // namespace ovrin
