// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

std::string oneLine(const std::string &text)
{
    std::string line = text;
    for (char &c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = ' ';
    }
    return line;
}

int writeAll(int fd, const std::string &content)
{
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? -errno : -EIO;
        written += std::size_t(count);
    }
    return 0;
}

std::string randomSuffix()
{
    unsigned char bytes[8] = {};
    (void)::getrandom(bytes, sizeof bytes, 0);
    std::string suffix;
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        suffix += digits;
    }
    return suffix;
}

} // namespace

std::string askFileContent(const AskFileFields &fields)
{
    return "[Ask]\nPID=" + std::to_string(fields.pid) + "\nSocket=" + oneLine(fields.socketPath)
        + "\nAcceptCached=0\nEcho=" + (fields.echo ? "1" : "0")
        + "\nNotAfter=" + std::to_string(fields.notAfter) + "\nSilent=0\nMessage=" + oneLine(fields.message)
        + "\nIcon=" + oneLine(fields.icon) + "\n";
}

AskFile::~AskFile()
{
    remove();
}

int AskFile::publish(const std::string &directory, const std::string &content)
{
    // A name that is no ask file, so that an agent never reads it half-written.
    std::string temporary = directory + "/.drevana-askpass.XXXXXX";
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.isValid())
        return -errno;
    int result = writeAll(file.get(), content);
    file.reset();
    if (result == 0) {
        notifier.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (notifier.isValid() && ::inotify_add_watch(notifier.get(), temporary.c_str(), IN_OPEN) < 0)
            notifier.reset();
        result = -EEXIST;
        for (int attempt = 0; attempt < 16 && result == -EEXIST; ++attempt) {
            const std::string name = directory + "/ask." + randomSuffix();
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
                filePath = name;
                result = 0;
            } else {
                result = -errno;
            }
        }
    }
    if (result < 0) {
        (void)::unlink(temporary.c_str());
        notifier.reset();
    }
    return result;
}

bool AskFile::takeOpened()
{
    if (!notifier.isValid())
        return false;
    bool opened = false;
    alignas(inotify_event) char buffer[4096];
    ssize_t count;
    while ((count = ::read(notifier.get(), buffer, sizeof buffer)) > 0) {
        for (char *at = buffer; at < buffer + count;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            opened = opened || (event->mask & IN_OPEN);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return opened;
}

void AskFile::remove()
{
    notifier.reset();
    if (!filePath.empty())
        (void)::unlink(filePath.c_str());
    filePath.clear();
}
