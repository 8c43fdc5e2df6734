/*
 * Exercises the sign-in store through its public calls and two of its detail functions: where the
 * shared folder lies, how the sign-out stamp is read and raised, and how the device lock is taken,
 * refused and released. Pure rules run as tables of named cases. The file tests work in temporary
 * folders, plant locks or stamps straight on disk, call the store, and then look at the files it
 * left. A lock is aged by rewriting its file times, so no test has to wait for one to become
 * stale.
 */
#include <shared_signin/store.h>

#include "signin_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace signin = shared_signin;
using signin_test::read_file;
using signin_test::ScopedEnvironment;
using signin_test::TemporaryFolder;
using signin_test::write_file;

// File times are kept on the realtime clock, so a planted age has to be counted from that clock; a
// steady clock has another zero point.
std::timespec wall_clock_now()
{
    std::timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::timespec shifted(std::timespec time, std::chrono::nanoseconds offset)
{
    // Working in one nanosecond total lets the division do the borrowing between the two fields.
    // For example, 1'700'000'000 s and 500'000'000 ns moved back by 20 s and 1 ns gives
    // 1'699'999'980 s and 499'999'999 ns. The result must not lie before 1970, or the remainder
    // would be negative and no valid tv_nsec. The widest case in use, 100 years ahead, still fits
    // in a long long.
    long long total = static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec + offset.count();
    return { static_cast<time_t>(total / 1'000'000'000), static_cast<long>(total % 1'000'000'000) };
}

void set_last_write(const fs::path& path, std::timespec when)
{
    std::timespec times[2] = { when, when };
    // The link itself is stamped, not its target. A failed ASSERT leaves only this helper, and the
    // calling test runs on with the file time unchanged.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A lock file as another holder would leave it, written `age` ago.
void plant_lock(const fs::path& dir, std::chrono::nanoseconds age)
{
    fs::create_directories(dir);
    write_file(dir / "device.lock", "99999\n");
    // The time is set last because writing the content would renew it. The planted process id lets
    // a test tell an untouched lock from one that was taken and rewritten.
    set_last_write(dir / "device.lock", shifted(wall_clock_now(), -age));
}

mode_t permissions_of(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // The mask drops the file type and keeps the sticky and set-id bits beside the usual nine. If
    // lstat fails, the zeroed status gives 0, which matches none of the expected modes.
    return status.st_mode & 07777;
}

// A second implementation to hold the store's hash against. The order of XOR before multiply is
// what makes it FNV-1a, and the multiplication relies on unsigned wrap-around at 64 bits.
std::uint32_t fnv1a_64_low_bits(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The byte must be unsigned: where char is signed, a UTF-8 byte of 0x80 or more would be
    // sign-extended and flip the upper bits of the hash as well.
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return static_cast<std::uint32_t>(hash);
}

TEST(SigninClock, NowIsTheWallClockInMilliseconds)
{
    // The tested value is bracketed by two readings cut to whole milliseconds in the same way. All
    // three may fall into one millisecond, so the bounds include equality.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    signin::TimeStamp now = signin::now_unix_ms();
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// ---- The folder rule ----

struct FolderCase : signin_test::NamedCase {
    // In these three fields, no value and an empty string are separate inputs, and the table
    // expects the same folder for both.
    std::optional<std::string> signin_dir;
    std::optional<std::string> runtime_dir;
    std::optional<std::string> home;
    // Empty base: the temporary folder.
    std::string expected_base;
    // Empty when the base itself is the folder, as for an explicitly given one.
    std::string expected_name;
};

class SigninFolderRule : public ::testing::TestWithParam<FolderCase> { };

TEST_P(SigninFolderRule, FindsTheFolder)
{
    const FolderCase& rule = GetParam();
    ScopedEnvironment environment;
    // Every case sets all three variables, so whatever the surrounding environment holds for them
    // cannot decide the result.
    environment.set("ZORVA_SIGNIN_DIR", rule.signin_dir);
    environment.set("XDG_RUNTIME_DIR", rule.runtime_dir);
    environment.set("HOME", rule.home);

    fs::path base = rule.expected_base.empty() ? fs::temp_directory_path() : fs::path { rule.expected_base };
    // An empty name must not be appended: "/srv/signin" / "" gives "/srv/signin/", which does not
    // compare equal to "/srv/signin".
    fs::path expected = rule.expected_name.empty() ? base : base / rule.expected_name;
    EXPECT_EQ(signin::signin_dir(), expected);
}

// The order of choice is the explicit folder, taken literally and without a suffix, then the
// runtime folder, then the temporary folder. The last two get a name ending in the hash of HOME as
// eight hexadecimal digits, so "abc" gives 0541574b with its leading zero kept. A missing, empty
// or non-UTF-8 HOME gives the hash of no bytes.
INSTANTIATE_TEST_SUITE_P(Cases, SigninFolderRule,
    ::testing::Values(
        FolderCase { { "ExplicitAbsolute" }, "/srv/signin", "/run/user/1", "abc", "/srv/signin", "" },
        FolderCase { { "ExplicitRelativeKeptAsItIs" }, "relative/dir", std::nullopt, "abc", "relative/dir", "" },
        FolderCase { { "ExplicitNotTrimmed" }, " spaced ", std::nullopt, "abc", " spaced ", "" },
        FolderCase { { "EmptyExplicitIgnored" }, "", "/run/user/1", "abc", "/run/user/1", "zorva-signin-0541574b" },
        FolderCase { { "RuntimeFolder" }, std::nullopt, "/run/user/1000", "abc", "/run/user/1000", "zorva-signin-0541574b" },
        FolderCase { { "EmptyRuntimeFolderIgnored" }, std::nullopt, "", "abc", "", "zorva-signin-0541574b" },
        FolderCase { { "NoHomeAtAll" }, std::nullopt, std::nullopt, std::nullopt, "", "zorva-signin-84222325" },
        FolderCase { { "EmptyHomeHashesNothing" }, std::nullopt, std::nullopt, "", "", "zorva-signin-84222325" },
        FolderCase { { "HomeNotUtf8HashesNothing" }, std::nullopt, std::nullopt, "/home/\xff", "", "zorva-signin-84222325" }),
    [](const auto& info) { return std::string { info.param.name }; });

TEST(SigninFolderHash, IsTheLowHalfOf64BitFnv1a)
{
    for (std::string_view home : { "abc", "/root", "/home/user", "/home/مریم" })
        EXPECT_EQ(signin::detail::home_name_hash(home), fnv1a_64_low_bits(home)) << home;
    // Fixed values back up the comparison above, which would pass if both implementations shared a
    // mistake. With no home nothing is mixed in, so the result is the low half of the starting
    // value, 0x84222325.
    EXPECT_EQ(signin::detail::home_name_hash("abc"), 0x0541574bu);
    EXPECT_EQ(signin::detail::home_name_hash(std::nullopt), 0x84222325u);
}

// ---- The sign-out marker ----

struct MarkerCase : signin_test::NamedCase {
    std::string content;
    // Zero doubles as the answer for content that is not a number, so no case uses a genuine stamp
    // of 0.
    signin::TimeStamp expected;
};

class SignoutMarkerRead : public ::testing::TestWithParam<MarkerCase> { };

TEST_P(SignoutMarkerRead, ReadsTheStamp)
{
    TemporaryFolder folder;
    write_file(folder / "signed-out-at", GetParam().content);
    EXPECT_EQ(signin::read_signed_out_at(folder.path()), GetParam().expected);
}

// After white space is trimmed, Unicode blanks included, the whole content must be one decimal
// number with at most one sign. Nothing is read in part or clamped: "12ab" gives 0 and not 12, and
// 9223372036854775808, one above the largest value, gives 0 and not the largest value.
INSTANTIATE_TEST_SUITE_P(Cases, SignoutMarkerRead,
    ::testing::Values(
        MarkerCase { { "BlankBeforeLineFeedAfter" }, " 1234\n", 1234 },
        MarkerCase { { "LeadingPlus" }, "+5", 5 },
        MarkerCase { { "LeadingMinus" }, "-7", -7 },
        MarkerCase { { "UnicodeWhiteSpaceAround" }, "\u00a0\u3000 42\u2028\r\n", 42 },
        MarkerCase { { "Largest" }, "9223372036854775807", std::numeric_limits<signin::TimeStamp>::max() },
        MarkerCase { { "Smallest" }, "-9223372036854775808", std::numeric_limits<signin::TimeStamp>::min() },
        MarkerCase { { "DigitsThenLetters" }, "12ab", 0 },
        MarkerCase { { "ExponentForm" }, "1e3", 0 },
        MarkerCase { { "TwentyDigits" }, "12345678901234567890", 0 },
        MarkerCase { { "OneAboveLargest" }, "9223372036854775808", 0 },
        MarkerCase { { "Empty" }, "", 0 },
        MarkerCase { { "OnlyBlanks" }, " \t\n", 0 },
        MarkerCase { { "LonePlus" }, "+", 0 },
        MarkerCase { { "LoneMinus" }, "-", 0 },
        MarkerCase { { "TwoSigns" }, "+-5", 0 },
        MarkerCase { { "InnerBlank" }, "12 34", 0 },
        MarkerCase { { "Hexadecimal" }, "0x10", 0 },
        MarkerCase { { "NotUtf8" }, "12\xff", 0 }),
    [](const auto& info) { return std::string { info.param.name }; });

// Having no marker is the normal state before the first sign-out, so it reads as a stamp older
// than any real one and not as a failure.
TEST(SignoutMarker, MissingFileOrFolderReadsAsZero)
{
    TemporaryFolder folder;
    EXPECT_EQ(signin::read_signed_out_at(folder.path()), 0);
    EXPECT_EQ(signin::read_signed_out_at(folder / "absent"), 0);
}

TEST(SignoutMarker, FirstWriteCreatesFolderAndStampsNow)
{
    TemporaryFolder folder;
    // Two missing levels, so the write has to create the parent as well.
    fs::path dir = folder / "nested/signin";
    signin::TimeStamp before = signin::now_unix_ms();
    signin::write_signed_out_at(dir);
    signin::TimeStamp after = signin::now_unix_ms();

    std::string content = read_file(dir / "signed-out-at");
    // This has to be an ASSERT, because back() on an empty string is undefined.
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    signin::TimeStamp stamp = signin::read_signed_out_at(dir);
    EXPECT_EQ(content, std::to_string(stamp) + "\n");
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Folder and file are open to their owner alone.
    EXPECT_EQ(permissions_of(dir), 0700u);
    EXPECT_EQ(permissions_of(dir / "signed-out-at"), 0600u);
}

TEST(SignoutMarker, FutureStampGrowsByOne)
{
    TemporaryFolder folder;
    // Five seconds ahead is meant to outlast the test, so the clock does not catch up. Taking the
    // current time would then lower the stamp; the write must store the old value plus one, so
    // that stamps keep rising even after the clock was set back.
    signin::TimeStamp future = signin::now_unix_ms() + 5000;
    write_file(folder / "signed-out-at", std::to_string(future) + "\n");
    signin::write_signed_out_at(folder.path());
    EXPECT_EQ(signin::read_signed_out_at(folder.path()), future + 1);
    signin::write_signed_out_at(folder.path());
    EXPECT_EQ(signin::read_signed_out_at(folder.path()), future + 2);
}

// Adding one to the largest value would overflow a signed integer, so here the stamp stays where
// it is.
TEST(SignoutMarker, LargestStampDoesNotOverflow)
{
    TemporaryFolder folder;
    write_file(folder / "signed-out-at", "9223372036854775807");
    signin::write_signed_out_at(folder.path());
    EXPECT_EQ(signin::read_signed_out_at(folder.path()), std::numeric_limits<signin::TimeStamp>::max());
}

// The marker's name is already a link to a file outside the folder. Writing through it would
// overwrite that file; what becomes of the link itself is left open here.
TEST(SignoutMarker, WriteDoesNotFollowALinkInTheFolder)
{
    TemporaryFolder folder;
    write_file(folder / "victim", "keep me");
    fs::create_directory(folder / "signin");
    fs::create_symlink(folder / "victim", folder / "signin/signed-out-at");
    signin::write_signed_out_at(folder / "signin");
    EXPECT_EQ(read_file(folder / "victim"), "keep me");
}

// ---- The device lock ----

struct StaleCase : signin_test::NamedCase {
    // A negative age puts the last write after the present moment.
    std::chrono::nanoseconds age;
    bool stale;
};

class DeviceLockStaleRule : public ::testing::TestWithParam<StaleCase> { };

TEST_P(DeviceLockStaleRule, ComparesAtNanosecondResolution)
{
    // With the present at half a second, one nanosecond more or less than 20 s stays within the
    // same second. Whole seconds would show a difference of 20 in all three cases, so only a
    // comparison that includes nanoseconds passes.
    std::timespec now { 1'700'000'000, 500'000'000 };
    std::timespec last_write = shifted(now, -GetParam().age);
    EXPECT_EQ(signin::detail::lock_is_stale(last_write, now), GetParam().stale);
}

// A lock is stale only when strictly older than 20 s. A write time in the future counts as fresh
// however far off it is, so a clock that was set back does not cost a holder its lock.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceLockStaleRule,
    ::testing::Values(
        StaleCase { { "ExactlyTwentySecondsIsFresh" }, 20s, false },
        StaleCase { { "OneNanosecondMoreIsStale" }, 20s + 1ns, true },
        StaleCase { { "OneMillisecondMoreIsStale" }, 20s + 1ms, true },
        StaleCase { { "JustUnderIsFresh" }, 20s - 1ns, false },
        StaleCase { { "JustWritten" }, 0s, false },
        StaleCase { { "InTheFutureIsFresh" }, -1s, false },
        StaleCase { { "FarInTheFutureIsFresh" }, -std::chrono::hours { 24 * 365 * 100 }, false },
        StaleCase { { "DecadesOldIsStale" }, std::chrono::hours { 24 * 365 * 50 }, true }),
    [](const auto& info) { return std::string { info.param.name }; });

TEST(DeviceLock, HoldsProcessIdAndIsGoneAfterScope)
{
    TemporaryFolder folder;
    fs::path dir = folder / "signin";
    {
        // The guard lives in a block of its own so that its destructor runs before the last check,
        // which expects the file to be gone.
        auto lock = signin::acquire_device_lock(dir, 0s);
        ASSERT_TRUE(lock.has_value());
        EXPECT_TRUE(lock->held());
        EXPECT_EQ(lock->path(), dir / "device.lock");
        EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
        EXPECT_EQ(permissions_of(dir / "device.lock"), 0600u);
        EXPECT_EQ(permissions_of(dir), 0700u);
    }
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, StaleLockIsTakenAtOnce)
{
    TemporaryFolder folder;
    // Just past the limit, and time passing before the call only adds to the age. With a wait of
    // zero, the old file must be cleared and the lock taken within the one call.
    plant_lock(folder.path(), 20s + 1ms);
    auto lock = signin::acquire_device_lock(folder.path(), 0s);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(read_file(folder / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, FreshLockWithZeroWaitIsBusyAfterOneAttempt)
{
    TemporaryFolder folder;
    // Well inside the stale limit, so a slow machine cannot age it past the limit meanwhile;
    // the limit itself is checked to the nanosecond by the stale-rule cases.
    plant_lock(folder.path(), 15s);
    auto start = std::chrono::steady_clock::now();
    auto lock = signin::acquire_device_lock(folder.path(), 0s);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), signin::DeviceLockError::Busy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // A refused caller must leave the holder's file as it was.
    EXPECT_EQ(read_file(folder / "device.lock"), "99999\n");
}

TEST(DeviceLock, FreshLockIsBusyAfterTheWaitAndLeftInPlace)
{
    TemporaryFolder folder;
    // One second old plus the wait of three stays far below the 20 s limit, so the lock cannot
    // turn stale during the wait and be taken after all.
    plant_lock(folder.path(), 1s);
    auto start = std::chrono::steady_clock::now();
    auto lock = signin::acquire_device_lock(folder.path(), 3s);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), signin::DeviceLockError::Busy);
    // The lower bound is exact because the start was read before the call; the upper one leaves
    // room for a slow machine.
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 6s);
    EXPECT_EQ(read_file(folder / "device.lock"), "99999\n");
}

TEST(DeviceLock, TakenSoonAfterTheHolderReleases)
{
    TemporaryFolder folder;
    auto first = signin::acquire_device_lock(folder.path(), 0s);
    ASSERT_TRUE(first.has_value());

    // Written by the holder thread and read here only after the join, so the value is certain to
    // be set by then.
    std::atomic<std::chrono::steady_clock::rep> released_at { 0 };
    std::thread holder([&] {
        std::this_thread::sleep_for(1s);
        first->release();
        // Noted after the release, so the other thread may take the lock before this line runs.
        // The delay is then negative and still passes the check.
        released_at = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    // The lock also excludes a second caller in the same process, so this call has to wait until
    // the first guard is released.
    auto second = signin::acquire_device_lock(folder.path(), 3s);
    auto taken_at = std::chrono::steady_clock::now().time_since_epoch().count();
    // Join before any ASSERT: a fatal failure returns from the test, and destroying a thread that
    // is still joinable ends the whole program.
    holder.join();

    ASSERT_TRUE(second.has_value());
    auto delay = std::chrono::steady_clock::duration { taken_at - released_at.load() };
    // One polling interval is 40 ms; the bound only has to tell polling from waiting it out.
    EXPECT_LT(delay, 1s);
}

TEST(DeviceLock, FolderThatIsAFileIsIo)
{
    TemporaryFolder folder;
    write_file(folder / "plain", "x");
    auto lock = signin::acquire_device_lock(folder / "plain", 0s);
    ASSERT_FALSE(lock.has_value());
    // Waiting cannot cure a path that is no folder, so the answer is Io and not Busy.
    EXPECT_EQ(lock.error(), signin::DeviceLockError::Io);
}

TEST(DeviceLock, StaleEntryThatCannotBeRemovedEndsInBusy)
{
    // A folder named like the lock cannot be unlinked; the wait must still end.
    TemporaryFolder folder;
    fs::create_directories(folder / "device.lock/inner");
    // Set after the inner folder exists, since creating an entry renews the folder's own time. At
    // 60 s the entry is stale, which makes the store try to remove it.
    set_last_write(folder / "device.lock", shifted(wall_clock_now(), -60s));
    auto lock = signin::acquire_device_lock(folder.path(), 200ms);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), signin::DeviceLockError::Busy);
}

TEST(DeviceLock, ReleaseLeavesALockThatAnotherHolderTookOver)
{
    TemporaryFolder folder;
    auto first = signin::acquire_device_lock(folder.path(), 0s);
    ASSERT_TRUE(first.has_value());
    // The first holder overran the stale limit: someone removed its file and took the lock.
    fs::remove(folder / "device.lock");
    auto second = signin::acquire_device_lock(folder.path(), 0s);
    ASSERT_TRUE(second.has_value());

    // The path now belongs to the second lock, and both files carry the same process id. Neither
    // path nor content can tell them apart, so release has to recognise its own file in some other
    // way.
    first->release();
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(fs::exists(folder / "device.lock"));
    second->release();
    EXPECT_FALSE(fs::exists(folder / "device.lock"));
}

TEST(DeviceLock, MovedGuardReleasesOnce)
{
    TemporaryFolder folder;
    auto lock = signin::acquire_device_lock(folder.path(), 0s);
    ASSERT_TRUE(lock.has_value());
    signin::DeviceLockGuard moved = std::move(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_TRUE(moved.held());
    // Releasing the emptied guard must do nothing. If it removed the file, the lock would be free
    // while the new guard still counts as its holder.
    lock->release();
    EXPECT_TRUE(fs::exists(folder / "device.lock"));
    moved.release();
    EXPECT_FALSE(fs::exists(folder / "device.lock"));
}

// ---- The folder in a directory that every user may write into ----

class SharedTemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_shared = m_root / "shared";
        fs::create_directory(m_shared);
        // A separate chmod is needed because the process's umask trims the mode of a newly created
        // folder. Write access for all users plus the sticky bit is how /tmp is usually set up.
        ASSERT_EQ(::chmod(m_shared.c_str(), 01777), 0);
    }

    TemporaryFolder m_root;
    fs::path m_shared;
};

TEST_F(SharedTemporaryFolder, OwnFolderIsCreatedAndUsed)
{
    fs::path dir = m_shared / "zorva-signin-test";
    auto lock = signin::acquire_device_lock(dir, 0s);
    ASSERT_TRUE(lock.has_value());
    signin::write_signed_out_at(dir);
    EXPECT_GT(signin::read_signed_out_at(dir), 0);
}

TEST_F(SharedTemporaryFolder, LinkPlantedInPlaceOfTheFolderIsRefused)
{
    fs::create_directory(m_root / "elsewhere");
    fs::path dir = m_shared / "zorva-signin-test";
    fs::create_directory_symlink(m_root / "elsewhere", dir);

    auto lock = signin::acquire_device_lock(dir, 0s);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), signin::DeviceLockError::Io);
    signin::write_signed_out_at(dir);
    // Neither the lock nor the marker may land in the link's target. The marker write reports
    // nothing here, so the empty folder is the evidence that it was refused.
    EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
}

TEST_F(SharedTemporaryFolder, FolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    fs::path dir = m_shared / "zorva-signin-test";
    fs::create_directory(dir);
    write_file(dir / "signed-out-at", "1234\n");
    // The new owner only has to differ from the user running the test, which is root at this
    // point. The marker is written beforehand, so a well-formed stamp is waiting in the folder.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);

    auto lock = signin::acquire_device_lock(dir, 0s);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), signin::DeviceLockError::Io);
    // The stamp 1234 would parse, yet it does not count because of whose folder it lies in.
    EXPECT_EQ(signin::read_signed_out_at(dir), 0);
    signin::write_signed_out_at(dir);
    // Root could write this file regardless of its mode, so unchanged content shows that the owner
    // was checked and not merely that access was denied.
    EXPECT_EQ(read_file(dir / "signed-out-at"), "1234\n");
}

// The counterpart to the refused link above: when the parent is not open to all users, a link in
// place of the folder is followed and the lock appears in its target.
TEST(SigninFolderOutsideSharedPlaces, LinkIsUsedAsItIs)
{
    TemporaryFolder folder;
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    auto lock = signin::acquire_device_lock(folder / "link", 0s);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(fs::exists(folder / "real/device.lock"));
}

} // namespace
