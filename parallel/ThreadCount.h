#pragma once
// How many threads a run takes: the one rule every parallel piece of Kolvex follows.

namespace parallel {

// A walk stops gaining at about this many threads; more only cost memory and start-up.
constexpr int kMostJobsByDefault = 8;

// The processors this process may run on: its affinity mask (taskset, a cgroup's cpuset), not
// all the machine has. At least 1.
int usableProcessors();

// The threads a run takes unless told otherwise: the usable processors, at most
// kMostJobsByDefault.
int defaultJobs();

// `requested` (a --jobs value) where it is 1 or more, else defaultJobs().
int jobsFor(int requested);

} // namespace parallel
