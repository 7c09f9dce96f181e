// b.dll of the upgrade tests' product: one function that names the library.
// The tests make the versions of the product by appending a line to the
// built file (the loader ignores bytes after the image).
extern "C" __declspec(dllexport) const char* KvoeBVersion() { return "b.dll of the upgrade test product"; }
