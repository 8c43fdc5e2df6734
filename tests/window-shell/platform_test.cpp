#include <gtest/gtest.h>

#include <window_shell/platform.h>

namespace {

// The build puts a stand-in libzorva_window_shell_gtk.so beside this test program.
TEST(PlatformBackend, LoadsTheLibraryBesideTheProgram)
{
    auto backend = window_shell::load_platform_backend();
    ASSERT_TRUE(backend) << backend.error();
    ASSERT_NE(*backend, nullptr);
    EXPECT_EQ((*backend)->run(), 42);
    EXPECT_EQ((*backend)->url("main").error(), "fake backend");
}

} // namespace
