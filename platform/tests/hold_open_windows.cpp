// tellavo-test-hold-open write|read FILE: another program that opens a file as
// Jet opens a database (write: read and write access; read: read access; both
// sharing read and write with others), says "held" or "refused <error code>"
// on standard output, and keeps the file open until its standard input ends.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tellavo-test-hold-open write|read FILE\n");
        return 2;
    }
    const bool write = std::wcscmp(argv[1], L"write") == 0;
    const HANDLE h = ::CreateFileW(argv[2], GENERIC_READ | (write ? GENERIC_WRITE : 0),
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("refused %lu\n", ::GetLastError());
    } else {
        std::printf("held\n");
    }
    std::fflush(stdout);
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    }
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
    }
    return 0;
}
