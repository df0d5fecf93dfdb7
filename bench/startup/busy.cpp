#include "busy.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::optional<std::int64_t> field(std::string_view& text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// Read with one open file, so a sample costs a seek and a read rather than a path lookup.
std::optional<SchedPoint> readPoint(int fd) {
    char text[128];
    const ssize_t size = pread(fd, text, sizeof text - 1, 0);
    if (size <= 0)
        return std::nullopt;
    auto point = parseSchedstat(std::string_view(text, static_cast<std::size_t>(size)));
    if (point)
        point->at = std::chrono::steady_clock::now();
    return point;
}

} // namespace

std::optional<SchedPoint> parseSchedstat(std::string_view text) {
    SchedPoint point;
    const auto run = field(text);
    const auto wait = field(text);
    if (!run || !wait)
        return std::nullopt;
    point.runNs = *run;
    point.waitNs = *wait;
    return point;
}

double longestBusyMs(const std::vector<SchedPoint>& points) {
    double longest = 0;
    double current = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double wall =
            std::chrono::duration<double, std::nano>(points[i].at - points[i - 1].at).count();
        const double awake = static_cast<double>((points[i].runNs - points[i - 1].runNs) +
                                                 (points[i].waitNs - points[i - 1].waitNs));
        current = wall > 0 && awake >= 0.9 * wall ? current + wall / 1e6 : 0;
        longest = std::max(longest, current);
    }
    return longest;
}

BusySampler::BusySampler(pid_t pid, pid_t tid) {
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    thread_ = std::thread([this, fd] {
        while (fd >= 0 && !stopping_.load()) {
            if (const auto point = readPoint(fd))
                points_.push_back(*point);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd >= 0)
            close(fd);
    });
}

BusySampler::~BusySampler() {
    stop();
}

std::vector<SchedPoint> BusySampler::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    return std::move(points_);
}
