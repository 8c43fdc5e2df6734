#include <gtest/gtest.h>

#include <window_shell/platform.h>

namespace {

// The build puts a stand-in libzorva_window_shell_gtk.so beside this test program.
TEST(PlatformBackend, LoadsTheLibraryBesideTheProgram)
{
    auto backend = window_shell::PlatformBackendLoading::begin().finish();
    ASSERT_TRUE(backend) << backend.error();
    ASSERT_NE(*backend, nullptr);
    EXPECT_EQ((*backend)->run(), 42);
    EXPECT_EQ((*backend)->url("main").error(), "fake backend");
}

// A loading that is dropped unfinished still ends its thread: neither a hang nor an abort.
TEST(PlatformBackend, ALoadingDroppedUnfinishedEndsItsThread)
{
    {
        auto loading = window_shell::PlatformBackendLoading::begin();
    }
    SUCCEED();
}

TEST(PlatformBackend, GivesTheBackendOnce)
{
    auto loading = window_shell::PlatformBackendLoading::begin();
    ASSERT_TRUE(loading.finish());
    auto again = loading.finish();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the window backend was already loaded");
}

} // namespace
