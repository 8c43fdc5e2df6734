/*
 * Reads the compiled permission manifests and the access table resolved from them, and compares
 * both with written-out expectations. The parameterized test walks each manifest for its counts
 * and for the pairing of allow and deny permissions, while the single tests pin table order,
 * identifier spelling and default sets. The later tests follow the same data one step further:
 * default sets become command keys, and those keys become the allowed table. All of them read the
 * one context returned by compiled_context(), and none changes it, so their order does not matter.
 */
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorva/build_config.h>
#include <zorva_config/manifests.h>

#include "context_fixture.h"
#include "expected_keys.h"

namespace zorva::config {
namespace {

using testing::compiled_context;
using window_shell::Manifest;

// Takes the full table key with its group prefix, "core:menu" rather than "menu". The reference
// points into the context's own table, so callers inspect the data under test and not a copy.
const Manifest& manifest(std::string_view key)
{
    return compiled_context().manifests.at(std::string(key));
}

TEST(Manifests, TableInKeyOrder)
{
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so the comparison pins the order as well as the
    // absence of extra manifests. In ASCII '_' sorts before 'c', and "core" sorts before
    // "core:app" because it is its prefix.
    for (const auto& entry : compiled_context().manifests)
        keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string> { "__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                               "core:path", "core:resources", "core:tray", "core:webview", "core:window" }));
}

struct ShapeCase {
    // Used as the test name suffix, where GoogleTest accepts only letters, digits and underscores.
    // A key such as "core:app" could not serve.
    std::string name;
    std::string key;
    // Counts both halves of the pairs: 30 for "core:app" means 15 commands, each with an "allow-"
    // and a "deny-" permission.
    std::size_t permissions;
    // No value demands that the manifest has no default set at all, which differs from 0, an
    // existing but empty set.
    std::optional<std::size_t> default_members;
};

// GoogleTest finds this by argument-dependent lookup and prints the key for a failing case.
// Without it the struct would be shown as raw bytes.
void PrintTo(const ShapeCase& shape, std::ostream* out)
{
    *out << shape.key;
}

class ManifestShape : public ::testing::TestWithParam<ShapeCase> { };

TEST_P(ManifestShape, CountsAndPermissionForm)
{
    const ShapeCase& shape = GetParam();
    const Manifest& m = manifest(shape.key);
    EXPECT_EQ(m.permissions.size(), shape.permissions);
    EXPECT_TRUE(m.sets.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());

    // Fatal on a mismatch, because the block below dereferences the expected count whenever the
    // manifest has a default set.
    ASSERT_EQ(m.default_set.has_value(), shape.default_members.has_value());
    if (m.default_set) {
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_EQ(m.default_set->permissions.size(), *shape.default_members);
        // A group's default set grants only its own "allow-" permissions, never a "deny-" one.
        if (shape.key != "core") {
            // The members of "core" are names of other groups' default sets, such as
            // "core:path:default", and would fail both checks here.
            for (const std::string& member : m.default_set->permissions) {
                EXPECT_TRUE(member.starts_with("allow-")) << member;
                EXPECT_TRUE(m.permissions.contains(member)) << member;
            }
        }
    }

    // Each permission names exactly one command, allowed or denied, spelled by the identifier rule.
    for (const auto& [identifier, permission] : m.permissions) {
        EXPECT_EQ(permission.identifier, identifier);
        EXPECT_FALSE(permission.description.has_value()) << identifier;
        // Anything without the "allow-" prefix is treated as a denial. A name with neither prefix
        // is still caught, since it cannot equal the result of deny_identifier below.
        bool const allows = identifier.starts_with("allow-");
        const auto& commands = allows ? permission.allow : permission.deny;
        // Fatal because commands[0] is read below. The first permission with another count
        // therefore ends the walk through this manifest.
        ASSERT_EQ(commands.size(), 1u) << identifier;
        EXPECT_TRUE((allows ? permission.deny : permission.allow).empty()) << identifier;
        EXPECT_EQ(identifier, allows ? allow_identifier(commands[0]) : deny_identifier(commands[0]));
        // The counterpart is rebuilt from the command rather than by swapping prefixes:
        // "allow-set-icon" holds set_icon, so "deny-set-icon" must exist too.
        auto const pair = allows ? deny_identifier(commands[0]) : allow_identifier(commands[0]);
        EXPECT_TRUE(m.permissions.contains(pair)) << identifier << " has no counterpart";
    }
}

// "core" has no permissions of its own and only gathers the nine groups below it. Half of a
// permission count is the number of commands: menu's 44 make 22, as many as its default set has
// members, while window's 156 make 78, of which the default set names 28.
INSTANTIATE_TEST_SUITE_P(Manifests, ManifestShape,
    ::testing::Values(
        ShapeCase { "app_acl", "__app-acl__", 40, std::nullopt },
        ShapeCase { "core", "core", 0, 9 },
        ShapeCase { "app", "core:app", 30, 8 },
        ShapeCase { "event", "core:event", 8, 4 },
        ShapeCase { "image", "core:image", 10, 5 },
        ShapeCase { "menu", "core:menu", 44, 22 },
        ShapeCase { "path", "core:path", 16, 8 },
        ShapeCase { "resources", "core:resources", 2, 1 },
        ShapeCase { "tray", "core:tray", 24, 12 },
        ShapeCase { "webview", "core:webview", 36, 4 },
        ShapeCase { "window", "core:window", 156, 28 }),
    [](const auto& info) { return info.param.name; });

TEST(Manifests, IdentifierRule)
{
    EXPECT_EQ(allow_identifier("rgba"), "allow-rgba");
    EXPECT_EQ(deny_identifier("set_icon_with_as_template"), "deny-set-icon-with-as-template");
    // Goes from the identifier back to the command: the hyphens exist only in the identifier, and
    // the stored command keeps its underscores.
    EXPECT_EQ(manifest("core:image").permissions.at("allow-rgba").allow, std::vector<std::string> { "rgba" });
    EXPECT_EQ(manifest("core:tray").permissions.at("allow-set-icon-with-as-template").allow,
              std::vector<std::string> { "set_icon_with_as_template" });
    EXPECT_EQ(manifest("core:menu").permissions.at("deny-set-as-windows-menu-for-nsapp").deny,
              std::vector<std::string> { "set_as_windows_menu_for_nsapp" });
    EXPECT_EQ(manifest("core:resources").default_set->permissions, std::vector<std::string> { "allow-close" });
}

TEST(Manifests, CoreDefaultGathersTheGroupSets)
{
    // Compared as a list because the order counts: it is the order in which the key derivation
    // reaches the groups, which is why a path key comes out first.
    EXPECT_EQ(manifest("core").default_set->permissions,
              (std::vector<std::string> { "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                                          "core:tray:default" }));
}

TEST(Manifests, ApplicationManifestOrder)
{
    const Manifest& app = manifest("__app-acl__");
    std::vector<std::string> identifiers;
    for (const auto& entry : app.permissions)
        identifiers.push_back(entry.first);
    // Gives the index in iteration order. An identifier that is absent gets the index one past the
    // last.
    auto const position = [&](std::string_view id) { return std::ranges::find(identifiers, id) - identifiers.begin(); };

    // The "allow-" half comes first, then the "deny-" half.
    EXPECT_TRUE(std::ranges::is_partitioned(identifiers, [](const std::string& id) { return id.starts_with("allow-"); }));
    EXPECT_EQ(identifiers.front(), "allow-tts-available");
    EXPECT_EQ(identifiers.back(), "deny-zorva-window-ctl");
    EXPECT_LT(position("allow-zorva-open-app-window"), position("allow-zorva-open-window"));
    // One command name is the beginning of the other, so this pair shows that each has its own
    // permission with its own exact command.
    EXPECT_EQ(app.permissions.at("allow-zorva-signin-forget").allow, std::vector<std::string> { "zorva_signin_forget" });
    EXPECT_EQ(app.permissions.at("allow-zorva-signin-forget-here").allow, std::vector<std::string> { "zorva_signin_forget_here" });
}

// The derivation from the manifests must land on exactly the keys written out independently.
TEST(ResolvedAccess, CoreKeysDerivedFromTheManifests)
{
    auto derived = core_command_keys(compiled_context().manifests);
    ASSERT_TRUE(derived.has_value()) << derived.error();
    // Checked before the sort below, which would lose the order in which the groups were reached.
    EXPECT_EQ(derived->front(), "plugin:path|resolve_directory") << "reached in the order of core's default set";

    // Cuts "plugin:path|resolve_directory" down to "plugin:path".
    auto group_of = [](const std::string& key) { return key.substr(0, key.find('|')); };
    // Only the group is compared, and a stable sort keeps the commands of one group in derived
    // order. The comparison below thus still pins the command order inside each group, but not the
    // order of the groups.
    std::ranges::stable_sort(*derived, {}, group_of);
    EXPECT_EQ(*derived, (std::vector<std::string>(std::begin(testing::expected_core_keys), std::end(testing::expected_core_keys))));
}

TEST(ResolvedAccess, AllowedTableHoldsExactlyTheGrantedKeys)
{
    const auto& access = compiled_context().access;
    EXPECT_TRUE(access.has_app_manifest);
    EXPECT_TRUE(access.denied.empty());

    std::set<std::string> expected(std::begin(testing::expected_core_keys), std::end(testing::expected_core_keys));
    expected.insert(std::begin(testing::expected_application_keys), std::end(testing::expected_application_keys));
    // The groups' default sets in the shape cases add up to 92 members, and the 40 application
    // permissions are 20 commands, which makes 112. A key repeated within or across the two
    // expected lists would collapse in the set and show up here.
    ASSERT_EQ(expected.size(), 112u);
    std::set<std::string> actual;
    for (const auto& entry : access.allowed)
        actual.insert(entry.first);
    EXPECT_EQ(actual, expected);
}

TEST(ResolvedAccess, SharedCommandNamesAreDecidedPerGroup)
{
    const auto& allowed = compiled_context().access.allowed;
    struct Case {
        std::string_view group;
        std::string_view command;
        bool reached;
    };
    // The rows marked false are window commands that have a permission in the manifest but are not
    // in the group's default set. "plugin:window|close" is therefore absent from the table,
    // although "plugin:resources|close" is present.
    for (const Case& c : std::initializer_list<Case> {
             { "image", "new", true }, { "menu", "new", true }, { "tray", "new", true },
             { "menu", "is_enabled", true }, { "window", "is_enabled", true },
             { "resources", "close", true }, { "window", "close", false },
             { "menu", "set_icon", true }, { "tray", "set_icon", true }, { "window", "set_icon", false },
             { "menu", "set_enabled", true }, { "window", "set_enabled", false },
             { "tray", "set_title", true }, { "window", "set_title", false } }) {
        std::string const key = "plugin:" + std::string(c.group) + "|" + std::string(c.command);
        EXPECT_EQ(allowed.contains(key), c.reached) << key;
        // Reached or not, each group keeps its own pair of permissions for the name.
        EXPECT_TRUE(manifest("core:" + std::string(c.group)).permissions.contains(allow_identifier(c.command))) << key;
    }
}

TEST(ResolvedAccess, EveryKeyCarriesTheSameFourEntries)
{
    std::vector<std::string> const windows { "main", "zorva-battle-*", "private-*" };
    // The order matters: entry 0 is the local one, and entry i is compared with remotes[i - 1], so
    // the wildcard subdomain pattern belongs to entry 3.
    std::vector<std::string> const remotes { std::string(zorva::build::platform_origin),
                                             "https://" + std::string(zorva::build::service_host),
                                             "https://*." + std::string(zorva::build::platform_domain) };
    for (const auto& [key, entries] : compiled_context().access.allowed) {
        // Fatal because a fifth entry would index past the three remote patterns in the loop.
        ASSERT_EQ(entries.size(), 4u) << key;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            bool const local = i == 0;
            EXPECT_EQ(entry.context, local ? window_shell::AccessContext::Local : window_shell::AccessContext::Remote) << key;
            // Only a remote entry has a parsed pattern. The local one has none, and its source
            // text is empty.
            EXPECT_EQ(entry.url_pattern.has_value(), !local) << key;
            EXPECT_EQ(entry.url_pattern_source, local ? "" : remotes[i - 1]) << key;
            std::vector<std::string> sources;
            for (const auto& pattern : entry.windows)
                sources.push_back(pattern.source());
            EXPECT_EQ(sources, windows) << key;
            EXPECT_TRUE(entry.webviews.empty()) << key;
            EXPECT_FALSE(entry.scope_id.has_value()) << key;
        }
    }
}

} // namespace
} // namespace zorva::config
