// How many turns sixteen capture pollers may take while the simulated card
// gives its blocks: a poller that waits takes a few turns per block (about
// 3.5 measured) and without blocks one per bounded wait; one that slept a
// millisecond per turn takes some 20 to 40 turns per block. The
// bound follows the blocks and the time that actually passed, so a slow
// machine stretches both sides alike.
#pragma once

#include "capture/capture_poll.h"
#include "platform/card/sim_card.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

typedef struct tagPollTurnWindow {
    uint64_t nTurns = 0;
    uint64_t nAllowed = 0;
} POLL_TURN_WINDOW;

// Watches fnTurns (the pollers' turns so far) over nMs.
inline POLL_TURN_WINDOW WatchPollTurns(CSimCard &card, const std::function<uint64_t()> &fnTurns, int nMs)
{
    auto Blocks = [&card] {
        uint64_t nBlocks = 0;
        for (int nNode = 0; nNode < 16; ++nNode)
            nBlocks += card.GetBlockCount(nNode);
        return nBlocks;
    };
    const auto start = std::chrono::steady_clock::now();
    const uint64_t nTurns = fnTurns();
    const uint64_t nBlocks = Blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
    POLL_TURN_WINDOW window;
    window.nTurns = fnTurns() - nTurns;
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    window.nAllowed = 6 * (Blocks() - nBlocks) + 16 * (static_cast<uint64_t>(elapsedMs) / CAPTURE_WAIT_MS + 1);
    return window;
}
