// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Work that must not hold up the window (decoding pictures): each job runs on
// a thread of its own and its ending runs back on the window's thread. Jobs
// are grouped in lanes; a newer job of a lane supersedes the older one, whose
// result is dropped. The decoders cannot be stopped half-way, so a superseded
// job runs to its end on its thread, and its memory goes back when it does.
#include <QObject>
#include <functional>
#include <list>
#include <map>
#include <memory>

namespace velorin {

class TBackground : public QObject {
    Q_OBJECT
public:
    // The work runs on a worker thread and returns what to do with its result
    // on the window's thread (empty: nothing).
    using TWork = std::function<std::function<void()>()>;

    explicit TBackground(QObject* parent = nullptr);
    ~TBackground() override;  // waits for jobs still running; their results are dropped

    void Start(int lane, TWork work);
    // Drops the result of the lane's current job, and a waiting one.
    void Cancel(int lane);
    void CancelAll();
    // A current job of the lane (or of any lane) has not ended yet.
    bool Busy(int lane) const;
    bool Busy() const;
    // Turns the event loop until no current job is left (the window keeps
    // painting meanwhile).
    void WaitIdle();

    // At most this many threads per lane: one current job and one superseded
    // one still finishing; a newer choice waits for a place.
    static constexpr int kThreadsPerLane = 2;

signals:
    void busyChanged(bool busy);

private:
    struct TJob;
    struct TLane {
        unsigned long long current = 0;  // generation whose result counts; 0: none
        unsigned long long next = 1;
        int running = 0;
        TWork waiting;  // the newest choice, when the lane is full
        unsigned long long waitingGeneration = 0;
    };
    void Launch(int lane, unsigned long long generation, TWork work);
    void Finished(TJob* job);
    void NoteBusy();
    std::map<int, TLane> lanes_;
    std::list<std::unique_ptr<TJob>> jobs_;
    bool busy_ = false;
};

// Returns freed memory of large pictures to the system (the allocator keeps
// it otherwise, especially in the arenas of worker threads).
void GiveBackMemory();

}  // namespace velorin
