// Shorthands for the built-in server tests: run one call to its outcome, and read the
// one text item of a result.
#pragma once

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <memory>
#include <string>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "mcp/builtin/handler.hpp"
#include "runtime/runtime.hpp"

namespace builtin_test {

namespace json = nuvrel_core::json;
namespace runtime = nuvrel_core::runtime;
using nuvrel_core::mcp::builtin::BuiltinHandler;
using nuvrel_core::mcp::builtin::ToolArguments;
using nuvrel_core::mcp::builtin::ToolOutcome;

// OpenSSL is set up before the shared runtime, so at exit the runtime's threads are
// joined before OpenSSL's own clean-up frees the state those threads still hold.
inline runtime::Runtime& test_runtime() {
    static const bool crypto_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    static runtime::Runtime rt(4);
    (void)crypto_ready;
    return rt;
}

inline ToolOutcome call(const std::shared_ptr<BuiltinHandler>& handler, const std::string& tool,
                        ToolArguments args = {}) {
    return test_runtime().block_on(handler->call_tool(tool, std::move(args)));
}

// "ok:" / "error:" followed by the text, so one comparison shows both.
inline std::string shown(const ToolOutcome& out) {
    if (!out) return "failure: " + out.error().display();
    if (out->content.size() != 1) return "content items: " + std::to_string(out->content.size());
    return std::string(out->is_error ? "error: " : "ok: ") + out->content[0].text;
}

inline ToolArguments args_of(std::string_view json_object) {
    auto v = json::parse(json_object);
    EXPECT_TRUE(v && v->is_object()) << json_object;
    ToolArguments args;
    if (v && v->is_object())
        for (auto& [k, val] : *v->as_object())
            args.emplace(k, val);
    return args;
}

// tools/list as the built-in transport hands it on: a dynamic value, keys sorted.
inline std::string tools_json(const BuiltinHandler& handler) {
    return json::to_string(json::to_value(handler.list_tools()));
}

inline std::string compact(std::string_view json_text) {
    auto v = json::parse(json_text);
    EXPECT_TRUE(v) << json_text;
    return v ? json::to_string(*v) : std::string();
}

}  // namespace builtin_test
