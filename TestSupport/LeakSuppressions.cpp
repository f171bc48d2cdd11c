// LeakSanitizer's suppressions for the test programs and the benchmarks,
// some of which show forms: fontconfig keeps its font cache for the process's life (Qt
// never tears it down), and LeakSanitizer reports that cache at exit. Only
// that library's own blocks are suppressed; every leak of the system's code
// is still reported.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
