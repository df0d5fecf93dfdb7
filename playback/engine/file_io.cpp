#include "file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string_view>

namespace {

// The C runtime's own narrow-path open would read the path in the ANSI code
// page, where most names outside it cannot be spelt.
std::wstring widePath(std::string_view path) {
    if (path.empty() || path.size() > std::size_t(INT_MAX))
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                           int(path.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()),
                            wide.data(), length);
    return wide;
}

std::string lastError() {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, GetLastError(), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

// The file `handle` reads, opened again by the name it has now; only when it
// is still the same file.
HANDLE reopenByName(HANDLE handle) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), DWORD(name.size()), 0);
    if (length >= name.size()) {
        name.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, name.data(), DWORD(name.size()), 0);
    }
    if (length == 0 || length >= name.size())
        return INVALID_HANDLE_VALUE;
    name.resize(length);
    HANDLE again = CreateFileW(name.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (again != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(handle, &first) ||
         !GetFileInformationByHandle(again, &second) ||
         first.dwVolumeSerialNumber != second.dwVolumeSerialNumber ||
         first.nFileIndexHigh != second.nFileIndexHigh ||
         first.nFileIndexLow != second.nFileIndexLow)) {
        CloseHandle(again);
        return INVALID_HANDLE_VALUE;
    }
    return again;
}

} // namespace

namespace file_io {

int openRegular(const std::string& path, std::uint64_t& size, std::string& why) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        why = "the path is not valid UTF-8";
        return -1;
    }
    // Sharing delete and write as well as read lets the user rename, replace
    // or delete a file while it plays, as on POSIX. CreateFileW refuses a
    // folder, and a busy pipe fails at once instead of waiting.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = "CreateFileW() failed: " + lastError();
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        why = "not a regular file";
        return -1;
    }
    // Binary mode: in text mode the C runtime would turn CR LF in the audio into LF.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        why = "_open_osfhandle() failed";
        return -1;
    }
    struct _stati64 st {};
    if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        why = "not a regular file";
        return -1;
    }
    size = std::uint64_t(st.st_size);
    return fd;
}

// A handle of its own, not a duplicate: a duplicate shares the file pointer.
int reopen(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    HANDLE again =
        ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    // Some versions of Wine have ReOpenFile as a stub that always fails.
    if (again == INVALID_HANDLE_VALUE)
        again = reopenByName(handle);
    if (again == INVALID_HANDLE_VALUE)
        return -1;
    const int second = _open_osfhandle(reinterpret_cast<intptr_t>(again), _O_RDONLY | _O_BINARY);
    if (second < 0)
        CloseHandle(again);
    return second;
}

std::int64_t read(int fd, void* buffer, std::size_t bytes) {
    return _read(fd, buffer, unsigned(bytes < std::size_t(INT_MAX) ? bytes : std::size_t(INT_MAX)));
}

// Windows has no pread that keeps the offset (ReadFile with an offset moves
// it), so the offset is put back by hand; a descriptor has one user at a time.
std::size_t readAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) {
    const std::int64_t saved = _lseeki64(fd, 0, SEEK_CUR);
    if (saved < 0 || _lseeki64(fd, std::int64_t(offset), SEEK_SET) < 0)
        return 0;
    std::size_t done = 0;
    while (done < bytes) {
        const std::int64_t got = read(fd, static_cast<char*>(buffer) + done, bytes - done);
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    _lseeki64(fd, saved, SEEK_SET);
    return done;
}

std::int64_t seek(int fd, std::int64_t offset, int whence) {
    return _lseeki64(fd, offset, whence);
}

std::int64_t size(int fd) {
    struct _stati64 st {};
    return _fstati64(fd, &st) == 0 ? std::int64_t(st.st_size) : -1;
}

void close(int fd) {
    _close(fd);
}

} // namespace file_io

#else

#include <fcntl.h>
#include <unistd.h>

namespace file_io {

int openRegular(const std::string& path, std::uint64_t& size, std::string& why) {
    // Non-blocking, so that a FIFO or a device node given as a path cannot
    // hang the open; fstat on the opened descriptor then refuses anything but
    // a regular file, with no window for the path to change in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = "open() failed: " + std::string(std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return -1;
    }
    size = std::uint64_t(st.st_size);
    return fd;
}

// A dup() would share the offset; the descriptor's own entry in /proc opens
// the file it reads anew, even when its name has since been removed or
// reused, and fstat proves it is the same file.
int reopen(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int second = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (second < 0)
        return -1;
    struct stat first {};
    struct stat again {};
    if (::fstat(fd, &first) != 0 || ::fstat(second, &again) != 0 || first.st_dev != again.st_dev ||
        first.st_ino != again.st_ino) {
        ::close(second);
        return -1;
    }
    return second;
}

std::int64_t read(int fd, void* buffer, std::size_t bytes) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, bytes);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::size_t readAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got =
            ::pread(fd, static_cast<char*>(buffer) + done, bytes - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

std::int64_t seek(int fd, std::int64_t offset, int whence) {
    return ::lseek(fd, off_t(offset), whence);
}

std::int64_t size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : -1;
}

void close(int fd) {
    ::close(fd);
}

} // namespace file_io

#endif
