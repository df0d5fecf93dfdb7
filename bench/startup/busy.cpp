/*
 * Measures how long a thread stays awake by reading its state from /proc over and over. The
 * sampler's own thread turns reads into points through awakeFromStat; stop ends that thread and
 * hands over the points, which longestBusyMs reduces to one number. points_ has no lock, so until
 * the join only the sampling thread may touch it.
 */
#include "busy.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

std::optional<bool> awakeFromStat(std::string_view stat) {
    // The state follows the command name, which may itself hold ')'.
    const auto close = stat.rfind(')');
    // npos is tested first because adding 2 to it would wrap round to a small index.
    if (close == std::string_view::npos || close + 2 >= stat.size())
        return std::nullopt;
    const char state = stat[close + 2];
    return state == 'R' || state == 'D';
}

double longestBusyMs(const std::vector<StatePoint>& points) {
    double longest = 0;
    std::optional<std::chrono::steady_clock::time_point> wokeAt;
    for (const StatePoint& point : points) {
        if (point.awake && !wokeAt)
            wokeAt = point.at;
        // A thread found awake only in the last sample counts as 0 ms, since its stretch starts
        // and ends at that point.
        if (wokeAt && (!point.awake || &point == &points.back())) {
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(point.at - *wokeAt).count());
            if (!point.awake)
                wokeAt.reset();
        }
    }
    return longest;
}

BusySampler::BusySampler(pid_t pid, pid_t tid) {
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat";
    // One open file, so a sample costs a read rather than a path lookup.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    thread_ = std::thread([this, fd] {
        char text[512];
        while (fd >= 0 && !stopping_.load()) {
            const ssize_t size = pread(fd, text, sizeof text, 0);
            // Reading fails once the thread is gone; sampling then ends early and keeps the points
            // it has.
            if (size <= 0)
                break;
            if (const auto awake =
                    awakeFromStat(std::string_view(text, static_cast<std::size_t>(size))))
                points_.push_back({std::chrono::steady_clock::now(), *awake});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (fd >= 0)
            close(fd);
    });
}

BusySampler::~BusySampler() {
    stop();
}

std::vector<StatePoint> BusySampler::stop() {
    stopping_ = true;
    // False once an earlier call has joined, so the destructor can call stop again.
    if (thread_.joinable())
        thread_.join();
    return std::move(points_);
}
