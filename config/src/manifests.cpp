/*
 * Declares the permissions for the commands of the application and the window shell, and works out
 * from them which commands are granted. build_manifest_table expands the constant name lists into
 * an allowing and a denying permission per command; the core manifest's default set then names the
 * default sets of the groups. core_command_keys follows those references down to the commands,
 * while application_command_keys has no set to follow and picks permissions by their prefix. Both
 * work from the table passed to them, so an edit to a name list carries through to the keys.
 */
#include <zorva_config/manifests.h>

#include <algorithm>
#include <set>
#include <span>

namespace zorva::config {

using window_shell::failure;
using window_shell::Manifest;
using window_shell::ManifestTable;
using window_shell::Permission;
using window_shell::PermissionSet;
using window_shell::Result;

namespace {

using CommandList = std::span<const std::string_view>;

// The application's own commands, each with an allowing and a denying permission.
constexpr std::string_view app_commands[] = {
    "tts_available", "tts_speak", "tts_stop",
    "vaxo_devtools", "vaxo_private_window", "vaxo_set_options",
    "zorva_app_ready", "zorva_gate_open", "zorva_gate_show",
    "zorva_open_app_window", "zorva_open_window",
    "zorva_signin_forget", "zorva_signin_forget_here", "zorva_signin_mint", "zorva_signin_share",
    "zorva_signin_state",
    "zorva_update_begin", "zorva_update_chunk", "zorva_update_install",
    "zorva_window_ctl",
};

// One group of the window shell's own commands: those its default set allows, in the set's
// order, and those it leaves out.
struct CommandGroup {
    // The full key, such as "core:window"; group_name takes off "core:" when the command keys are
    // formed.
    std::string_view manifest_key;
    // Their allowing permissions make up the group's default set, and the order here is the order
    // of the resulting keys. The span refers to one of the constant arrays below.
    CommandList defaults;
    // These get both permissions as well but stay out of the default set, so core_command_keys
    // does not return them.
    CommandList others;
};

constexpr std::string_view app_defaults[] = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
    "supports_multiple_windows",
};
// Moving a name from here to the list above grants that command to the pages.
constexpr std::string_view app_others[] = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility",
};

// This group has no list of others, so every command it declares is granted.
constexpr std::string_view event_defaults[] = { "listen", "unlisten", "emit", "emit_to" };

// "new" also occurs in the menu and tray groups; the group name in the key keeps them apart, as in
// "plugin:image|new" and "plugin:menu|new".
constexpr std::string_view image_defaults[] = { "new", "from_bytes", "from_path", "rgba", "size" };

constexpr std::string_view menu_defaults[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon",
};

constexpr std::string_view path_defaults[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
};

constexpr std::string_view resources_defaults[] = { "close" };

// A grant holds within one group only: "set_icon" is granted for tray and menu, while the window
// group keeps its own "set_icon" among the others.
constexpr std::string_view tray_defaults[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click",
};

constexpr std::string_view webview_defaults[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
};
constexpr std::string_view webview_others[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show",
};

// Pages may query their windows but not show, hide, move, resize or restyle them; the
// application's own window commands do that.
constexpr std::string_view window_defaults[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize",
};
// Some names differ little from granted ones: "toggle_maximize" and "set_enabled" are withheld
// here, while "internal_toggle_maximize" and "is_enabled" are in the default list.
constexpr std::string_view window_others[] = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "toggle_maximize", "unmaximize", "unminimize",
};

// A new group needs an entry here and its ":default" reference in core_default_members. With only
// the entry, the group is declared but its commands are never reached; with only the reference,
// core_command_keys fails on an unknown manifest.
constexpr CommandGroup core_groups[] = {
    { "core:app", app_defaults, app_others },
    { "core:event", event_defaults, {} },
    { "core:image", image_defaults, {} },
    { "core:menu", menu_defaults, {} },
    { "core:path", path_defaults, {} },
    { "core:resources", resources_defaults, {} },
    { "core:tray", tray_defaults, {} },
    { "core:webview", webview_defaults, webview_others },
    { "core:window", window_defaults, window_others },
};

// The group default sets that `core:default` gathers, in the order the shell expects them.
constexpr std::string_view core_default_members[] = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default",
};

std::string permission_identifier(std::string_view prefix, std::string_view command)
{
    std::string identifier(prefix);
    identifier += command;
    // Replacement begins after the prefix: "set_title_bar_style" becomes
    // "allow-set-title-bar-style". The change cannot be undone from the identifier, which is why
    // each permission also stores the command's real name.
    std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(prefix.size()), identifier.end(), '_', '-');
    return identifier;
}

void add_command_permissions(Manifest& manifest, std::string_view command)
{
    std::string allow = allow_identifier(command);
    std::string deny = deny_identifier(command);
    // The identifier is both the key and a member of the permission. emplace keeps an existing
    // entry, so listing a command twice leaves the first one in place.
    manifest.permissions.emplace(allow, Permission { allow, { std::string(command) }, {}, std::nullopt });
    manifest.permissions.emplace(deny, Permission { deny, {}, { std::string(command) }, std::nullopt });
}

PermissionSet default_set(std::vector<std::string> members)
{
    return PermissionSet { std::string(default_set_identifier), "", std::move(members) };
}

// No default set is given here; the application's commands are granted through their "allow-"
// permissions instead.
Manifest app_manifest()
{
    Manifest manifest;
    for (std::string_view command : app_commands)
        add_command_permissions(manifest, command);
    return manifest;
}

// Both lists produce permissions, but only the defaults enter the set. For "core:app", 8 defaults
// and 7 others give 30 permissions and a set of 8 members.
Manifest group_manifest(const CommandGroup& group)
{
    Manifest manifest;
    std::vector<std::string> members;
    for (std::string_view command : group.defaults) {
        add_command_permissions(manifest, command);
        members.push_back(allow_identifier(command));
    }
    for (std::string_view command : group.others)
        add_command_permissions(manifest, command);
    manifest.default_set = default_set(std::move(members));
    return manifest;
}

// This manifest holds no permissions of its own, just references to sets in the group manifests.
Manifest core_manifest()
{
    Manifest manifest;
    manifest.default_set = default_set({ std::begin(core_default_members), std::end(core_default_members) });
    return manifest;
}

// A permission set together with the manifest it belongs to.
struct SetInManifest {
    // A view into the reference text it was cut from, so that text must outlive this object.
    std::string_view manifest_key;
    // This pointer and the next lead into the manifest table, so the table must stay alive and
    // unchanged while they are in use.
    const Manifest* manifest = nullptr;
    const PermissionSet* set = nullptr;
};

// A reference "<manifest key>:<set identifier>" names a set of another manifest.
Result<SetInManifest> referenced_set(const ManifestTable& manifests, std::string_view reference)
{
    // The search runs from the end because manifest keys contain colons themselves:
    // "core:window:default" splits into "core:window" and "default", where a search from the front
    // would give "core".
    std::size_t const colon = reference.rfind(':');
    if (colon == std::string_view::npos)
        return failure("permission set reference without a manifest: " + std::string(reference));
    std::string_view const manifest_key = reference.substr(0, colon);
    auto const manifest = manifests.find(std::string(manifest_key));
    if (manifest == manifests.end())
        return failure("permission set reference to an unknown manifest: " + std::string(reference));
    std::string const set_id(reference.substr(colon + 1));
    // The default set is stored apart from the named sets, so it is tried first. If the manifest
    // has none, the name is looked up among the named sets like any other.
    if (set_id == default_set_identifier && manifest->second.default_set)
        return SetInManifest { manifest_key, &manifest->second, &*manifest->second.default_set };
    auto const set = manifest->second.sets.find(set_id);
    if (set == manifest->second.sets.end())
        return failure("permission set reference to an unknown set: " + std::string(reference));
    return SetInManifest { manifest_key, &manifest->second, &set->second };
}

// The group name of a core manifest key: "core:window" is the group "window".
std::string_view group_name(std::string_view manifest_key)
{
    // A key without this prefix is returned whole.
    constexpr std::string_view prefix = "core:";
    return manifest_key.starts_with(prefix) ? manifest_key.substr(prefix.size()) : manifest_key;
}

} // namespace

// application_command_keys filters on this same "allow-" text, so the two must change together.
std::string allow_identifier(std::string_view command)
{
    return permission_identifier("allow-", command);
}

std::string deny_identifier(std::string_view command)
{
    return permission_identifier("deny-", command);
}

ManifestTable build_manifest_table()
{
    ManifestTable table;
    table.emplace(app_manifest_key, app_manifest());
    table.emplace(core_manifest_key, core_manifest());
    for (const CommandGroup& group : core_groups)
        table.emplace(group.manifest_key, group_manifest(group));
    return table;
}

// The first reference that cannot be resolved ends the work with an error, and no partial list is
// returned. With the built table the first member is "core:path:default", so the first key is
// "plugin:path|resolve_directory".
Result<std::vector<std::string>> core_command_keys(const ManifestTable& manifests)
{
    auto const core = manifests.find(std::string(core_manifest_key));
    if (core == manifests.end() || !core->second.default_set)
        return failure("the core manifest has no default set");

    std::vector<std::string> keys;
    for (const std::string& member : core->second.default_set->permissions) {
        // 1. Each member names a group's default set.
        auto const named = referenced_set(manifests, member);
        if (!named)
            return failure(named.error());
        std::string const key_prefix = "plugin:" + std::string(group_name(named->manifest_key)) + "|";

        // 2. Each member of that set is a permission of the same manifest; the commands it allows
        //    are reached under the group's name, each once.
        std::set<std::string_view> reached;
        // The record of reached commands starts empty for each group, so a name shared by two
        // groups yields a key for both.
        for (const std::string& identifier : named->set->permissions) {
            // Only permissions are looked up here. A set that named another set would fail at this
            // point, since references are followed one level deep.
            auto const permission = named->manifest->permissions.find(identifier);
            if (permission == named->manifest->permissions.end())
                return failure("a default set names an unknown permission: " + identifier);
            for (const std::string& command : permission->second.allow) {
                // insert reports whether the name was new, so a command allowed by two permissions
                // of the set is added once, at its first place.
                if (reached.insert(command).second)
                    keys.push_back(key_prefix + command);
            }
        }
    }
    return keys;
}

Result<std::vector<std::string>> application_command_keys(const ManifestTable& manifests)
{
    auto const app = manifests.find(std::string(app_manifest_key));
    if (app == manifests.end())
        return failure("the application manifest is missing");
    // Every "allow-" permission of the application manifest is granted; its "deny-" ones are not.
    std::vector<std::string> keys;
    // The keys are bare command names without a "plugin:" prefix. Repeats are not removed, but
    // app_manifest gives each allowing permission exactly one command, so its 20 commands yield 20
    // keys.
    for (const auto& [identifier, permission] : app->second.permissions) {
        if (!identifier.starts_with("allow-"))
            continue;
        keys.insert(keys.end(), permission.allow.begin(), permission.allow.end());
    }
    return keys;
}

} // namespace zorva::config
