#pragma once

#include <gtest/gtest.h>

#include <zorva_config/app_context.h>

namespace zorva::config::testing {

// The compiled-in context, built once for all tests: building it has no side effect.
inline const window_shell::AppContext& compiled_context()
{
    static const window_shell::AppContext context = [] {
        auto built = build_app_context(frontend_asset_table());
        if (!built) {
            ADD_FAILURE() << "building the context failed: " << built.error();
            std::abort();
        }
        return std::move(*built);
    }();
    return context;
}

} // namespace zorva::config::testing
