#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reading a media file by descriptor, with what differs between POSIX and
// Windows kept here: how a path becomes a descriptor, 64-bit offsets, and
// closing. The decoders read only through these calls, libmpg123 through
// a buffer of its decoder's. Any thread may call; one descriptor is driven
// by one thread at a time.
namespace file_io {

// Opens `path` for reading if it names a regular file, and gives its size.
// On POSIX the path is the file name's bytes; on Windows it is UTF-8, opened
// by its UTF-16 form in binary mode, and the file may still be renamed or
// deleted while it is open, as on POSIX. Never blocks on a FIFO, a pipe or a
// device. Returns -1 and says why in `why` on failure.
int openRegular(const std::string& path, std::uint64_t& size, std::string& why);

// Another descriptor of the file `fd` reads, with an offset of its own, so
// that a second thread can read the file at the same time. Returns -1 where
// the system gives none (a Linux without /proc).
int reopen(int fd);

// Up to `bytes` bytes from the current offset; 0 at the end, -1 on error.
std::int64_t read(int fd, void* buffer, std::size_t bytes);

// Up to `bytes` bytes from `offset`, leaving the current offset where it was;
// fewer only at the end or on an error.
std::size_t readAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset);

// lseek() with 64-bit offsets; -1 on error.
std::int64_t seek(int fd, std::int64_t offset, int whence);

// The file's size now (it may have grown or shrunk since the open); -1 on error.
std::int64_t size(int fd);

void close(int fd);

} // namespace file_io
