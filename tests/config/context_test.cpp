/*
 * Compares the built application context with literal values and build constants, from identity
 * and package data to assets, shell settings and packaging icons. Most tests read the one shared
 * context from the fixture through a const reference, so they do not depend on running order. Two
 * tests build a further context: one to show that the icon pixels are shared, the other to feed
 * damaged asset streams through the same builder. Where a later check indexes or dereferences a
 * value, an ASSERT on its size or presence comes first.
 */
#include <algorithm>
#include <filesystem>
#include <ranges>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorva/build_config.h>

#include "context_fixture.h"

namespace zorva::config {
namespace {

using testing::compiled_context;

// Keeps empty pieces: "a..b" gives "a", "", "b", and a trailing separator adds an empty last
// piece. Empty text gives no pieces at all, not one empty piece.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    for (auto part : text | std::views::split(separator))
        parts.emplace_back(part.begin(), part.end());
    return parts;
}

TEST(AppContext, IdentityAsTheSetupStepReadsIt)
{
    const auto& identity = compiled_context().config.identity;
    EXPECT_EQ(identity.product_name, "Zorva-programming");
    EXPECT_EQ(identity.version, "1.0.0");
    // Without a publisher the only registry-key candidate is the identifier's second component.
    EXPECT_FALSE(identity.publisher.has_value());
    // The publisher is held in two places, so both must be unset; the identity check alone would
    // miss one set in the bundle.
    EXPECT_FALSE(compiled_context().config.bundle.publisher.has_value());
    EXPECT_FALSE(identity.main_binary_name.has_value());
    EXPECT_FALSE(identity.schema.has_value());

    EXPECT_EQ(identity.identifier, zorva::build::app_identifier);
    auto const components = split(identity.identifier, '.');
    // Must stop the test on a wrong count, because the next line reads component 1.
    ASSERT_EQ(components.size(), 4u) << identity.identifier;
    EXPECT_EQ(components[1], "zorva");
    // The count alone does not rule out a doubled dot: "a.zorva..b" also splits into four pieces.
    EXPECT_TRUE(std::ranges::none_of(components, [](const std::string& part) { return part.empty(); })) << identity.identifier;
}

// A release build trusts no certificate of its own; the end-to-end build trusts its one, for the
// hosts of its local platform only.
TEST(AppContext, TestCertificateOnlyWhereTheBuildNamesOne)
{
    const auto& trusted = compiled_context().test_certificate;
    // The build constant selects the expectation, so one test serves both kinds of build. An empty
    // path means no certificate entry at all, rather than an entry with an empty file.
    if (zorva::build::test_cert.empty()) {
        EXPECT_FALSE(trusted.has_value());
        return;
    }
    ASSERT_TRUE(trusted.has_value());
    EXPECT_EQ(trusted->file, std::filesystem::path(zorva::build::test_cert));
    // The constant is a semicolon-separated list, and the vector comparison also fixes the order:
    // "a.test;b.test" must give those two hosts in that sequence.
    EXPECT_EQ(trusted->hosts, split(zorva::build::test_cert_hosts, ';'));
}

TEST(AppContext, PackageInformation)
{
    const auto& package = compiled_context().package;
    EXPECT_EQ(package.name, "Zorva-programming");
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into separate macro arguments.
    EXPECT_EQ(package.version, (window_shell::SemVer { 1, 0, 0, "", "" }));
    EXPECT_TRUE(package.version.pre_release.empty());
    EXPECT_EQ(package.version.text(), "1.0.0");
    EXPECT_EQ(package.authors, "Zorva");
    EXPECT_EQ(package.description, "Zorva desktop standalone \u2014 programming");
    // Counts bytes, not characters: the text has 38 characters, and the dash takes three bytes in
    // UTF-8, giving 40. A changed encoding would show up here.
    EXPECT_EQ(package.description.size(), 40u);
    EXPECT_EQ(package.crate_name, "zorva_programming");
}

TEST(AppContext, DefaultWindowIcon)
{
    const auto& icon = compiled_context().default_window_icon;
    ASSERT_EQ(icon.width, 16u);
    ASSERT_EQ(icon.height, 16u);
    // 16 rows of 16 pixels at 4 bytes each make 1024. The three ASSERTs keep the offsets computed
    // below inside the span.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    // Pixels are stored row by row, with alpha as the fourth byte. Pixel (8, 8) starts at (8 * 16
    // + 8) * 4 = 544.
    auto pixel = [&](std::size_t row, std::size_t column) { return icon.rgba.subspan((row * 16 + column) * 4, 4); };
    EXPECT_EQ(pixel(0, 0)[3], 5);
    EXPECT_LT(pixel(15, 15)[3], 255) << "every corner is partly transparent";
    EXPECT_EQ(pixel(8, 8)[3], 255);

    // The bar (rows 5 to 10, columns 3 to 12) is lighter than the square around it.
    auto brightness = [&](std::size_t row, std::size_t column) { return pixel(row, column)[0] + pixel(row, column)[1] + pixel(row, column)[2]; };
    // Sampled one row above the bar, as the reference for the surrounding square.
    int const body = brightness(4, 8);
    // Columns 3 and 12 are the bar's outermost, 2 and 13 its neighbours outside, so a shift of one
    // column either way fails.
    for (std::size_t row = 5; row <= 10; ++row) {
        EXPECT_GT(brightness(row, 3), body) << "row " << row;
        EXPECT_GT(brightness(row, 12), body) << "row " << row;
        EXPECT_EQ(brightness(row, 2), body) << "row " << row;
        EXPECT_EQ(brightness(row, 13), body) << "row " << row;
    }
    EXPECT_EQ(brightness(11, 8), body);

    // The picture is the program's constant, shared by every context rather than copied.
    auto second = build_app_context(frontend_asset_table());
    ASSERT_TRUE(second.has_value()) << second.error();
    // Compares addresses, not contents: equal pixels in a separate copy would fail.
    EXPECT_EQ(second->default_window_icon.rgba.data(), icon.rgba.data());
}

TEST(AppContext, StubPageServedDecompressed)
{
    const auto& assets = *compiled_context().assets;
    auto const page = assets.get("/index.html");
    ASSERT_TRUE(page.has_value());

    auto const lines = split(*page, '\n');
    // Ten lines, each ended by a line feed, leave one empty piece after the last.
    ASSERT_EQ(lines.size(), 11u) << *page;
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(lines[0], "<!doctype html>");
    EXPECT_EQ(lines[1], "<!--");
    EXPECT_EQ(lines[8], "-->");
    EXPECT_EQ(lines[9], "<html><body></body></html>");
    EXPECT_NE(page->find("never shown"), std::string::npos);

    auto const stored = frontend_asset_table().at("/index.html");
    // Smaller than the served page, so the table must hold a compressed form; the page matched
    // above is therefore the result of decoding.
    EXPECT_LT(stored.size(), page->size());
    EXPECT_NE(*page, std::string(stored.begin(), stored.end()));
    EXPECT_EQ(assets.get("/index.html"), page) << "every lookup answers the same page";

    EXPECT_EQ(assets.keys(), std::vector<std::string> { "/index.html" });
    EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

// Lookup is by exact key: no added leading slash, no case folding, no index page for "/" and no
// access to a ".br" name.
TEST(AppContext, UnknownAssetKeysAnswerNothing)
{
    const auto& assets = *compiled_context().assets;
    for (std::string_view key : { "", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/index.html.br", "/other.html" })
        EXPECT_FALSE(assets.get(key).has_value()) << '"' << key << '"';
}

// Half a valid stream may decode to some output before the input runs out, so the lookup must
// report failure instead of returning that beginning.
TEST(AppContext, DamagedStreamAnswersNothingRatherThanPartOfThePage)
{
    auto const stored = frontend_asset_table().at("/index.html");
    static constexpr std::uint8_t not_brotli[] = { 0xff, 0xff, 0xff, 0xff };
    FrontendAssetTable const table {
        { "/cut.html", stored.first(stored.size() / 2) },
        { "/garbage.html", not_brotli },
    };
    auto context = build_app_context(table);
    // Building succeeds even with undecodable entries; the damage shows only when the asset is
    // looked up.
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_FALSE(context->assets->get("/cut.html").has_value());
    EXPECT_FALSE(context->assets->get("/garbage.html").has_value());
    EXPECT_FALSE(context->assets->get("/index.html").has_value()) << "only the table handed in is served";
}

TEST(AppContext, ShellSettings)
{
    const auto& config = compiled_context().config;
    // No window exists until the setup step creates the main window.
    EXPECT_EQ(config.app.declared_windows, 0u);
    EXPECT_TRUE(config.app.global_script_api);
    // Exactly one script is expected, and the ASSERT guards the index on the next line.
    ASSERT_EQ(compiled_context().global_scripts.size(), 1u);
    EXPECT_EQ(compiled_context().global_scripts[0], window_shell::global_page_script());

    EXPECT_FALSE(config.app.content_security_policy.has_value());
    EXPECT_FALSE(config.app.dev_content_security_policy.has_value());
    EXPECT_FALSE(config.app.freeze_prototype);
    EXPECT_FALSE(config.app.asset_protocol.enabled);
    EXPECT_TRUE(config.app.capabilities.empty());
    EXPECT_FALSE(config.app.tray_icon);

    // The path is compared as written, still relative and not resolved against any directory.
    EXPECT_EQ(config.build.frontend_dist, std::filesystem::path("../dist-stub"));
    EXPECT_FALSE(config.build.dev_url.has_value());
    EXPECT_TRUE(config.plugins.empty());
}

TEST(AppContext, PackagingIconsArePreparedByTheBuild)
{
    const auto& bundle = compiled_context().config.bundle;
    EXPECT_TRUE(bundle.active);
    EXPECT_EQ(bundle.targets, "all");
    std::vector<std::string> names;
    for (const auto& icon : bundle.icons) {
        EXPECT_TRUE(icon.is_absolute()) << icon;
        // Looks at the real file system, so the icons must exist at their absolute paths when the
        // test runs.
        EXPECT_TRUE(std::filesystem::is_regular_file(icon)) << icon;
        names.push_back(icon.filename().string());
    }
    // One comparison covers names, number and order of the icons.
    EXPECT_EQ(names, (std::vector<std::string> { "32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico" }));

    std::vector<std::string> systems;
    for (const auto& [system, files] : bundle.platform_files) {
        systems.push_back(system);
        // Each system must have an entry even though its file list is empty; the name comparison
        // below would notice a missing one.
        EXPECT_TRUE(files.empty()) << system;
    }
    EXPECT_EQ(systems, (std::vector<std::string> { "android", "ios", "linux", "macos", "windows" }));
}

} // namespace
} // namespace zorva::config
