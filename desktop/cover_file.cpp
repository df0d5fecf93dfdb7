#include "cover_file.h"

#include "file_names.h"
#include "file_uri.h"

#include <QCoreApplication>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr const char* kFolder = "vortelan";

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QByteArray runtimeFolder() {
    const QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    // A relative one is invalid, and would write into whatever folder the
    // process happens to be in.
    return folder.startsWith('/') ? folder : QByteArray();
}

// The player's folder, made if it is missing and `create` says so; -1 when
// there is none or it cannot be trusted. Opened without following a symlink
// and checked through its descriptor, so what is checked is what is used.
int openOwnFolder(bool create) {
    const QByteArray runtime = runtimeFolder();
    if (runtime.isEmpty())
        return -1;
    const Fd base(::open(runtime.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0)
        return -1;
    if (create && ::mkdirat(base.get(), kFolder, 0700) != 0 && errno != EEXIST)
        return -1;
    Fd folder(::openat(base.get(), kFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return -1;
    // Ours, but readable by others: it holds nothing but our own covers.
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return -1;
    return folder.release();
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// An O_EXCL create that finds the name taken meets a file of an earlier
// process that had our id and did not close; the folder is ours alone, so
// that one goes.
bool writeNew(int folder, const QByteArray& name, const QByteArray& bytes) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder, name.constData(), flags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlinkat(folder, name.constData(), 0) == 0)
        fd = ::openat(folder, name.constData(), flags, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    if (::close(fd) == 0 && written)
        return true;
    ::unlinkat(folder, name.constData(), 0);
    return false;
}

QByteArray suffixOf(const QString& type) {
    if (type == u"image/jpeg" || type == u"image/jpg")
        return ".jpg";
    if (type == u"image/png")
        return ".png";
    if (type == u"image/gif")
        return ".gif";
    if (type == u"image/webp")
        return ".webp";
    return QByteArray();
}

} // namespace

CoverFile::~CoverFile() {
    remove();
}

QString CoverFile::show(unsigned play, const QByteArray& picture, const QString& type) {
    if (!m_name.isEmpty() && play == m_play && picture == m_picture)
        return m_url;
    remove();
    if (picture.isEmpty())
        return QString();
    const Fd folder(openOwnFolder(true));
    if (folder.get() < 0)
        return QString();
    const QByteArray name = "cover-" + QByteArray::number(QCoreApplication::applicationPid()) +
                            '-' + QByteArray::number(play) + suffixOf(type);
    if (!writeNew(folder.get(), name, picture))
        return QString();
    m_name = name;
    m_play = play;
    m_picture = picture;
    m_url = fileUrl(decodeFileName(runtimeFolder() + '/' + kFolder + '/' + name));
    return m_url;
}

void CoverFile::remove() {
    if (m_name.isEmpty())
        return;
    const Fd folder(openOwnFolder(false));
    if (folder.get() >= 0)
        ::unlinkat(folder.get(), m_name.constData(), 0);
    m_name.clear();
    m_url.clear();
    m_picture.clear();
}
