// SPDX-License-Identifier: MIT
#include "commands/command_table.h"

#include "support/errors.h"

#include <gtest/gtest.h>

namespace brimvale::commands {
namespace {

using json::Json;

// Drives CommandTable and the argument readers with handlers registered on the spot. The first
// test sends a returned value, an ApiException and a plain runtime_error through one table, then
// an unknown name and an array as arguments, and compares the JSON that comes back. The second
// calls the readers directly on one object with a string, a number, an object, a boolean and a
// null.
TEST(CommandTable, DispatchesByNameAndWrapsOutcomes) {
    CommandTable table;
    table.add("echo", [](const Json& args, const CallContext& call) {
        return Json{{"got", args}, {"call", call.callId}};
    });
    table.add("fail", [](const Json&, const CallContext&) -> Json { throw ApiException(402, "额度不足"); });
    table.add("boom", [](const Json&, const CallContext&) -> Json { throw std::runtime_error("disk on fire"); });
    EXPECT_THROW(table.add("echo", nullptr), std::logic_error);

    CallContext call;
    call.callId = "c7";
    EXPECT_EQ(table.invoke("echo", Json{{"a", 1}}, call),
              (Json{{"ok", true}, {"result", {{"got", {{"a", 1}}}, {"call", "c7"}}}}));
    // dispatch hands back the bare handler result, without the ok/result wrapper that invoke adds.
    EXPECT_EQ(table.dispatch("echo", nullptr)["got"], Json::object());

    // Compared as text, so the order of the error's members counts as well as their values.
    EXPECT_EQ(json::toCompactText(table.invoke("fail", {})),
              R"({"ok":false,"error":{"name":"ApiException","message":"[402] 额度不足","status":402,"detail":"额度不足"}})");
    // Equality also proves that a plain exception yields no status or detail member.
    EXPECT_EQ(table.invoke("boom", {})["error"], (Json{{"name", "Error"}, {"message", "disk on fire"}}));
    EXPECT_EQ(table.invoke("nope", {})["error"]["name"], "InvalidArgument");
    EXPECT_EQ(table.invoke("echo", Json::array({1}))["error"]["name"], "InvalidArgument");
}

TEST(CommandTable, ArgumentReadersNameTheField) {
    const Json args = Json{{"s", "x"}, {"n", 1}, {"o", Json::object()}, {"b", true}, {"z", nullptr}};
    EXPECT_EQ(requireString(args, "s"), "x");
    EXPECT_EQ(optionalString(args, "z"), std::nullopt);
    EXPECT_EQ(optionalString(args, "missing"), std::nullopt);
    EXPECT_TRUE(optionalBool(args, "b", false));
    EXPECT_FALSE(optionalBool(args, "missing", false));
    try {
        requireString(args, "n");
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find("n (string)"), std::string::npos);
    }
    EXPECT_THROW(requireObject(args, "s"), InvalidArgument);
    EXPECT_THROW(optionalString(args, "n"), InvalidArgument);
    EXPECT_THROW(optionalBool(args, "s", true), InvalidArgument);
}

} // namespace
} // namespace brimvale::commands
