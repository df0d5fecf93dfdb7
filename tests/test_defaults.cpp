// Linked into every test program, so that one started by hand, for a single
// test function or under a debugger, runs the way CTest runs it: on Qt's
// offscreen platform and SDL's dummy driver, with the environment its
// CMakeLists.txt gives it. Without them Qt aborts where there is no display,
// and SDL opens the machine's sound card. What the environment already names
// wins: QT_QPA_PLATFORM=xcb shows the windows.
//
// This runs while the program's statics are set up, before QTEST_MAIN's
// main() creates the application, which is when Qt picks its platform.
// Setting them here rather than in the caller's environment also reaches a
// program whose environment a launcher does not pass on.
#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <cstring>

// NAME=VALUE entries, one a name, ended by a null pointer; each test
// program's own list is written by tests/CMakeLists.txt.
extern const char* const vortelanTestEnvironment[];

namespace {

[[maybe_unused]] const bool environmentDefaultsSet = [] {
    for (const char* const* entry = vortelanTestEnvironment; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (!equals)
            continue;
        const QByteArray name(*entry, equals - *entry);
        if (qEnvironmentVariableIsEmpty(name.constData()))
            qputenv(name.constData(), QByteArray(equals + 1));
    }
    return true;
}();

} // namespace
