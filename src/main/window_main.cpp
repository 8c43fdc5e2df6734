#include "window_main.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <pthread.h>

#include <os/locale.h>
#include <web_url/url.h>
#include <window_shell/app.h>
#include <window_shell/platform.h>
#include <zorva/build_config.h>
#include <zorva_config/app_context.h>

#include "dispatch.h"
#include "process_end.h"
#include "panel_address.h"
#include "setup_app.h"

namespace zorva {

namespace {

constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;
constexpr std::uint16_t persian_primary_language = 41;

// What the context thread is handed and gives back; the main thread waits for it in between.
struct ContextJob {
    const config::FrontendAssetTable* assets = nullptr;
    std::optional<window_shell::Result<window_shell::AppContext>> context;
};

void* build_context_thread_body(void* job_pointer)
{
    auto* job = static_cast<ContextJob*>(job_pointer);
    job->context = config::build_app_context(*job->assets);
    return nullptr;
}

// Builds the context on a thread of its own, with a stack size fixed here rather than inherited
// from the main thread's limits, and waits for it.
window_shell::AppContext build_context_on_own_thread(const config::FrontendAssetTable& assets)
{
    ContextJob job;
    job.assets = &assets;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, context_thread_stack_size);
    pthread_t thread;
    if (status == 0)
        status = pthread_create(&thread, &attributes, build_context_thread_body, &job);
    pthread_attr_destroy(&attributes);
    if (status != 0)
        die_unrecoverable(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
    pthread_join(thread, nullptr);

    if (!job.context || !*job.context)
        die_unrecoverable(job.context ? job.context->error() : "the application context was not built");
    return std::move(**job.context);
}

}

std::string choose_start_url(std::span<const std::string> arguments)
{
    if (arguments.size() < 2)
        return panel_url();
    const std::string& candidate = arguments[1];
    auto url = web_url::parse(candidate);
    if (!url || !is_on_panel_host(*url))
        return panel_url();
    // The argument is taken as it was written, not as the parser would write it back.
    return candidate;
}

std::string app_title()
{
    if ((os::user_default_ui_language() & 0x3FF) == persian_primary_language)
        return "آموزشِ برنامه‌نویسی";
    return "Programming Tutor";
}

void set_env_flag_on(const char* name)
{
    if (::setenv(name, "1", 1) != 0)
        die_unrecoverable(std::string("failed to set environment variable ") + name + ": " + std::strerror(errno));
}

void apply_environment_defaults()
{
    for (const char* name : { "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE" }) {
        if (std::getenv(name) == nullptr)
            set_env_flag_on(name);
    }
}

void run_window_mode(std::span<const std::string> arguments)
{
    apply_environment_defaults();
    auto start_url = choose_start_url(arguments);
    auto title = app_title();
    auto assets = config::frontend_asset_table();
    // The window backend, with GTK and the web engine, loads while the context is built, and
    // starts nothing before the context is complete.
    auto loading = window_shell::PlatformBackendLoading::begin();
    auto context = build_context_on_own_thread(assets);

    auto backend = loading.finish();
    if (!backend)
        die_unrecoverable("error while running zorva desktop shell: " + backend.error());
    window_shell::Builder builder(std::move(context));
    builder.backend(std::move(*backend))
        .command_handler(dispatch_command)
        .setup(make_setup_step(std::move(title), std::move(start_url)));
    auto app = builder.build();
    if (!app)
        die_unrecoverable("error while running zorva desktop shell: " + app.error());
    end_process(app->run());
}

}
