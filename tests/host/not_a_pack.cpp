// A shared library that is not a pack: it exports a function, but not MP_GetFactory.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int notTheFactory()
#else
extern "C" __attribute__((visibility("default"))) int notTheFactory()
#endif
{
    return 42;
}
