// Nothing of its own: the target that precompiles GoogleTest's headers for the tests needs a file
// to compile.
