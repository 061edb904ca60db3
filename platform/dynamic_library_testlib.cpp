// A tiny product library for the platform tests: one C entry point.
extern "C" int ZintPlatformTestAnswer() { return 42; }
