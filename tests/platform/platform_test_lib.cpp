// A tiny shared library for the loader tests.
#ifdef _WIN32
#define TAVRIN_EXPORT extern "C" __declspec(dllexport)
#else
#define TAVRIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TAVRIN_EXPORT int tavrin_platform_test_answer() { return 42; }
