// SPDX-License-Identifier: MIT
#pragma once

#include "commands/engine.h"
#include "library/library_commands.h"
#include "service/testing/service_process.h"
#include "support/file_io.h"
#include "support/json_text.h"
#include "testing/memory_secret_store.h"
#include "testing/scripted_model.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brimvale::testing {

// A signed-in engine talking to the real reference service, whose LLM proxy
// forwards to a scripted model server on loopback.
class AiServiceTest : public ::testing::Test {
  protected:
    // The key file and the catalog must be on disk before the service starts, since its arguments
    // name them. The engine comes next because it needs the service's address, then registration
    // and boot.
    void startService(std::vector<std::string> extra = {}) {
        files::writeAtomic(dir.file("platform-key"), "sk-platform-test-0001\n");
        const json::Json catalog{
            {"providers",
             json::Json::array({json::Json{
                 {"slug", "scripted"},
                 {"name", "Scripted"},
                 {"baseUrl", model.baseUrl()},
                 {"models", json::Json::array({json::Json{{"slug", "own-model"}, {"name", "Own"}}})}}})}};
        files::writeAtomic(dir.file("catalog.json"), json::toText(catalog));
        std::vector<std::string> args{
            "--llm-base-url",     model.baseUrl(),          "--llm-model",         "platform-model",
            "--llm-api-key-file", dir.file("platform-key"), "--llm-monthly-quota", "0",
            "--catalog",          dir.file("catalog.json")};
        // Appended after the defaults, so a subclass can add flags without repeating the list.
        args.insert(args.end(), extra.begin(), extra.end());
        service = std::make_unique<service::testing::ServiceProcess>(args);
        engine = std::make_unique<Engine>(EngineConfig{dir.path() + "/data", service->url()}, secrets);
        expectOk(run("register", {{"email", "ai@example.com"}, {"password", "Correct-Horse-9"}}));
        expectOk(run("boot"));
    }

    void SetUp() override { startService(); }

    // Gives back the whole outcome, failures included, so a test can look at "error"; result() is
    // for calls that must succeed.
    json::Json run(const std::string& name, const json::Json& args = json::Json::object(),
                   const std::string& callId = "") {
        commands::CallContext call;
        call.callId = callId;
        return engine->commands().invoke(name, args, call);
    }

    static void expectOk(const json::Json& outcome) {
        // ASSERT leaves just this helper; the calling function carries on after a failure.
        ASSERT_TRUE(outcome["ok"].get<bool>()) << outcome.dump();
    }

    json::Json result(const std::string& name, const json::Json& args = json::Json::object()) {
        const json::Json outcome = run(name, args);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // After a failure a missing result is read as null.
        EXPECT_TRUE(outcome["ok"].get<bool>()) << name << ": " << outcome.dump();
        // As the page receives it: the lists answer with raw JSON text.
        return *json::parse(json::toCompactText(outcome.value("result", json::Json())));
    }

    library::LibraryContext library() { return commands::currentLibrary(*engine); }

    // Members are destroyed in reverse order: the engine goes before the service it talks to, and
    // the service before the directory holding its files and the model server it forwards to.
    ScriptedModel model;
    TempDir dir;
    MemorySecretStore secrets;
    std::unique_ptr<service::testing::ServiceProcess> service;
    std::unique_ptr<Engine> engine;
};

} // namespace brimvale::testing
