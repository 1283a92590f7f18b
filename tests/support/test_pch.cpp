// Compiles the shared test header once; the test executables reuse it.
