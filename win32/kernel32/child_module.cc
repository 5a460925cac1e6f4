// A module for the child of kernel32's process tests to load: a file in use while it is loaded.
extern "C" int KxChildModuleAnswer() { return 42; }
