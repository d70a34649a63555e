// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/Background.h"

#include <malloc.h>
#include <QEventLoop>
#include <system_error>
#include <thread>

namespace velorin {

struct TBackground::TJob {
    int lane = 0;
    unsigned long long generation = 0;
    std::thread thread;
    std::function<void()> then;
};

void GiveBackMemory() { ::malloc_trim(0); }

TBackground::TBackground(QObject* parent) : QObject(parent) {}

// Joining every thread first means no worker is still writing into a job when the list frees it;
// the pending then callbacks are destroyed with the list and never called.
TBackground::~TBackground() {
    for (auto& job : jobs_)
        if (job->thread.joinable()) job->thread.join();
    jobs_.clear();
    GiveBackMemory();
}

// Generations count from 1 per lane, so 0 can mean none: the first Start of a lane gets 1, the
// next 2, and the newest always becomes current, superseding any job still running.
void TBackground::Start(int lane, TWork work) {
    TLane& l = lanes_[lane];
    const unsigned long long generation = l.next++;
    l.current = generation;
    // With two threads already running, the work is parked instead; Finished launches it once a
    // thread of the lane ends.
    if (l.running >= kThreadsPerLane) {
        l.waiting = std::move(work);  // an older waiting choice is dropped unseen
        l.waitingGeneration = generation;
    } else {
        l.waiting = nullptr;
        Launch(lane, generation, std::move(work));
    }
    NoteBusy();
}

// The job stays owned by jobs_, while the worker and the queued call hold the raw pointer j, which
// stays valid until Finished removes it.
void TBackground::Launch(int lane, unsigned long long generation, TWork work) {
    auto job = std::make_unique<TJob>();
    TJob* j = job.get();
    j->lane = lane;
    j->generation = generation;
    try {
        j->thread = std::thread([this, j, work = std::move(work)] {
            try {
                j->then = work();
            } catch (...) {
                j->then = nullptr;  // the work reports its own failures; a stray one means no result
            }
            // Queued to this object, so Finished runs on the window's thread, not the worker's.
            QMetaObject::invokeMethod(
                this, [this, j] { Finished(j); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the choice simply shows nothing
    }
    // The lane's count only grows once a thread really exists, so a failed launch never fills the
    // lane.
    ++lanes_[lane].running;
    jobs_.push_back(std::move(job));
}

void TBackground::Finished(TJob* j) {
    // Joining before reading then makes the worker's write to it visible here.
    j->thread.join();
    std::function<void()> then = std::move(j->then);
    TLane& l = lanes_[j->lane];
    --l.running;
    // Only the current generation's result is used: with current at 3, a finishing job of
    // generation 2 is dropped.
    const bool counts = l.current == j->generation;
    if (counts) l.current = 0;
    // Copied now because remove_if destroys the job j points to.
    const int lane = j->lane;
    jobs_.remove_if([j](const std::unique_ptr<TJob>& p) { return p.get() == j; });
    if (l.waiting && l.running < kThreadsPerLane) {
        TWork work = std::move(l.waiting);
        l.waiting = nullptr;
        Launch(lane, l.waitingGeneration, std::move(work));
    }
    // The waiting job is launched before this callback runs, so a callback that starts new work
    // finds the lane's count already up to date.
    if (counts && then) then();
    then = nullptr;  // a dropped result goes here, with its pictures
    GiveBackMemory();
    NoteBusy();
}

void TBackground::Cancel(int lane) {
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) return;
    // Running threads go on to their end; only their results are dropped, and they still count
    // towards the lane's limit.
    it->second.current = 0;
    it->second.waiting = nullptr;
    NoteBusy();
}

void TBackground::CancelAll() {
    for (auto& [lane, l] : lanes_) {
        l.current = 0;
        l.waiting = nullptr;
    }
    NoteBusy();
}

bool TBackground::Busy(int lane) const {
    auto it = lanes_.find(lane);
    return it != lanes_.end() && it->second.current != 0;
}

bool TBackground::Busy() const {
    for (const auto& [lane, l] : lanes_)
        if (l.current != 0) return true;
    return false;
}

void TBackground::WaitIdle() {
    if (!Busy()) return;
    QEventLoop loop;
    connect(this, &TBackground::busyChanged, &loop, [&loop](bool busy) {
        if (!busy) loop.quit();
    });
    // The nested loop ends when NoteBusy reports the change to not busy.
    loop.exec();
}

void TBackground::NoteBusy() {
    const bool busy = Busy();
    // The signal fires only on a change, not on every call.
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged(busy);
}

}  // namespace velorin
