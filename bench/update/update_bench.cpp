// Page-to-disk throughput of a self-update: a page hands over an installer in 1 MiB pieces as
// base64 text. Two ways of moving the same text, each in a process of its own:
//
//   bench_update bridge [MiB]  the real thing: the shell's command bridge on the GTK backend,
//                              zorva_update_begin and zorva_update_chunk, decoding, writing to
//                              the update folder and the progress event back to the page;
//   bench_update raw [MiB]     the floor: the same text through the web engine's own script
//                              message channel to a handler that only takes it and answers.
//
// Each prints one JSON line with the page's own measurement (performance.now around the pieces).
// Run both under tests/support/test-session.sh --display; bench/update/run.sh does that.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <window_shell/backend.h>
#include <window_shell/window_shell.h>

#include "update_commands.h"

namespace {

using namespace window_shell;

// The page side of both modes: one random 1 MiB piece, encoded once and sent `mib` times, as a
// page sends what it downloaded. `send(text)` answers a promise; `report(value)` ends the run.
std::string page_script(int mib, std::string_view send, std::string_view begin, std::string_view report)
{
    return "<!doctype html><meta charset=\"utf-8\"><script>\n"
           "const mib = " + std::to_string(mib) + ";\n"
           "function piece() {\n"
           "  const bytes = new Uint8Array(1 << 20);\n"
           "  for (let at = 0; at < bytes.length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));\n"
           "  let binary = '';\n"
           "  for (let at = 0; at < bytes.length; at += 8192) binary += String.fromCharCode(...bytes.subarray(at, at + 8192));\n"
           "  return btoa(binary);\n"
           "}\n"
           "const send = text => " + std::string(send) + ";\n"
           "const report = value => " + std::string(report) + ";\n"
           "(async () => {\n"
           "  const text = piece();\n"
           "  " + std::string(begin) + ";\n"
           "  const started = performance.now();\n"
           "  let last = null;\n"
           "  for (let index = 0; index < mib; ++index) last = await send(text);\n"
           "  const ms = performance.now() - started;\n"
           "  report({ ms, mib, last, text_length: text.length });\n"
           "})().catch(error => report({ error: String(error) }));\n"
           "</script>\n";
}

void print_result(std::string_view mode, const Json& value)
{
    Json line = value;
    line["mode"] = mode;
    if (value.contains("ms") && value["ms"].get<double>() > 0)
        line["mib_per_s"] = value["mib"].get<double>() / (value["ms"].get<double>() / 1000.0);
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

// The shell's side.

class PageAssets final : public Assets {
public:
    explicit PageAssets(std::string index) : m_index(std::move(index)) {}
    std::optional<std::string> get(std::string_view key) const override
    {
        return key == "/index.html" ? std::optional<std::string>(m_index) : std::nullopt;
    }
    std::vector<std::string> keys() const override { return { "/index.html" }; }
    std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

private:
    std::string m_index;
};

ResolvedAccess local_access(std::initializer_list<std::string> keys)
{
    ResolvedAccess access;
    access.has_app_manifest = true;
    for (auto const& key : keys) {
        AccessEntry entry;
        entry.context = AccessContext::Local;
        entry.windows.push_back(*LabelPattern::compile("*"));
        access.allowed[key].push_back(std::move(entry));
    }
    return access;
}

std::unique_ptr<Backend> load_gtk_backend()
{
    void* library = dlopen(ZORVA_GTK_BACKEND_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", ZORVA_GTK_BACKEND_PATH, dlerror());
        return nullptr;
    }
    using Create = Backend* (*)();
    auto create = reinterpret_cast<Create>(dlsym(library, "zorva_window_shell_create_gtk_backend"));
    return std::unique_ptr<Backend>(create ? create() : nullptr);
}

int run_bridge(int mib)
{
    // The update folder goes into a temporary directory of this run's own.
    std::string temp = (std::filesystem::temp_directory_path() / "zorva-update-bench-XXXXXX").string();
    if (!::mkdtemp(temp.data()))
        return 1;
    ::setenv("TMPDIR", temp.c_str(), 1);

    AppContext context;
    context.config.identity.identifier = "ir.zorva.bench.update";
    context.assets = std::make_shared<PageAssets>(page_script(
        mib, "window.__ZORVA_SHELL__.invoke('zorva_update_chunk', { data: text })",
        "await window.__ZORVA_SHELL__.invoke('zorva_update_begin', { filename: 'bench.deb', total: mib * 1048576 })",
        "window.__ZORVA_SHELL__.invoke('bench_report', { value })"));
    context.access = local_access({ "zorva_update_begin", "zorva_update_chunk", "bench_report" });
    context.global_scripts = { global_page_script() };

    auto backend = load_gtk_backend();
    if (!backend)
        return 1;
    int status = 0;
    auto built = Builder(std::move(context))
                     .backend(std::move(backend))
                     .command_handler([&status](CommandCall& call) {
                         if (call.name() == "zorva_update_begin")
                             zorva::update_begin_command(call);
                         else if (call.name() == "zorva_update_chunk")
                             zorva::update_chunk_command(call);
                         else if (call.name() == "bench_report") {
                             auto value = call.value("value");
                             Json reported = value && *value ? **value : Json(nullptr);
                             print_result("bridge", reported);
                             status = reported.contains("error") ? 1 : 0;
                             call.resolve(nullptr);
                             call.app().exit(status);
                         } else
                             return false;
                         return true;
                     })
                     .setup([](App& app) -> Result<> {
                         app.manage(std::make_shared<zorva::UpdateSlot>());
                         WindowSpec spec;
                         spec.label = "main";
                         spec.address = LocalPage { "index.html" };
                         spec.inner_size = LogicalSize { 480, 360 };
                         auto window = app.create_window(spec);
                         if (!window)
                             return failure(window.error());
                         return {};
                     })
                     .build();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    int code = built->run();
    auto written = std::filesystem::path(temp) / "zorva-update" / "bench.deb";
    std::error_code error;
    auto size = std::filesystem::file_size(written, error);
    if (error || size != static_cast<std::uintmax_t>(mib) << 20) {
        std::fprintf(stderr, "the installer on disk has %ju bytes, not %d MiB\n", static_cast<std::uintmax_t>(size), mib);
        code = 1;
    }
    std::filesystem::remove_all(temp, error);
    return code;
}

// The engine's own channel, with no shell in between.

struct RawRun {
    int status = 1;
};

gboolean raw_piece_received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    // The text is taken out of the page's engine, as any receiver of the bytes has to.
    g_autofree char* text = jsc_value_to_string(value);
    g_autoptr(JSCValue) answer = jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(strlen(text)));
    webkit_script_message_reply_return_value(reply, answer);
    return TRUE;
}

gboolean raw_report_received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    g_autofree char* text = jsc_value_to_json(value, 0);
    auto reported = Json::parse(text, nullptr, false);
    print_result("raw", reported);
    static_cast<RawRun*>(data)->status = reported.contains("error") ? 1 : 0;
    g_autoptr(JSCValue) answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    gtk_main_quit();
    return TRUE;
}

int run_raw(int mib)
{
    gtk_init(nullptr, nullptr);
    RawRun run;
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "piece", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "report", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::piece", G_CALLBACK(raw_piece_received), nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::report", G_CALLBACK(raw_report_received), &run);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 360);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    auto html = page_script(mib, "window.webkit.messageHandlers.piece.postMessage(text)", "void 0",
                            "window.webkit.messageHandlers.report.postMessage(value)");
    // A secure origin, so the page has the same crypto and performance as the shell's local page.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "https://localhost/");
    gtk_main();
    gtk_widget_destroy(window);
    g_object_unref(manager);
    return run.status;
}

}

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    int mib = argc > 2 ? std::atoi(argv[2]) : 64;
    if (mib <= 0 || (mode != "bridge" && mode != "raw")) {
        std::fprintf(stderr, "usage: %s bridge|raw [MiB]\n", argv[0]);
        return 64;
    }
    return mode == "bridge" ? run_bridge(mib) : run_raw(mib);
}
