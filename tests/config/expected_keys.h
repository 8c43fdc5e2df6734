#pragma once

#include <string_view>

namespace zorva::config::testing {

// Written out independently of the manifests: these are the only command keys pages may call.
inline constexpr std::string_view expected_application_keys[] = {
    "tts_available", "tts_speak", "tts_stop", "zorva_app_ready", "zorva_gate_open", "zorva_gate_show",
    "zorva_window_ctl", "zorva_open_window", "zorva_open_app_window", "zorva_update_begin", "zorva_update_chunk",
    "zorva_update_install", "zorva_signin_state", "zorva_signin_mint", "zorva_signin_share", "zorva_signin_forget",
    "zorva_signin_forget_here", "vaxo_devtools", "vaxo_private_window", "vaxo_set_options",
};

// Grouped by manifest in key order, each group in the order of its default set.
inline constexpr std::string_view expected_core_keys[] = {
    "plugin:app|version", "plugin:app|name", "plugin:app|shell_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
    "plugin:event|emit_to", "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path",
    "plugin:image|rgba", "plugin:image|size", "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend",
    "plugin:menu|insert", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get",
    "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled",
    "plugin:menu|set_enabled", "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon", "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize",
    "plugin:path|join", "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename",
    "plugin:path|is_absolute", "plugin:resources|close", "plugin:tray|new", "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id", "plugin:tray|set_icon", "plugin:tray|set_menu", "plugin:tray|set_tooltip",
    "plugin:tray|set_title", "plugin:tray|set_visible", "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click", "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position", "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools",
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
    "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
    "plugin:window|is_always_on_top", "plugin:window|activity_name", "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
};

} // namespace zorva::config::testing
