/*
 * Runs an App on the in-process backend and builds access tables for tests. The constructor builds
 * the app, starts its loop on a background thread and waits until the setup step has run. Calls
 * are then written as JSON request text and handed to the backend as bridge messages, and the
 * reply comes back through a promise the caller waits on. The destructor stops the loop before
 * joining it, while wait_for_exit() only joins, so something else must end the loop.
 */
#include <window_shell/testing.h>

#include <future>
#include <mutex>

#include <web_url/url_pattern.h>

namespace window_shell::testing {

namespace {

// Opens the components a pattern text leaves out, as the application's own access data do.
Result<web_url::UrlPattern> remote_pattern_from(std::string_view text)
{
    auto init = web_url::parse_constructor_string(text);
    if (!init)
        return failure("bad URL pattern `" + std::string(text) + "`: " + init.error());
    // A missing, empty or bare "/" path becomes "*", so a pattern that names only a host also
    // covers an address such as "/a/b" on it.
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/")
        init->pathname = "*";
    if (!init->search || init->search->empty())
        init->search = "*";
    if (!init->hash || init->hash->empty())
        init->hash = "*";
    auto pattern = web_url::UrlPattern::create(*init);
    if (!pattern)
        return failure("bad URL pattern `" + std::string(text) + "`: " + pattern.error());
    return std::move(*pattern);
}

Result<std::vector<LabelPattern>> label_patterns(const std::vector<std::string>& texts)
{
    std::vector<LabelPattern> patterns;
    for (const auto& text : texts) {
        auto pattern = LabelPattern::compile(text);
        if (!pattern)
            return failure(pattern.error());
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

} // namespace

Result<ResolvedAccess> allow(const std::vector<std::string>& keys, const std::vector<std::string>& windows,
                             std::string_view remote_pattern)
{
    ResolvedAccess access;
    access.has_app_manifest = true;
    for (const auto& key : keys) {
        // Entries are appended, so a key listed twice gets its entries twice.
        auto& entries = access.allowed[key];
        auto local_windows = label_patterns(windows);
        if (!local_windows)
            return failure(local_windows.error());
        AccessEntry local;
        local.context = AccessContext::Local;
        local.windows = std::move(*local_windows);
        entries.push_back(std::move(local));
        if (remote_pattern.empty())
            continue;
        auto pattern = remote_pattern_from(remote_pattern);
        if (!pattern)
            return failure(pattern.error());
        // Compiled a second time because the local entry has taken the first list by move.
        auto remote_windows = label_patterns(windows);
        if (!remote_windows)
            return failure(remote_windows.error());
        AccessEntry remote;
        remote.context = AccessContext::Remote;
        remote.url_pattern = std::move(*pattern);
        remote.url_pattern_source = remote_pattern;
        remote.windows = std::move(*remote_windows);
        entries.push_back(std::move(remote));
    }
    return access;
}

Harness::Harness(AppContext context, CommandHandler handler, SetupStep setup)
    : Harness(HarnessOptions { std::move(context), std::move(handler), std::move(setup), {}, {} })
{
}

Harness::Harness(HarnessOptions options)
{
    auto backend = std::make_unique<TestBackend>();
    // Taken before ownership moves to the builder, since tests still need to reach the backend.
    m_backend = backend.get();
    if (options.prepare)
        options.prepare(*m_backend);

    // The setup step tells us when the loop is ready, whether or not the test gave one.
    auto ready = std::make_shared<std::promise<void>>();
    auto ready_future = ready->get_future();
    SetupStep setup = [ready, step = std::move(options.setup)](App& app) mutable -> Result<> {
        Result<> outcome;
        if (step)
            outcome = step(app);
        // Set whatever the step answered, so a setup that returns a failure still releases the
        // waiting constructor.
        ready->set_value();
        return outcome;
    };
    Builder builder(std::move(options.context));
    builder.backend(std::move(backend)).command_handler(std::move(options.handler)).setup(std::move(setup));
    if (options.worker_threads)
        builder.worker_threads(*options.worker_threads);
    auto built = builder.build();
    if (!built) {
        m_build_error = built.error();
        return;
    }
    m_app = std::move(*built);
    // The thread runs its own copy of the app handle. It writes m_exit_code, which needs no lock
    // because wait_for_exit() reads it only after the join.
    m_loop = std::thread([this, app = *m_app] { m_exit_code = app.run(); });
    ready_future.wait();
}

Harness::~Harness()
{
    // There is no loop to stop when the build failed or wait_for_exit() has already joined it.
    if (m_backend && m_loop.joinable()) {
        m_backend->stop(0);
        m_loop.join();
    }
}

int Harness::wait_for_exit()
{
    if (m_loop.joinable())
        m_loop.join();
    // Answers -1 when no loop ever ran because the app was not built.
    return m_exit_code.value_or(-1);
}

Reply Harness::send(std::string_view window_label, std::string_view document_origin, std::string payload)
{
    // Shared with the respond callback, so a reply that comes after the timeout still finds a live
    // promise.
    auto reply = std::make_shared<std::promise<Reply>>();
    auto answered = reply->get_future();
    BridgeMessage message {
        .window_label = std::string(window_label),
        .webview_label = std::string(window_label),
        .document_origin = std::string(document_origin),
        .payload = std::move(payload),
        // The shell answers once; a second answer is its fault, which the first one's test sees.
        .respond = [reply, once = std::make_shared<std::once_flag>()](const Reply& value) {
            // A second set_value would throw into the shell's code; call_once drops later answers
            // instead.
            std::call_once(*once, [&] { reply->set_value(value); });
        },
    };
    m_backend->send_bridge_message(std::move(message));
    // This function still holds the promise, so a message dropped unanswered ends in the timeout
    // and not in a broken promise.
    if (answered.wait_for(timeout) != std::future_status::ready)
        return Reply(std::unexpect, "no reply within " + std::to_string(timeout.count()) + " ms");
    return answered.get();
}

Reply Harness::invoke(std::string_view window_label, std::string_view document_origin, std::string_view cmd, const Json& args)
{
    Json request = { { "cmd", cmd }, { "args", args }, { "raw", false } };
    return send(window_label, document_origin, request.dump());
}

Reply Harness::invoke(std::string_view window_label, std::string_view document_origin, std::string_view cmd, RawArgs)
{
    // Only states that the arguments are raw; the request carries no bytes.
    Json request = { { "cmd", cmd }, { "args", nullptr }, { "raw", true } };
    return send(window_label, document_origin, request.dump());
}

Reply Harness::invoke_payload(std::string_view window_label, std::string_view document_origin, std::string payload)
{
    return send(window_label, document_origin, std::move(payload));
}

} // namespace window_shell::testing
