#pragma once

#include <shared_signin/store.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// Rounds of a race for a stale device lock. Before each round the coordinator leaves a lock file
// that is long stale; all racers are then released together and each tries the lock once. A
// racer that gets it creates a witness file exclusively and holds it for a moment, so a second
// holder at the same time finds the witness and counts an overlap. The state lives in memory
// that racer processes map from a file, or in plain memory for racer threads.
namespace signin_test {

struct TakeoverRace {
    pthread_barrier_t start;
    pthread_barrier_t end;
    std::atomic<int> holders;
    std::atomic<int> overlaps;
};

struct TakeoverTally {
    int rounds_taken { 0 };         // rounds in which some racer took the stale lock
    int rounds_with_overlap { 0 };  // rounds in which two racers held the lock at once
};

inline constexpr auto takeover_lock_age = std::chrono::seconds { 60 };
inline constexpr auto takeover_hold = std::chrono::milliseconds { 2 };

// Sets up the barriers for `racers` racers and the coordinator; `shared` when racers are
// separate processes.
inline void takeover_race_init(TakeoverRace& race, int racers, bool shared)
{
    pthread_barrierattr_t attributes;
    pthread_barrierattr_init(&attributes);
    pthread_barrierattr_setpshared(&attributes, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_barrier_init(&race.start, &attributes, static_cast<unsigned>(racers + 1));
    pthread_barrier_init(&race.end, &attributes, static_cast<unsigned>(racers + 1));
    pthread_barrierattr_destroy(&attributes);
    race.holders = 0;
    race.overlaps = 0;
}

inline void takeover_race_destroy(TakeoverRace& race)
{
    pthread_barrier_destroy(&race.start);
    pthread_barrier_destroy(&race.end);
}

// One racer: one try at the lock per round, without waiting for a fresh lock.
inline void takeover_race_run(TakeoverRace& race, const std::filesystem::path& dir,
    const std::filesystem::path& witness, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        pthread_barrier_wait(&race.start);
        if (auto lock = shared_signin::acquire_device_lock(dir, std::chrono::nanoseconds { 0 })) {
            race.holders.fetch_add(1);
            int fd = ::open(witness.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                race.overlaps.fetch_add(1);
            } else {
                std::this_thread::sleep_for(takeover_hold);
                ::close(fd);
                ::unlink(witness.c_str());
            }
        }
        pthread_barrier_wait(&race.end);
    }
}

// The coordinator: leaves the stale lock before each round and counts what the round saw.
inline TakeoverTally takeover_race_coordinate(TakeoverRace& race, const std::filesystem::path& dir, int rounds)
{
    TakeoverTally tally;
    std::filesystem::path lock = dir / shared_signin::device_lock_file_name;
    for (int round = 0; round < rounds; ++round) {
        int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, "99999\n", 6);
            std::timespec old {};
            ::clock_gettime(CLOCK_REALTIME, &old);
            old.tv_sec -= takeover_lock_age.count();
            std::timespec times[2] = { old, old };
            ::futimens(fd, times);
            ::close(fd);
        }
        int holders_before = race.holders.load();
        int overlaps_before = race.overlaps.load();
        pthread_barrier_wait(&race.start);
        pthread_barrier_wait(&race.end);
        if (race.holders.load() > holders_before)
            ++tally.rounds_taken;
        if (race.overlaps.load() > overlaps_before)
            ++tally.rounds_with_overlap;
    }
    return tally;
}

} // namespace signin_test
