// The hand-off slot between the dialog's thread and the frame loop, and the settings' saves
// on their own thread beside the frames, under load: run these under ThreadSanitizer, which
// fails the run on any data race.
#include "launcher.h"
#include "sdl_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(Handoff, ThousandsOfDeliveriesWhileFramesRun) {
    TempDir t;
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", (t / "launcher.cfg").c_str());
    const std::string last = fixture_rom();
    constexpr int deliveries = 5000;
    // The deliveries wait for frames at a few points, so that frames really run while they
    // arrive: left alone, the thread can finish all of them before the first frame.
    constexpr int meetings = 4;
    std::atomic<int> frames{0};
    std::atomic<bool> done{false};
    std::thread dialog([&] {
        for (int i = 0; i < deliveries; i++) {
            if (i % (deliveries / meetings) == 0) {
                const int seen = frames;
                while (frames < seen + 2) {
                    std::this_thread::yield();
                }
            }
            const std::string p = i + 1 == deliveries ? last : t / ("pick-" + std::to_string(i));
            const char *list[] = {p.c_str(), nullptr};
            picked_cb(nullptr, list, 0);
        }
        done = true;
    });
    while (!done) {
        run_frame(test_window, nullptr);
        frames++;
    }
    dialog.join();
    run_frame(test_window, nullptr);
    EXPECT_GE(frames, 2 * meetings);
    EXPECT_EQ(std::string(rom_path), last) << "the last delivery is the one taken over";
    EXPECT_EQ(rom_state, ROM_VALID);
    EXPECT_STREQ(status, "ROM OK: TORVANE (USA) REV 1");
    EXPECT_NE(read_file(cfg_path).find("rom=" + last + "\n"), std::string::npos);
    EXPECT_FALSE(picked_new);
    // Nothing waits any more: another frame takes nothing over.
    status[0] = '\0';
    run_frame(test_window, nullptr);
    EXPECT_STREQ(status, "");
}

TEST(Handoff, DeliveriesDuringATakeOverWaitForTheNextFrame) {
    TempDir t;
    reset_launcher_state();
    std::snprintf(cfg_path, sizeof cfg_path, "%s", (t / "launcher.cfg").c_str());
    const std::string first = fixture_rom(), second = t / "second.sfc";
    deliver_pick(first.c_str());
    // The take-over holds the lock across the check and the save; a delivery that tries
    // meanwhile blocks and lands in the slot afterwards.
    std::atomic<pid_t> tid{0};
    pick_acquire();
    std::thread dialog([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        const char *list[] = {second.c_str(), nullptr};
        picked_cb(nullptr, list, 0);
    });
    // The delivery has reached the lock once its thread sleeps: nothing else there sleeps.
    ASSERT_TRUE(poll_until([&] {
        const std::string stat =
            read_file("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        const std::size_t end = stat.rfind(')');
        return tid != 0 && end != std::string::npos && stat.compare(end + 2, 1, "S") == 0;
    }));
    EXPECT_EQ(std::string(picked), first) << "the delivery waits for the lock";
    pick_release();
    dialog.join();
    pick_takeover();
    EXPECT_EQ(std::string(rom_path), second);
}

// Steps frame after frame while saves run beside them, each save taking the values of its
// moment: the file ends holding what the table shows.
TEST(SaveThread, StepsWhileSavesRunEndWithTheFileAsTheTable) {
    TempDir t;
    reset_launcher_state();
    const std::string cfg = t / "launcher.cfg";
    std::snprintf(cfg_path, sizeof cfg_path, "%s", cfg.c_str());
    for (int i = 0; i < 3000; i++) {
        opt_cycle(i % OPTION_COUNT, i % 3 == 0 ? -1 : +1);
        cfg_poll(); // a frame
    }
    cfg_flush();
    Settings shown{};
    for (int i = 0; i < OPTION_COUNT; i++) {
        shown.value[i] = opt[i].value;
    }
    char text[CFG_TEXT_SIZE];
    EXPECT_EQ(read_file(cfg), std::string(text, cfg_format(&shown, text, sizeof text)));
}

} // namespace
