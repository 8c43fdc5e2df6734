#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <window_shell/access.h>
#include <window_shell/result.h>

namespace window_shell {

// The application context: everything the shell is told about the application, fixed at build time.

struct Identity {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<std::string> publisher;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
};

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> allowed_paths;
};

struct AppSettings {
    std::size_t declared_windows = 0;
    bool global_script_api = false;
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_prototype = false;
    bool disable_asset_csp_rewrite = false;
    AssetProtocol asset_protocol;
    std::vector<std::string> capabilities;
    std::map<std::string, std::string> extra_headers;
    bool tray_icon = false;
    bool macos_private_api = false;
    bool gtk_application_id = false;
};

struct BuildSettings {
    std::filesystem::path frontend_dist;
    std::optional<std::string> dev_url;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::vector<std::string> features;
    bool remove_unused_commands = false;
    std::vector<std::filesystem::path> additional_watch_folders;
};

struct BundleSettings {
    bool active = false;
    std::string targets = "all";
    std::vector<std::filesystem::path> icons;
    std::optional<std::string> publisher;
    std::optional<std::string> license;
    std::optional<std::string> category;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::vector<std::string> resources;
    std::vector<std::string> file_associations;
    std::vector<std::string> external_binaries;
    // Per-system packaging defaults (windows, linux, macos, ios, android) with their extra files.
    std::map<std::string, std::map<std::string, std::string>> platform_files;
};

struct Config {
    Identity identity;
    AppSettings app;
    BuildSettings build;
    BundleSettings bundle;
    std::map<std::string, Json> plugins;
};

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;

    [[nodiscard]] static Result<SemVer> parse(std::string_view text);
    std::string text() const;
    bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// 8-bit RGBA, rows top to bottom, no padding.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

// The pages the shell serves from the program itself, under its local scheme.
class Assets {
public:
    virtual ~Assets() = default;
    // The page's bytes as served (decompressed), or nothing for an unknown key ("/index.html").
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    virtual std::vector<std::string> keys() const = 0;
    virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<std::string> description;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
    std::optional<Json> global_scope_schema;
};

using ManifestTable = std::map<std::string, Manifest>;

// A certificate the web engine accepts for the named hosts, as a test build gives one for its
// local platform. A release build names none.
struct TrustedTestCertificate {
    std::filesystem::path file; // PEM
    std::vector<std::string> hosts;
};

struct AppContext {
    Config config;
    std::shared_ptr<const Assets> assets;
    Icon default_window_icon;
    PackageInfo package;
    ManifestTable manifests;
    ResolvedAccess access;
    std::vector<std::string_view> global_scripts;
    std::optional<TrustedTestCertificate> test_certificate;
};

// The shell's own page script that offers `window.__ZORVA_SHELL__` to every page.
std::string_view global_page_script();

} // namespace window_shell
