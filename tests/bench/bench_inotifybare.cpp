// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The physical limit of noticing an ask file: a program that does nothing but watch a directory with
// inotify. For each request it writes a file under a temporary name, renames it to "ask.<n>" as
// requesters do after a pause of 5 ms, and blocks until inotify reports the new name; it prints each
// round trip in nanoseconds, one per line.
//   bench_inotifybare <directory> <requests> [<file size>]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace {

long long monotonicNanoseconds()
{
    timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

bool writeFile(const std::string &path, const std::string &content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
    return close(fd) == 0 && written;
}

// Reads the events queued now without waiting.
void drain(int fd)
{
    alignas(inotify_event) char buffer[16 * 1024];
    while (read(fd, buffer, sizeof buffer) > 0) { }
}

// Blocks until the watch reports name moved into the directory.
bool waitForMovedIn(int fd, const std::string &name)
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0)
            return false;
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EAGAIN)
            continue;
        if (length <= 0)
            return false;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            if ((event->mask & IN_MOVED_TO) && event->len && name == event->name)
                return true;
            offset += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <directory> <requests> [<file size>]\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    const int requests = std::atoi(argv[2]);
    const size_t fileSize = argc > 3 ? size_t(std::atol(argv[3])) : 200;

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The events a directory watcher asks for: entries coming and going, and writes to the files.
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
        | IN_ATTRIB | IN_CLOSE_WRITE | IN_MODIFY | IN_ONLYDIR;
    if (fd < 0 || inotify_add_watch(fd, directory.c_str(), mask) < 0) {
        std::fprintf(stderr, "bench_inotifybare: cannot watch %s: %s\n", directory.c_str(),
                     std::strerror(errno));
        return 1;
    }

    const std::string content(fileSize, 'x');
    for (int request = 0; request < requests; ++request) {
        const std::string name = "ask." + std::to_string(request);
        const std::string temporary = directory + "/tmp." + std::to_string(request);
        const std::string path = directory + "/" + name;
        if (!writeFile(temporary, content))
            return 1;
        // As long as the agent's benchmark lets each file settle: a rename after a pause finds the
        // caches colder than one in a tight loop.
        (void)usleep(5000);
        drain(fd);

        const long long start = monotonicNanoseconds();
        if (rename(temporary.c_str(), path.c_str()) != 0 || !waitForMovedIn(fd, name))
            return 1;
        const long long end = monotonicNanoseconds();
        std::printf("%lld\n", end - start);

        (void)unlink(path.c_str());
        drain(fd);
    }
    return 0;
}
