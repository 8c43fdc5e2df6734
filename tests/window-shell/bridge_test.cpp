/*
 * Sends commands through a test harness as a page would and checks the exact reply: admission by
 * the access table, argument reading, state, events and the shell's own commands. The fixture's
 * helper passes window label, document origin, command and arguments to the harness. A call that
 * is admitted is answered by a core command or by the test handler, which counts its runs. That
 * count separates a call refused before dispatch from one that ran and failed. Each test gets a
 * new fixture, so windows, managed state and the count start afresh.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <window_shell/request_limit.h>

#include "test_context.h"

using namespace window_shell;
using window_shell::test::local_document;
using window_shell::test::panel_document;
using window_shell::test::panel_page;
using window_shell::test::spec;
using window_shell::testing::Harness;
using window_shell::testing::RawArgs;

namespace {

// These names pass the access check, which doesn't mean they succeed: "unhandled" has no branch in
// the handler, and "plugin:menu|new" is answered as not supported. "plugin:window|close" must stay
// out, because the refusal test relies on its absence.
const std::vector<std::string> admitted_keys {
    "echo", "probe_text", "probe_optional_text", "probe_f64", "probe_u64", "dropper", "late", "caller_url",
    "needs_slot", "unhandled", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
    "plugin:event|emit_to", "plugin:app|version", "plugin:app|name", "plugin:app|identifier",
    "plugin:app|shell_version", "plugin:window|get_all_windows", "plugin:webview|get_all_webviews",
    "plugin:menu|new",
};

// Empty, since the state test needs no more than a distinct type to register and look up.
struct Slot {};

// Turns the three outcomes of an optional reader into an answer. The failed read is tested first,
// because looking inside a result that holds an error is undefined. For key k, {"k": {}} read as
// text rejects, {} and {"k": null} resolve to null, and {"k": "x"} resolves to "x".
template <class T>
void answer(CommandCall& call, const Result<std::optional<T>>& read)
{
    if (!read)
        call.reject(read.error());
    else if (!*read)
        call.resolve(nullptr);
    else
        call.resolve(**read);
}

// The application's handler of these tests; counts every call that reaches it.
class Handler {
public:
    // Atomic, so a test body can read the count whichever thread runs the handler.
    std::atomic<int> calls = 0;

    // Returning true claims the command, even when the answer is a rejection or is still to come.
    // Returning false makes the shell answer "not found".
    bool operator()(CommandCall& call)
    {
        // Counted before the name is looked at, so a name without a branch counts as well; the
        // "unhandled" test expects 1.
        ++calls;
        const auto& name = call.name();
        if (name == "echo") {
            auto args = call.value("args");
            // Both tests are needed before the double dereference: the read may fail, or it may
            // succeed without a value. An echo without "args" therefore answers null.
            call.resolve(args && *args ? **args : Json(nullptr));
        } else if (name == "probe_text") {
            auto text = call.text("k");
            text ? call.resolve(*text) : call.reject(text.error());
        } else if (name == "probe_optional_text") {
            answer(call, call.optional_text("k"));
        } else if (name == "probe_f64") {
            answer(call, call.optional_f64("k"));
        } else if (name == "probe_u64") {
            answer(call, call.optional_u64("k"));
        } else if (name == "dropper") {
            // Taken and forgotten: the shell must still answer the page.
        } else if (name == "late") {
            // The call moves into the task, so it outlives this function and is answered later.
            // The runtime is fetched before the move, as the object expression is evaluated before
            // the argument. The lambda is mutable because the captured call would otherwise be
            // const.
            call.app().runtime().spawn([call = std::move(call)]() mutable { call.resolve("from a worker"); });
        } else if (name == "caller_url") {
            auto window = call.window();
            // A failed window lookup is carried over as a failed url, so the next line answers
            // both kinds of error.
            auto url = window ? window->url() : Result<std::string>(failure(window.error()));
            url ? call.resolve(*url) : call.reject(url.error());
        } else if (name == "needs_slot") {
            // The type selects the state. The string only names it in the error text, and
            // registering a Slot takes no name.
            auto slot = call.state<Slot>("slot");
            slot ? call.resolve(true) : call.reject(slot.error());
        } else {
            return false;
        }
        return true;
    }
};

class Bridge : public ::testing::Test {
protected:
    // The harness gets the context, a callback into the handler and a setup step that opens the
    // "main" window, which the default calls come from.
    Bridge()
        : harness(test::test_context(admitted_keys), [this](CommandCall& call) { return handler(call); },
              [](App& app) -> Result<> {
                  auto window = app.create_window(spec("main"));
                  if (!window)
                      return failure(window.error());
                  return {};
              })
    {
    }

    // The defaults describe an admitted caller, the panel page in "main", so a test states only
    // what it varies.
    Reply call(std::string_view cmd, const Json& args = Json::object(), std::string_view document = panel_document,
               std::string_view window = "main")
    {
        // The harness wants window and document first. Both are string views, so swapping them
        // would still compile.
        return harness.invoke(window, document, cmd, args);
    }

    // Declared before the harness, so it is built first and destroyed last; the harness calls it
    // through the captured fixture pointer.
    Handler handler;
    Harness harness;
};

// A success becomes "resolved with ..." instead of a read of an error that isn't there, so a wrong
// success shows its value in the failed comparison.
std::string error_of(const Reply& reply)
{
    return reply ? "resolved with " + reply->dump() : reply.error();
}

TEST_F(Bridge, AnAdmittedCallReachesTheHandler)
{
    // The braces build {"args": [1, 2]}, and echo gives back just the inner array.
    EXPECT_EQ(call("echo", { { "args", { 1, 2 } } }), Reply(Json { 1, 2 }));
    EXPECT_EQ(call("echo", Json::object(), local_document), Reply(nullptr));
}

TEST_F(Bridge, ARefusedCallRunsNoHandler)
{
    struct Refused {
        const char* cmd;
        const char* document;
        const char* window;
    };
    // Each row spoils one part of a call: the command, the origin or the window. The refusal names
    // the command alone, so the streamed text tells which row failed.
    for (auto refused : {
             Refused { "zorva_gate_show", panel_document, "main" },     // not in the table
             Refused { "Echo", panel_document, "main" },                // names are compared byte for byte
             Refused { "echo", panel_document, "zorva-game" },          // window outside the patterns
             Refused { "echo", "https://evil.example", "main" },        // document of a foreign origin
             Refused { "echo", "http://app.zorva.example", "main" },
             Refused { "echo", "https://zorva.example", "main" },       // the domain itself is no subdomain
             Refused { "echo", "null", "main" },                        // an opaque origin
             Refused { "echo", "zorva-app://app.zorva.example", "main" }, // the local scheme elsewhere
             Refused { "echo", panel_page, "main" },                    // an address is no origin
             Refused { "echo", "", "main" },                            // no origin at all
             Refused { "plugin:window|close", local_document, "main" }, // core command without a key
         }) {
        EXPECT_EQ(error_of(call(refused.cmd, Json::object(), refused.document, refused.window)),
            std::string("Command ") + refused.cmd + " not allowed by ACL")
            << refused.cmd << " from " << refused.document << " in " << refused.window;
    }
    // Still zero after all the rows, so the refusals came ahead of the handler and not from it.
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(Bridge, AnAdmittedNameNobodyServesIsNotFound)
{
    // The wording differs from a refusal: the access check let the name through, and the handler
    // ran once and returned false.
    EXPECT_EQ(error_of(call("unhandled")), "Command unhandled not found");
    EXPECT_EQ(handler.calls, 1);
}

TEST_F(Bridge, MalformedRequestsAreAnswered)
{
    // Sent as raw text, because the normal helper would build a well-formed request. The list
    // covers text that doesn't parse, a non-object, a missing command and a command of the wrong
    // type.
    for (const char* payload : { "", "not json", "[1]", "{}", R"({"cmd": 5})", R"({"args": {}})" }) {
        auto reply = harness.invoke_payload("main", panel_document, payload);
        EXPECT_TRUE(error_of(reply).starts_with("malformed command request: ")) << payload << ": " << error_of(reply);
    }
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(Bridge, ARequestPastTheLimitIsRefusedUnread)
{
    // Valid JSON either way: blanks after the object fill it to the size wanted.
    auto padded = [](std::size_t size) {
        std::string payload = R"({"cmd":"echo","args":{"args":"kept"}})";
        // A size below the object's own length would cut the JSON short; the sizes used here are
        // far above it.
        payload.resize(size, ' ');
        return payload;
    };
    // The limit is inclusive: a payload of exactly that many bytes is read, and one byte more is
    // refused.
    EXPECT_EQ(harness.invoke_payload("main", panel_document, padded(max_request_bytes)), Reply("kept"));
    EXPECT_EQ(handler.calls, 1);
    // Refused before the access check, too: a refused page must not make the shell read it either.
    for (const char* document : { panel_document, "https://evil.example" }) {
        // The foreign origin gets the size error and not the access error, which shows the order
        // of the two checks.
        EXPECT_EQ(error_of(harness.invoke_payload("main", document, padded(max_request_bytes + 1))),
                  "The command request is larger than 64 MiB")
            << document;
    }
    EXPECT_EQ(handler.calls, 1);
}

TEST_F(Bridge, EveryCallIsAnsweredExactlyOnce)
{
    EXPECT_EQ(error_of(call("dropper")), "Command dropper ended without an answer");
    EXPECT_EQ(call("late"), Reply("from a worker"));

    // Count the answers the backend gets.
    std::atomic<int> answers = 0;
    std::promise<void> first;
    auto answered = first.get_future();
    // Sent straight to the backend with its own respond callback, because the helper returns one
    // reply and couldn't show a second.
    harness.backend().send_bridge_message(BridgeMessage {
        .window_label = "main",
        .webview_label = "main",
        .document_origin = panel_document,
        .payload = R"({"cmd":"dropper","args":{}})",
        .respond = [&](const Reply&) {
            // Setting a promise twice throws, so only the first answer sets it; a second one shows
            // up in the count.
            if (++answers == 1)
                first.set_value();
        },
    });
    answered.get();
    // Without this step the count could be read before a second answer had its chance to arrive.
    harness.on_main([] {}); // the loop has moved past the call
    EXPECT_EQ(answers, 1);
}

TEST_F(Bridge, TheCallingWindowIsKnown)
{
    // The url is the window's full page address, path and query included, while the call itself
    // carries only the origin.
    EXPECT_EQ(call("caller_url"), Reply(panel_page));
    // Admitted by its label, but no such window exists.
    EXPECT_EQ(error_of(call("caller_url", Json::object(), panel_document, "zorva-battle-9")),
        "Command caller_url was not called from a webview window");
}

TEST_F(Bridge, StateIsFoundByTypeAndNamedWhenMissing)
{
    // This has to run before the state is registered; afterwards the same command succeeds.
    EXPECT_EQ(error_of(call("needs_slot")), "state not registered for `slot` of command `needs_slot`");
    harness.app().manage(std::make_shared<Slot>());
    EXPECT_EQ(call("needs_slot"), Reply(true));
}

// One row of the reader table. Exactly one of resolved and error is set, and the test branches on
// resolved.
struct ReaderCase {
    const char* name;
    const char* cmd;
    const char* args; // JSON text, or null for raw bytes
    const char* resolved; // JSON text of the reply, or null when an error is expected
    const char* error;
    // GoogleTest finds this by argument lookup and prints the row's name in place of its raw
    // bytes.
    friend void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }
};

// Bridge is already a test fixture, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class ArgumentReaders : public Bridge, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ArgumentReaders, ReadAsTheCommandsExpect)
{
    const auto& reader = GetParam();
    Reply reply = reader.args ? call(reader.cmd, Json::parse(reader.args))
                              : harness.invoke("main", panel_document, reader.cmd, RawArgs {});
    if (reader.resolved) {
        // Stops here on an error reply, as the next line dereferences it.
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, Json::parse(reader.resolved));
    } else {
        // The prefix is common to all failures, so the table holds only the reason after the
        // colon.
        EXPECT_EQ(error_of(reply), std::string("invalid args `k` for command `") + reader.cmd + "`: " + reader.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentReaders, ::testing::Values(
    ReaderCase { "text", "probe_text", R"({"k": "hi"})", R"("hi")", nullptr },
    ReaderCase { "text_missing", "probe_text", "{}", nullptr, "missing required key" },
    ReaderCase { "text_null", "probe_text", R"({"k": null})", nullptr, "expected a string" },
    ReaderCase { "text_number", "probe_text", R"({"k": 1})", nullptr, "expected a string" },
    ReaderCase { "text_raw", "probe_text", nullptr, nullptr, "the arguments came as raw bytes, not as a JSON object" },
    ReaderCase { "text_array_args", "probe_text", "[1]", nullptr, "the arguments are not a JSON object" },
    ReaderCase { "optional_text", "probe_optional_text", R"({"k": "x"})", R"("x")", nullptr },
    ReaderCase { "optional_text_absent", "probe_optional_text", "{}", "null", nullptr },
    ReaderCase { "optional_text_null", "probe_optional_text", R"({"k": null})", "null", nullptr },
    ReaderCase { "optional_text_object", "probe_optional_text", R"({"k": {}})", nullptr, "expected a string" },
    ReaderCase { "f64_fraction", "probe_f64", R"({"k": 1.5})", "1.5", nullptr },
    ReaderCase { "f64_integer", "probe_f64", R"({"k": -3})", "-3.0", nullptr },
    ReaderCase { "f64_absent", "probe_f64", "{}", "null", nullptr },
    ReaderCase { "f64_text", "probe_f64", R"({"k": "1"})", nullptr, "expected a number" },
    ReaderCase { "f64_raw", "probe_f64", nullptr, nullptr, "the arguments came as raw bytes, not as a JSON object" },
    ReaderCase { "u64", "probe_u64", R"({"k": 5})", "5", nullptr },
    ReaderCase { "u64_zero", "probe_u64", R"({"k": 0})", "0", nullptr },
    ReaderCase { "u64_largest", "probe_u64", R"({"k": 18446744073709551615})", "18446744073709551615", nullptr },
    ReaderCase { "u64_integral_float", "probe_u64", R"({"k": 3.0})", "3", nullptr },
    ReaderCase { "u64_exponent", "probe_u64", R"({"k": 1e19})", "10000000000000000000", nullptr },
    ReaderCase { "u64_null", "probe_u64", R"({"k": null})", "null", nullptr },
    ReaderCase { "u64_negative", "probe_u64", R"({"k": -1})", nullptr, "expected a non-negative integer" },
    ReaderCase { "u64_negative_zero_fraction", "probe_u64", R"({"k": -0.5})", nullptr, "expected a non-negative integer" },
    ReaderCase { "u64_fraction", "probe_u64", R"({"k": 1.5})", nullptr, "expected a non-negative integer" },
    ReaderCase { "u64_too_large", "probe_u64", R"({"k": 1e20})", nullptr, "expected a non-negative integer" },
    ReaderCase { "u64_text", "probe_u64", R"({"k": "5"})", nullptr, "expected a non-negative integer" },
    ReaderCase { "u64_boolean", "probe_u64", R"({"k": true})", nullptr, "expected a non-negative integer" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, RawBytesDoNotTroubleACommandWithoutArguments)
{
    // Raw bytes are an error only once a reader asks for a key, and caller_url asks for none.
    EXPECT_EQ(harness.invoke("main", panel_document, "caller_url", RawArgs {}), Reply(panel_page));
}

TEST_F(Bridge, CoreCommandsAnswerIdentityAndWindows)
{
    ASSERT_TRUE(harness.app().create_window(spec("zorva-battle-1")));
    // Version, name and identifier come from the package and identifier given to the test context.
    EXPECT_EQ(call("plugin:app|version"), Reply("1.4.2"));
    EXPECT_EQ(call("plugin:app|name"), Reply("zorva"));
    EXPECT_EQ(call("plugin:app|identifier"), Reply("ir.zorva.desktop.test"));
    // A failed call falls back to null, which is no string, so it fails the check without a
    // dereference.
    EXPECT_TRUE(call("plugin:app|shell_version").value_or(nullptr).is_string());
    EXPECT_EQ(call("plugin:window|get_all_windows"), Reply(Json { "main", "zorva-battle-1" }));
    EXPECT_EQ(call("plugin:webview|get_all_webviews"),
        Reply(Json::parse(R"([{"label":"main","windowLabel":"main"},
                              {"label":"zorva-battle-1","windowLabel":"zorva-battle-1"}])")));
    EXPECT_EQ(error_of(call("plugin:menu|new")), "plugin:menu|new not supported");
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(Bridge, PagesListenAndEmit)
{
    ASSERT_TRUE(harness.app().create_window(spec("zorva-battle-1")));
    // The listener's id is the handler number the page sent; unlisten hands the same 4 back as
    // eventId.
    EXPECT_EQ(call("plugin:event|listen", { { "event", "tick" }, { "handler", 4 } }), Reply(4));
    EXPECT_EQ(error_of(call("plugin:event|listen", { { "event", "tick" } })),
        "invalid args `handler` for command `plugin:event|listen`: missing required key");
    EXPECT_EQ(call("plugin:event|unlisten", { { "event", "tick" }, { "eventId", 4 } }), Reply(nullptr));

    // The guard before the call makes the script do nothing in a page that lacks the shell object.
    const std::string script = R"(window.__ZORVA_SHELL__&&window.__ZORVA_SHELL__.__emit("tick",{"n":1}))";
    EXPECT_EQ(call("plugin:event|emit", { { "event", "tick" }, { "payload", { { "n", 1 } } } }), Reply(nullptr));
    EXPECT_EQ(call("plugin:event|emit_to", { { "target", "zorva-battle-1" }, { "event", "tick" }, { "payload", { { "n", 1 } } } }),
        Reply(nullptr));
    // The broadcast reaches both windows and the targeted emit only the second, hence one script
    // against two. "main" gets its script although its listener was removed above.
    EXPECT_EQ(harness.backend().window("main")->scripts, (std::vector<std::string> { script }));
    EXPECT_EQ(harness.backend().window("zorva-battle-1")->scripts, (std::vector<std::string> { script, script }));
}

} // namespace
