#include "window_commands.h"

#include <algorithm>

#include <os/process.h>
#include <window_shell/app.h>

#include "page_scripts.h"
#include "panel_address.h"

namespace zorva {

namespace {

using window_shell::CommandCall;
using window_shell::LogicalSize;
using window_shell::Window;

constexpr std::string_view default_window_label = "zorva-game";
constexpr std::size_t max_window_label_length = 48;
constexpr double default_width = 1280;
constexpr double default_height = 800;

struct SizeRange {
    double min_width;
    double min_height;
};

LogicalSize clamped_size(std::optional<double> width, std::optional<double> height, SizeRange range)
{
    return { std::clamp(width.value_or(default_width), range.min_width, 7680.0),
             std::clamp(height.value_or(default_height), range.min_height, 4320.0) };
}

bool is_label_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void answer(CommandCall& call, const window_shell::Result<>& result)
{
    if (result)
        call.resolve(nullptr);
    else
        call.reject(result.error());
}

// Runs the window operation an op names; no value for an op that is none of ours.
std::optional<window_shell::Result<>> run_window_op(const Window& window, std::string_view op, LogicalSize size)
{
    if (op == "size") {
        // A full-screen or maximized window would ignore the new size, so both states are left first.
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        if (auto resized = window.set_inner_size(size); !resized)
            return resized;
        (void)window.center();
        return window_shell::Result<> {};
    }
    if (op == "close")
        return window.close();
    if (op == "front") {
        (void)window.show();
        return window.set_focus();
    }
    if (op == "framed")
        return window.set_decorations(true);
    if (op == "frameless")
        return window.set_decorations(false);
    if (op == "maximize")
        return window.maximize();
    if (op == "fullscreen")
        return window.set_fullscreen(true);
    return std::nullopt;
}

struct OpenWindowArgs {
    std::string url;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> label;
    std::optional<std::string> title;
};

// Reads the arguments in their fixed order; the first that cannot be read is the answer.
window_shell::Result<OpenWindowArgs> read_open_window_args(const CommandCall& call)
{
    OpenWindowArgs args;
    auto url = call.text("url");
    if (!url)
        return std::unexpected(url.error());
    args.url = std::move(*url);
    auto width = call.optional_f64("width");
    if (!width)
        return std::unexpected(width.error());
    args.width = *width;
    auto height = call.optional_f64("height");
    if (!height)
        return std::unexpected(height.error());
    args.height = *height;
    auto label = call.optional_text("label");
    if (!label)
        return std::unexpected(label.error());
    args.label = std::move(*label);
    auto title = call.optional_text("title");
    if (!title)
        return std::unexpected(title.error());
    args.title = std::move(*title);
    return args;
}

}

LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height)
{
    return clamped_size(width, height, { 320, 240 });
}

LogicalSize open_window_size(std::optional<double> width, std::optional<double> height)
{
    return clamped_size(width, height, { 480, 360 });
}

std::string window_label_from(const std::optional<std::string>& requested)
{
    std::string label;
    for (char c : requested.value_or("")) {
        if (label.size() == max_window_label_length)
            break;
        if (is_label_character(c))
            label.push_back(c);
    }
    if (label.empty())
        return std::string(default_window_label);
    return label;
}

std::string window_title_or_default(std::optional<std::string> title)
{
    return title ? std::move(*title) : "زوروا";
}

std::string window_build_error_text(const std::string& failure)
{
    return failure;
}

void window_ctl_command(CommandCall& call)
{
    auto window = call.window();
    if (!window)
        return call.reject(window.error());
    auto op = call.text("op");
    if (!op)
        return call.reject(op.error());
    auto width = call.optional_f64("width");
    if (!width)
        return call.reject(width.error());
    auto height = call.optional_f64("height");
    if (!height)
        return call.reject(height.error());

    auto result = run_window_op(*window, *op, window_ctl_size(*width, *height));
    if (!result)
        return call.reject("zorva_window_ctl: unknown op");
    answer(call, *result);
}

void open_window_command(CommandCall& call)
{
    auto app = call.app();
    auto args = read_open_window_args(call);
    if (!args)
        return call.reject(args.error());
    auto const& panel = panel_address();
    if (!panel)
        return call.reject("zorva_open_window: no panel address");
    auto url = web_url::parse(args->url);
    if (!url)
        return call.reject("zorva_open_window: bad address");
    if (!is_on_panel_host(*url))
        return call.reject("zorva_open_window: foreign host refused");

    auto label = window_label_from(args->label);
    if (auto existing = app.get_window(label)) {
        // An open window of that label is brought forward as it is: its page, size and title stay.
        (void)existing->show();
        (void)existing->set_focus();
        return call.resolve(nullptr);
    }

    window_shell::WindowSpec spec;
    spec.label = label;
    spec.address = window_shell::ExternalUrl { std::string(url->href()) };
    spec.title = window_title_or_default(std::move(args->title));
    spec.inner_size = open_window_size(args->width, args->height);
    spec.focused = true;
    // The window returns to the panel itself, whichever page of the panel host it opens first.
    spec.init_script = window_init_script(panel->href());
    auto window = app.create_window(std::move(spec));
    if (!window)
        return call.reject(window_build_error_text(window.error()));
    (void)window->set_focus();
    call.resolve(nullptr);
}

void open_app_window_command(CommandCall& call)
{
    open_app_window_command(call, os::current_executable());
}

void open_app_window_command(CommandCall& call, const std::expected<std::filesystem::path, std::string>& program)
{
    auto requested = call.text("url");
    if (!requested)
        return call.reject(requested.error());
    if (!panel_address())
        return call.reject("zorva_open_app_window: no panel address");
    auto url = web_url::parse(*requested);
    if (!url)
        return call.reject("bad address");
    if (!is_on_panel_host(*url))
        return call.reject("foreign host refused");

    if (!program)
        return call.reject(program.error());
    // The new instance takes its only argument as its start address.
    os::ProcessSpec spec;
    spec.program = program->string();
    spec.arguments = { std::string(url->href()) };
    answer(call, os::spawn_detached(spec));
}

}
